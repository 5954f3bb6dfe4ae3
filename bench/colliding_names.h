// A configuration shaped against a hash index: one key whose value names
// were chosen so that an unseeded FNV-1a hash of (key, name), finalized with
// MurmurHash3's mixer, gives them all the same top 12 bits. Probing a table
// by those bits put every such name in one run, which made parsing
// quadratic; the store's ordered index must take the same time per byte as
// for any other names. Used by the micro benchmark and by bench_registry_file.
//
// Thread rules: plain functions; the search runs on the calling thread.
#ifndef KESTRUN_BENCH_COLLIDING_NAMES_H_
#define KESTRUN_BENCH_COLLIDING_NAMES_H_

#include <cstddef>
#include <string>

namespace kestrun::bench {

// A whole configuration of about `bytes` bytes: the card's Devices key with
// one card, SOFTWARE\Zorvex with "Sound"="ROM", and in that same key as many
// colliding value names as fit, each set to "".
std::string CollidingNamesFile(std::size_t bytes);

// The same file with value names of seven letters and digits drawn at random
// (a fixed seed): what the colliding names cost compared with any names.
std::string RandomNamesFile(std::size_t bytes);

}  // namespace kestrun::bench

#endif  // KESTRUN_BENCH_COLLIDING_NAMES_H_

#include "bench/colliding_names.h"

#include <cstdint>
#include <random>

namespace kestrun::bench {
namespace {

// The index number of SOFTWARE\Zorvex among the keys of the file below, in
// the order they come into being: HKEY_LOCAL_MACHINE, the seven keys of the
// driver's path, SOFTWARE, Zorvex.
constexpr std::uint64_t kZorvexKey = 9;

std::uint64_t Mix(std::uint64_t h, std::uint64_t parent) {
  h ^= parent + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

std::uint64_t Step(std::uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kLetterCount = 36;

}  // namespace

constexpr char kStart[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"K0\"=\"\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"ROM\"\n";

std::string RandomNamesFile(std::size_t bytes) {
  std::string text = kStart;
  std::mt19937_64 random(27);
  while (text.size() + 13 <= bytes) {
    text += '"';
    for (int i = 0; i < 7; ++i) text += kLetters[random() % kLetterCount];
    text += "\"=\"\"\n";
  }
  return text;
}

std::string CollidingNamesFile(std::size_t bytes) {
  std::string text = kStart;
  // Names of seven lower-case letters and digits (lower case: the hash
  // folds case), searched in order; the first five fix the hash's state,
  // the last two are tried against it.
  char name[8] = {};
  constexpr std::uint64_t kTarget = 0x5A5;  // the shared top 12 bits
  for (std::uint64_t prefix = 0; text.size() + 13 <= bytes; ++prefix) {
    std::uint64_t n = prefix;
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 5; ++i) {
      name[i] = kLetters[n % kLetterCount];
      n /= kLetterCount;
      h = Step(h, name[i]);
    }
    for (int a = 0; a < kLetterCount; ++a) {
      const std::uint64_t ha = Step(h, kLetters[a]);
      for (int b = 0; b < kLetterCount; ++b) {
        if ((Mix(Step(ha, kLetters[b]), kZorvexKey) >> 52) != kTarget) continue;
        if (text.size() + 13 > bytes) return text;
        name[5] = kLetters[a];
        name[6] = kLetters[b];
        text += '"';
        text += name;
        text += "\"=\"\"\n";
      }
    }
  }
  return text;
}

}  // namespace kestrun::bench

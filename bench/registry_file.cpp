// bench_registry_file PATH BYTES: writes the configuration of colliding
// value names (bench/colliding_names.h) of about BYTES bytes to PATH, for
// timing a whole kestrun run on it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/colliding_names.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_registry_file PATH BYTES\n");
    return 2;
  }
  const std::string text =
      kestrun::bench::CollidingNamesFile(std::strtoull(argv[2], nullptr, 10));
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr ||
      std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

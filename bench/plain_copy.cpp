// The baseline of the load benchmark: a plain buffered copy of a bank file
// into card memory, with nothing of the loader in between. It opens a card
// image with stdio and copies the file into the image's memory 8 KiB at a
// time with fread and fwrite, the same buffer size the loader's transfers
// use.
//
//   bench_plain_copy BANK IMAGE
//
// Exit status 0 on success, 1 on any failure (printed on standard error).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file.h"

namespace {

constexpr std::size_t kChunk = 8192;
constexpr long kMemoryAt = 0x201000;  // card memory in the image

int Fail(const char* what) {
  std::fprintf(stderr, "bench_plain_copy: %s: %s\n", what,
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_plain_copy BANK IMAGE\n");
    return 1;
  }
  kestrun::UniqueFile bank(std::fopen(argv[1], "rb"));
  if (!bank) return Fail(argv[1]);
  kestrun::UniqueFile image(std::fopen(argv[2], "r+b"));
  if (!image) return Fail(argv[2]);
  if (std::fseek(image.get(), 0, SEEK_END) != 0) return Fail(argv[2]);
  const long size = std::ftell(image.get());
  if (size < kMemoryAt || std::fseek(image.get(), kMemoryAt, SEEK_SET) != 0) {
    return Fail(argv[2]);
  }
  const std::size_t room = static_cast<std::size_t>(size - kMemoryAt);
  std::vector<unsigned char> buffer(kChunk);
  std::size_t at = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, kChunk, bank.get());
    if (got == 0) break;
    if (at + got > room) {
      std::fprintf(stderr,
                   "bench_plain_copy: the bank does not fit the card\n");
      return 1;
    }
    if (std::fwrite(buffer.data(), 1, got, image.get()) != got) {
      return Fail(argv[2]);
    }
    at += got;
  }
  if (std::ferror(bank.get())) return Fail(argv[1]);
  if (std::fclose(image.release()) != 0) return Fail(argv[2]);
  return 0;
}

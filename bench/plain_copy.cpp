// The baseline of the load benchmark: a plain buffered copy of a bank file
// into card memory, with nothing of the loader in between. It maps a card
// image as the emulated driver does and copies the file into its memory 8 KiB
// at a time with fread, the same buffer size the loader's transfers use.
//
//   bench_plain_copy BANK IMAGE
//
// Exit status 0 on success, 1 on any failure (printed on standard error).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kMemoryAt = 0x201000;  // card memory in the image

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

int Fail(const char* what) {
  std::fprintf(stderr, "bench_plain_copy: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_plain_copy BANK IMAGE\n");
    return 1;
  }
  std::unique_ptr<std::FILE, FileCloser> bank(std::fopen(argv[1], "rb"));
  if (!bank) return Fail(argv[1]);
  int fd = ::open(argv[2], O_RDWR);
  if (fd < 0) return Fail(argv[2]);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(argv[2]);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return Fail("mmap");
  unsigned char* memory = static_cast<unsigned char*>(map) + kMemoryAt;
  const std::size_t room = size - kMemoryAt;
  std::vector<unsigned char> buffer(kChunk);
  std::size_t at = 0;
  for (;;) {
    std::size_t got = std::fread(buffer.data(), 1, kChunk, bank.get());
    if (got == 0) break;
    if (at + got > room) {
      ::munmap(map, size);
      std::fprintf(stderr, "bench_plain_copy: the bank does not fit the card\n");
      return 1;
    }
    std::memcpy(memory + at, buffer.data(), got);
    at += got;
  }
  ::munmap(map, size);
  return 0;
}

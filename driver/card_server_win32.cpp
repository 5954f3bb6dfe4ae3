// korel40-server IMAGE: serves the emulated card whose image is the file
// IMAGE to the stand-in kernel driver korel40.sys over the pipe
// \\.\pipe\Korel40-0 (driver/korel40_protocol.h), one connection per open
// handle on the device \\.\Korel40-0, each on a thread of its own
// (driver/card_relay.h). The callers' host addresses are reached with
// ReadProcessMemory and WriteProcessMemory on the caller's process.
//
// Once the pipe is ready it prints one line on standard output:
//   korel40-server: serving IMAGE on \\.\pipe\Korel40-0
// and it serves until it is ended. It exits with status 2 when its
// arguments are wrong and 1 when the pipe cannot be made (another server
// holds it), saying why on standard error.
//
// For tests under Wine only, like the driver.
#include "platform/windows_api.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "driver/card_relay.h"
#include "driver/korel40_protocol.h"

namespace kestrun {
namespace {

constexpr ::DWORD kPipeBufferSize = 0x10000;

// A caller's memory, through a handle on its process.
class ProcessMemory final : public HostMemory {
 public:
  explicit ProcessMemory(::HANDLE process) : process_(process) {}
  ~ProcessMemory() override { ::CloseHandle(process_); }
  ProcessMemory(const ProcessMemory&) = delete;
  ProcessMemory& operator=(const ProcessMemory&) = delete;

  bool Read(std::uint64_t address, void* bytes, std::size_t size) override {
    SIZE_T done = 0;
    return ::ReadProcessMemory(process_, AddressOf(address), bytes, size,
                               &done) &&
           done == size;
  }
  bool Write(std::uint64_t address, const void* bytes,
             std::size_t size) override {
    SIZE_T done = 0;
    return ::WriteProcessMemory(process_, AddressOf(address), bytes, size,
                                &done) &&
           done == size;
  }

 private:
  static void* AddressOf(std::uint64_t address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  }

  ::HANDLE process_;
};

class SystemProcesses final : public ProcessMemorySource {
 public:
  std::unique_ptr<HostMemory> Open(std::uint32_t processId) override {
    ::HANDLE process = ::OpenProcess(
        PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION, false,
        processId);
    if (process == nullptr) return nullptr;
    return std::make_unique<ProcessMemory>(process);
  }
};

// One connected instance of the pipe; closes it.
class PipeStream final : public RelayStream {
 public:
  explicit PipeStream(::HANDLE pipe) : pipe_(pipe) {}
  ~PipeStream() override { ::CloseHandle(pipe_); }
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  bool Read(void* bytes, std::size_t size) override {
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
      ::DWORD done = 0;
      if (!::ReadFile(pipe_, next, static_cast<::DWORD>(size), &done,
                      nullptr) ||
          done == 0)
        return false;
      next += done;
      size -= done;
    }
    return true;
  }
  bool Write(const void* bytes, std::size_t size) override {
    ::DWORD done = 0;
    return ::WriteFile(pipe_, bytes, static_cast<::DWORD>(size), &done,
                       nullptr) &&
           done == size;
  }
  // Waits until the driver has read what was written: closing the pipe
  // would otherwise throw it away.
  void Drain() { ::FlushFileBuffers(pipe_); }

 private:
  ::HANDLE pipe_;
};

void Serve(const std::string& imagePath, ::HANDLE pipe) {
  PipeStream stream(pipe);
  SystemProcesses processes;
  if (ServeConnection(imagePath, stream, processes) == RelayEnd::kOpenFailed)
    stream.Drain();
}

::HANDLE MakePipeInstance(bool first) {
  return ::CreateNamedPipeA(
      KOREL40_PIPE_NAME,
      PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
      PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, nullptr);
}

int Main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: korel40-server IMAGE\n");
    return 2;
  }
  const std::string imagePath = argv[1];
  ::HANDLE pipe = MakePipeInstance(true);
  if (pipe == reinterpret_cast<::HANDLE>(-1)) {
    std::fprintf(stderr, "korel40-server: cannot make the pipe %s: error %lu\n",
                 KOREL40_PIPE_NAME, ::GetLastError());
    return 1;
  }
  std::printf("korel40-server: serving %s on %s\n", imagePath.c_str(),
              KOREL40_PIPE_NAME);
  std::fflush(stdout);
  for (;;) {
    if (!::ConnectNamedPipe(pipe, nullptr) &&
        ::GetLastError() != ERROR_PIPE_CONNECTED) {
      ::CloseHandle(pipe);
    } else {
      // Each connection is a handle on the device, served until the driver
      // closes it; the threads end with their connections or the process.
      std::thread(Serve, imagePath, pipe).detach();
    }
    pipe = MakePipeInstance(false);
    if (pipe == reinterpret_cast<::HANDLE>(-1)) {
      std::fprintf(stderr,
                   "korel40-server: cannot make the pipe %s: error %lu\n",
                   KOREL40_PIPE_NAME, ::GetLastError());
      return 1;
    }
  }
}

}  // namespace
}  // namespace kestrun

int main(int argc, char** argv) { return kestrun::Main(argc, argv); }

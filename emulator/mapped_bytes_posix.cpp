#include "emulator/mapped_bytes.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kestrun {
namespace {

// The recovery point of the copy that this thread is making, if any.
thread_local sigjmp_buf* recovery = nullptr;

struct sigaction previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* point = recovery; point != nullptr) {
    recovery = nullptr;
    siglongjmp(*point, 1);
  }
  // A SIGBUS of something else: as the disposition before ours would have
  // it. Under the default one, returning re-runs the faulting access, which
  // then ends the process with SIGBUS as it would have without us.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
  }
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, so
    // the recovery point need not save and restore the signal mask (which
    // would cost a system call per copy).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(SIGBUS, &action, &previous);
  });
}

}  // namespace

bool CopyMappedBytes(void* to, const void* from, std::size_t size) {
  InstallHandler();
  sigjmp_buf point;
  if (sigsetjmp(point, 0) != 0) return false;
  recovery = &point;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  recovery = nullptr;
  return true;
}

bool FillMappedBytes(void* to, unsigned char value, std::size_t size) {
  InstallHandler();
  sigjmp_buf point;
  if (sigsetjmp(point, 0) != 0) return false;
  recovery = &point;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memset(to, value, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  recovery = nullptr;
  return true;
}

bool MappedPageReadable(const void* at) {
  unsigned char byte;
  return CopyMappedBytes(&byte, at, 1);
}

std::size_t MappedPageSize() {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

void AdviseScatteredAccess(void* at, std::size_t size) {
  ::madvise(at, size, MADV_RANDOM);  // advice only: a refusal changes nothing
}

}  // namespace kestrun

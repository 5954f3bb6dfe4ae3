// The emulated devices where only Linux can show it: other processes that
// open a card, or die holding it. And KESTRUN_DEVICES set the Linux way.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulator/system_devices_testing.h"
#include "platform/device.h"

namespace kestrun {
namespace fixtures {

void SetDevicesVariable(const std::string& folder) {
  if (folder.empty()) {
    ::unsetenv("KESTRUN_DEVICES");
  } else {
    ::setenv("KESTRUN_DEVICES", folder.c_str(), 1);
  }
}

}  // namespace fixtures

namespace {

using fixtures::DeviceTest;

// Runs `child` in a forked process and returns its exit status (or -1).
int InChild(const std::function<int()>& child) {
  // The child starts with a copy of the fixture, including any handle the parent holds at this
  // moment.
  pid_t pid = ::fork();
  // _exit ends the child without destructors or TearDown, so its copy of the fixture cannot delete
  // the scratch folder the parent still uses.
  if (pid == 0) ::_exit(child());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  // An exit status carries 8 bits, so a child can only hand back small numbers;
  // ERROR_SHARING_VIOLATION is 32 and fits.
  return WEXITSTATUS(status);
}

TEST_F(DeviceTest, OpenCardIsRefusedToAnyOtherOpen) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), ERROR_SHARING_VIOLATION);
  // The child reports 0 for a successful open and the error number otherwise, because a handle
  // would mean nothing in the parent.
  int childSaw = InChild([this] {
    HANDLE other = Open();
    return other == INVALID_HANDLE_VALUE
               ? static_cast<int>(devices().GetLastError())
               : 0;
  });
  EXPECT_EQ(childSaw, static_cast<int>(ERROR_SHARING_VIOLATION));
  Close(handle);
  childSaw = InChild([this] {
    HANDLE other = Open();
    return other == INVALID_HANDLE_VALUE
               ? static_cast<int>(devices().GetLastError())
               : 0;
  });
  EXPECT_EQ(childSaw, 0);
}

TEST_F(DeviceTest, KilledHolderLeavesTheCardOpenable) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    char held = Open() != INVALID_HANDLE_VALUE ? 'y' : 'n';
    if (::write(pipeFds[1], &held, 1) != 1) ::_exit(1);
    // The child never returns from here, so the card is still open when SIGKILL arrives and no
    // closing code runs.
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  ::close(pipeFds[1]);
  char held = 0;
  // Waits until the child has tried its open. The parent's write end is closed, so a child that
  // dies early gives end of file and not a hang.
  ASSERT_EQ(::read(pipeFds[0], &held, 1), 1);
  ::close(pipeFds[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  // kill returns before the process is gone; only once it is reaped is the card surely released
  // for the last Open.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace kestrun

// The checked folder on Windows: by path, with the access-list checks. The
// folder is made with its own list (full control for SYSTEM, Administrators
// and the user who makes it, nothing for anyone else, nothing inherited
// from %ProgramData%, which lets every user add files). A file is trusted
// when its owner and its folder's are this user, Administrators or SYSTEM,
// and no entry of the folder's list lets anyone else add or change files.
// A file or folder that is a reparse point (a link) is never followed.
#include "platform/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>

#include "platform/checked_folder.h"
#include "platform/durable_file.h"
#include "platform/error_report.h"
#include "platform/file.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

constexpr ::DWORD kGenericRead = 0x80000000u;
constexpr ::DWORD kGenericWrite = 0x40000000u;
constexpr ::DWORD kOpenExisting = 3;
const ::HANDLE kNoHandle =
    reinterpret_cast<::HANDLE>(static_cast<LONG_PTR>(-1));

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

std::string LastErrorText() { return DescribeWin32Error(::GetLastError()); }

// The SID of the user running the program, or null.
std::unique_ptr<std::uint8_t[]> UserSid() {
  ::HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return nullptr;
  }
  ::DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  const bool got =
      size != 0 &&
      ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  ::CloseHandle(token);
  if (!got) return nullptr;
  auto* user = reinterpret_cast<::TOKEN_USER*>(buffer.get());
  const ::DWORD length = ::GetLengthSid(user->User.Sid);
  auto sid = std::make_unique<std::uint8_t[]>(length);
  ::CopySid(length, sid.get(), user->User.Sid);
  return sid;
}

bool IsTrustedSid(::PSID sid, ::PSID user) {
  return (user != nullptr && ::EqualSid(sid, user)) ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         ::IsWellKnownSid(sid, WinLocalSystemSid);
}

// Why `path` may not be trusted, or "". For a folder, also whether anyone
// else may add or change files in it.
std::string Distrust(const std::string& path, bool folder) {
  ::PSID owner = nullptr;
  ::PACL dacl = nullptr;
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  const ::DWORD result = ::GetNamedSecurityInfoA(
      path.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
      &dacl, nullptr, &descriptor);
  if (result != 0)
    return "its owner cannot be read: " + DescribeWin32Error(result);
  std::unique_ptr<void, LocalFreer> freeDescriptor(descriptor);
  const std::unique_ptr<std::uint8_t[]> user = UserSid();
  if (owner == nullptr || !IsTrustedSid(owner, user.get())) {
    return (folder ? "its folder " + path : std::string("it")) +
           " belongs to another user";
  }
  if (!folder) return {};
  if (dacl == nullptr) return "every user can write into its folder " + path;
  constexpr ::DWORD kChanges = FILE_ADD_FILE | FILE_WRITE_DATA |
                               FILE_APPEND_DATA | FILE_ADD_SUBDIRECTORY |
                               FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                               DELETE | kGenericWrite | GENERIC_ALL;
  for (::DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) continue;
    auto* header = static_cast<::ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<::ACCESS_ALLOWED_ACE*>(entry);
    auto* sid = reinterpret_cast<::PSID>(&allowed->SidStart);
    if ((allowed->Mask & kChanges) != 0 && !IsTrustedSid(sid, user.get()) &&
        !::IsWellKnownSid(sid, WinCreatorOwnerSid)) {
      return "other users can write into its folder " + path;
    }
  }
  return {};
}

std::string Parent(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/");
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

// Makes the folder (and its parent) when missing, with an access list that
// lets no other user in.
bool MakeFolder(const std::string& folder, std::string* reason) {
  if (::GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const std::string parent = Parent(folder);
  if (!parent.empty()) ::CreateDirectoryA(parent.c_str(), nullptr);
  const std::unique_ptr<std::uint8_t[]> user = UserSid();
  char* userText = nullptr;
  if (user == nullptr || !::ConvertSidToStringSidA(user.get(), &userText)) {
    *reason = "the user's identity cannot be read: " + LastErrorText();
    return false;
  }
  const std::string sddl = std::string("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") +
                           "(A;OICI;FA;;;" + userText + ")";
  ::LocalFree(userText);
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    *reason = LastErrorText();
    return false;
  }
  std::unique_ptr<void, LocalFreer> freeDescriptor(descriptor);
  ::SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, 0};
  if (!::CreateDirectoryA(folder.c_str(), &attributes) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    *reason = LastErrorText();
    return false;
  }
  // Set once more on the folder made: not every system takes the list from
  // the creation (Wine does not).
  ::BOOL present = 0, defaulted = 0;
  ::PACL dacl = nullptr;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    ::SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION |
                                PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  }
  return true;
}

bool IsLinkOrFolder(::DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

class Win32CheckedFolder final : public CheckedFolder {
 public:
  explicit Win32CheckedFolder(const std::string& path) : path_(path) {}

  CheckedFile Read(const std::string& name, std::size_t maxBytes) override {
    CheckedFile file;
    const std::string path = Path(name);
    const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return file;
    std::string distrust;
    if (IsLinkOrFolder(attributes)) {
      distrust = "it is not a regular file";
    } else {
      distrust = Distrust(path, false);
      if (distrust.empty()) distrust = FolderDistrust();
    }
    if (!distrust.empty()) {
      file.state = CheckedFile::State::kUntrusted;
      file.reason = distrust;
      return file;
    }
    const ::HANDLE handle =
        ::CreateFileA(path.c_str(), kGenericRead, FILE_SHARE_READ, nullptr,
                      kOpenExisting, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == kNoHandle) {
      file.state = CheckedFile::State::kUnreadable;
      file.reason = LastErrorText();
      return file;
    }
    const File opened = File::Adopt(reinterpret_cast<std::intptr_t>(handle));
    file.state = CheckedFile::State::kRead;
    FileStatus status;
    if (opened.Status(&status) != 0 || status.kind != FileKind::kRegular ||
        status.size > maxBytes) {
      return file;
    }
    file.bytes.resize(static_cast<std::size_t>(status.size));
    std::size_t got = 0;
    opened.ReadAt(0, file.bytes.data(), file.bytes.size(), &got);
    file.bytes.resize(got);
    return file;
  }

  bool Exists(const std::string& name) override {
    return ::GetFileAttributesA(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
             std::string* reason) override {
    if (!MakeFolder(path_, reason)) return false;
    const std::string distrust = FolderDistrust();
    if (!distrust.empty()) {
      *reason = distrust;
      return false;
    }
    DurableReplacement how;
    how.temporaryPrefix = ".kestrun-journal-";
    const DurableWrite written =
        ReplaceFileDurably(Path(name), bytes.data(), bytes.size(), how);
    if (!written.ok()) *reason = std::strerror(written.error);
    return written.ok();
  }

  bool Remove(const std::string& name) override {
    return ::DeleteFileA(Path(name).c_str()) ||
           ::GetLastError() == ERROR_FILE_NOT_FOUND ||
           ::GetLastError() == 3 /* ERROR_PATH_NOT_FOUND */;
  }

 private:
  std::string Path(const std::string& name) const {
    if (!path_.empty() && IsPathSeparator(path_.back())) return path_ + name;
    return path_ + PathSeparator() + name;
  }

  std::string FolderDistrust() const {
    const ::DWORD attributes = ::GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return path_ + " is not a folder";
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return path_ + " is a link";
    return Distrust(path_, true);
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<CheckedFolder> OpenCheckedFolder(const std::string& path,
                                                 const std::string&) {
  return std::make_unique<Win32CheckedFolder>(path);
}

}  // namespace kestrun

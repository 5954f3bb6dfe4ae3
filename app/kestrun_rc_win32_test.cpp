// kestrun.rc's dialog, read back from this program's own resources (the test
// program holds kestrun.rc as kestrun.exe does), agrees with the template
// the code describes, KestrunDialogTemplate(); and the version resource
// carries the project's version.
#include "platform/windows_api.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kestrun_resources.h"

namespace kestrun {
namespace {

// The bytes of resource `id` of `type` in this program.
std::vector<std::uint8_t> OwnResource(const char* type, int id) {
  ::HMODULE module = ::GetModuleHandleA(nullptr);
  ::HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return {};
  ::HGLOBAL loaded = ::LoadResource(module, found);
  const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
  if (bytes == nullptr) return {};
  return std::vector<std::uint8_t>(bytes,
                                   bytes + ::SizeofResource(module, found));
}

// Reads an extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX
// items), little-endian, byte by byte.
class TemplateReader {
 public:
  explicit TemplateReader(const std::vector<std::uint8_t>& bytes)
      : bytes_(bytes) {}

  bool failed() const { return failed_; }
  std::uint16_t Word() {
    if (at_ + 2 > bytes_.size()) {
      failed_ = true;
      return 0;
    }
    std::uint16_t value = bytes_[at_] | (bytes_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  std::uint32_t Dword() {
    std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }
  std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
  // A name or an ordinal: "" for none, "#N" for ordinal N, else the
  // UTF-16 text (ASCII here).
  std::string NameOrOrdinal() {
    std::uint16_t first = Word();
    if (first == 0x0000) return std::string();
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    std::string text(1, static_cast<char>(first));
    while (std::uint16_t c = Word()) text += static_cast<char>(c);
    return text;
  }
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  void Skip(std::size_t count) { at_ += count; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct ResourceControl {
  std::uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int id = 0;
  std::string windowClass;
  std::string text;
};

struct ResourceDialog {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string caption;
  int pointSize = 0;
  std::string font;
  std::vector<ResourceControl> controls;
};

bool ReadDialog(const std::vector<std::uint8_t>& bytes,
                ResourceDialog& dialog) {
  TemplateReader reader(bytes);
  if (reader.Word() != 1 || reader.Word() != 0xFFFF) return false;  // EX
  reader.Dword();  // help id
  dialog.exStyle = reader.Dword();
  dialog.style = reader.Dword();
  int count = reader.Word();
  dialog.x = reader.Short();
  dialog.y = reader.Short();
  dialog.width = reader.Short();
  dialog.height = reader.Short();
  reader.NameOrOrdinal();  // menu
  reader.NameOrOrdinal();  // window class
  dialog.caption = reader.NameOrOrdinal();
  if ((dialog.style & DS_SETFONT) != 0) {
    dialog.pointSize = reader.Word();
    reader.Word();  // weight
    reader.Skip(2);  // italic, character set
    dialog.font = reader.NameOrOrdinal();
  }
  for (int i = 0; i < count; ++i) {
    reader.AlignToDword();
    ResourceControl control;
    reader.Dword();  // help id
    reader.Dword();  // extended style
    control.style = reader.Dword();
    control.x = reader.Short();
    control.y = reader.Short();
    control.width = reader.Short();
    control.height = reader.Short();
    control.id = static_cast<std::int32_t>(reader.Dword());
    control.windowClass = reader.NameOrOrdinal();
    control.text = reader.NameOrOrdinal();
    reader.Skip(reader.Word());  // creation data
    dialog.controls.push_back(control);
  }
  return !reader.failed();
}

// The window class of a template control of `kind`, in capitals.
std::string ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
      return "BUTTON";
    case ControlKind::kStaticText:
      return "STATIC";
    case ControlKind::kProgressBar:
      return "MSCTLS_PROGRESS32";
  }
  return "";
}

// A resource's control class in capitals: class names compare without
// regard to case, and a resource may give the predefined ones as atoms.
std::string ClassName(std::string resourceClass) {
  if (resourceClass == "#128") return "BUTTON";
  if (resourceClass == "#130") return "STATIC";
  for (char& c : resourceClass) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return resourceClass;
}

TEST(KestrunRcTest, TheDialogResourceIsKestrunDialogTemplate) {
  const DialogTemplate& expected = KestrunDialogTemplate();
  std::vector<std::uint8_t> bytes =
      OwnResource(MAKEINTRESOURCEA(5) /* RT_DIALOG */, expected.id);
  ASSERT_FALSE(bytes.empty()) << "no dialog " << expected.id;
  ResourceDialog dialog;
  ASSERT_TRUE(ReadDialog(bytes, dialog));

  EXPECT_EQ(dialog.caption, expected.caption);
  EXPECT_EQ(dialog.width, expected.width);
  EXPECT_EQ(dialog.height, expected.height);
  // Placed at 0,0 and not centred by the dialog manager: the window system
  // centres it, as the template says.
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN), 0u);
  // A caption without a system menu: no close, minimise or maximise box.
  EXPECT_EQ(dialog.style,
            static_cast<std::uint32_t>(WS_POPUP | WS_VISIBLE | WS_CAPTION |
                                       DS_MODALFRAME | DS_SETFONT));
  EXPECT_EQ(dialog.exStyle,
            static_cast<std::uint32_t>(WS_EX_APPWINDOW | WS_EX_CLIENTEDGE));
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_EQ(dialog.font, "MS Sans Serif");

  ASSERT_EQ(dialog.controls.size(), expected.controls.size());
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const ResourceControl& got = dialog.controls[i];
    const DialogControl& want = expected.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(ClassName(got.windowClass), ClassOf(want.kind));
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ((got.style & WS_VISIBLE) != 0, want.visible);
    EXPECT_EQ((got.style & WS_DISABLED) == 0, want.enabled);
    EXPECT_NE(got.style & WS_CHILD, 0u);
  }
}

TEST(KestrunRcTest, TheVersionIsTheProjectsAndTheManifestIsThere) {
  std::vector<std::uint8_t> version =
      OwnResource(MAKEINTRESOURCEA(16) /* RT_VERSION */, 1);
  ASSERT_FALSE(version.empty());
  // The wide query: it reads the resource as it is, where the narrow one
  // would convert it into room beyond it.
  for (const char* name : {"FileVersion", "ProductVersion", "ProductName"}) {
    std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    std::wstring wideQuery(query.begin(), query.end());
    void* value = nullptr;
    ::UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(version.data(), wideQuery.c_str(), &value,
                                 &length))
        << name;
    std::string text;
    for (const wchar_t* c = static_cast<const wchar_t*>(value); *c != 0; ++c) {
      text += static_cast<char>(*c);
    }
    EXPECT_EQ(text, std::string(name) == "ProductName" ? "Kestrun"
                                                       : KESTRUN_VERSION)
        << name;
  }
  std::vector<std::uint8_t> manifest =
      OwnResource(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1);
  std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(text.find("asInvoker"), std::string::npos);
}

}  // namespace
}  // namespace kestrun

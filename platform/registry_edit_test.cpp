#include "platform/registry_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrun {
namespace {

constexpr char kKey[] = "SOFTWARE\\Zorvex";
constexpr char kDriver[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n";

std::string Utf16(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

std::string Set(const std::string& file, const std::string& text) {
  std::string fault;
  std::optional<std::string> out =
      SetTextValueInExport(file, kKey, "Sound", text, &fault);
  EXPECT_TRUE(out.has_value()) << fault;
  return out.value_or("");
}

TEST(RegistryEditTest, EachPlaceTheValueGoesKeepsEveryOtherByte) {
  const std::string head = std::string("Windows Registry Editor Version 5.00\n"
                                       "\n; the card's driver\n") +
                           kDriver + "\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"value replaced, the name as it was spelt, all after the = replaced",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Other\"=dword:1\n"
              "\"sound\" = \"/old.bnk\"\n\"Last\"=\"x\"\n; end\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Other\"=dword:1\n"
              "\"sound\" =\"/new \\\"b\\\\.bnk\"\n\"Last\"=\"x\"\n; end\n"},
      {"the last of two settings is the one read",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"/a\"\n\n"
              "[hkey_local_machine\\software\\zorvex\\]\n\"Sound\"=\"/b\"\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"/a\"\n\n"
              "[hkey_local_machine\\software\\zorvex\\]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n"},
      {"hex data over continuation lines replaced whole",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=hex(1):2f,00,\\\n  61,00,\\\n  00,00\n\"After\"=\"y\"\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n\"After\"=\"y\"\n"},
      {"key without the value: a line after its header",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Other\"=\"1\"\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n\"Other\"=\"1\"\n"},
      {"no such key, and no line end at the end: a section at the end",
       head + "; last",
       head + "; last\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n"},
      {"a later deletion of the key: the edit must come after it",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"/a\"\n\n"
              "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"/a\"\n\n"
              "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n"},
      {"a deleted value set again in place",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=-\n",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
              "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n"},
      {"UTF-8 byte order mark kept",
       "\xEF\xBB\xBF" + head +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"/a\"\n",
       "\xEF\xBB\xBF" + head +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
           "\"Sound\"=\"/new \\\"b\\\\.bnk\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Set(c.before, "/new \"b\\.bnk"), c.after);
  }
}

TEST(RegistryEditTest, Utf16FileStaysUtf16WithItsLineEnds) {
  // As regedit saves it: UTF-16LE with its mark and CRLF; a character
  // beyond the basic plane in a comment must come through unchanged.
  const std::u16string head =
      u"Windows Registry Editor Version 5.00\r\n\r\n; \U0001F3B5 b\u00e4nke\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n";
  EXPECT_EQ(Set(Utf16(head + u"\"Sound\"=\"C:\\\\a.bnk\"\r\n\"X\"=\"y\"\r\n"),
                "/m\u00fcsik/b.bnk"),
            Utf16(head + u"\"Sound\"=\"/m\u00fcsik/b.bnk\"\r\n\"X\"=\"y\"\r\n"));
  EXPECT_EQ(Set(Utf16(u"REGEDIT4\r\n"), "/b"),
            Utf16(u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]"
                  u"\r\n\"Sound\"=\"/b\"\r\n"));
  // A CRLF UTF-8 file keeps CRLF in the lines it gains.
  EXPECT_EQ(Set("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n",
                "/b"),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
            "\"Sound\"=\"/b\"\r\n");
}

TEST(RegistryEditTest, RefusesWhatCannotBeWrittenOrRead) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    const char* fault;
  } cases[] = {
      {"line break in the text", "REGEDIT4\n", "/a\nb", "line break"},
      {"NUL in the text", "REGEDIT4\n", std::string("/a\0b", 4), "NUL"},
      {"file the store cannot read", "not a registry file\n", "/a", "line 1"},
      {"text not UTF-8 for a UTF-16 file", Utf16(u"REGEDIT4\r\n"), "/\xFF",
       "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault;
    EXPECT_FALSE(
        SetTextValueInExport(c.file, kKey, "Sound", c.text, &fault).has_value());
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

TEST(RegistryEditTest, NewFileHoldsTheOneValue) {
  EXPECT_EQ(NewExportWithTextValue(kKey, "Sound", "/a \"q\".bnk"),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
            "\"Sound\"=\"/a \\\"q\\\".bnk\"\n");
}

}  // namespace
}  // namespace kestrun

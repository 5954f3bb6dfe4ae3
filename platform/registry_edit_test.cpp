/*
 * Checks edits of registry export text by comparing the whole resulting file, byte for byte, with
 * an expected one, so that a change outside the edited value shows up as well as a wrong value.
 * The helpers Set and SetOnly run an edit and report its fault; Utf16 and Utf16Of build UTF-16LE
 * input and expected output from literals. Two of the tests also parse the edited file with
 * RegistryStore, which proves that the parser reads the new text the way the editor meant it.
 * Refusals are checked by a fragment of the fault's wording.
 */
#include "platform/registry_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry_store.h"
#include "platform/registry_store_testing.h"

namespace kestrun {
namespace {

// Given without the root key, while the files below spell it with HKEY_LOCAL_MACHINE in front; one
// case writes it in lower case with a trailing backslash and must still match.
constexpr char kKey[] = "SOFTWARE\\Zorvex";
// A section that has nothing to do with the edited key. It ends after its one value line, so a
// caller that wants a blank line before the next section adds it.
constexpr char kDriver[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n";

// Writes each code unit low byte first after the mark. A character beyond the basic plane is
// already two units in a u16string, so U+1F3B5 goes out as D83C then DFB5 with no special
// handling.
std::string Utf16(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

// Edits the value Sound of kKey. A refused edit is recorded as a failure with its fault and gives
// an empty string, so the caller's comparison goes on without reading an empty optional.
std::string Set(const std::string& file, const std::string& text) {
  std::string fault;
  std::optional<std::string> out =
      SetTextValueInExport(file, kKey, "Sound", text, &fault);
  EXPECT_TRUE(out.has_value()) << fault;
  return out.value_or("");
}

// The new text holds a quote and a backslash, so each case also checks escaping: /new "b\.bnk must
// be written as "/new \"b\\.bnk". In the first case the blank before '=' stays and the one after
// it goes, because the replacement starts right after '='. In the deletion case the section
// [-HKEY_LOCAL_MACHINE\SOFTWARE] takes the key below it away too, so an edit further up would be
// undone and a new section has to follow it.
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

// Covers decoding and encoding in one pass: the comment's U+1F3B5 must come back as the same
// surrogate pair, and the lines an edit adds must end in CRLF like the file's first line.
TEST(RegistryEditTest, Utf16FileStaysUtf16WithItsLineEnds) {
  // As regedit saves it: UTF-16LE with its mark and CRLF; a character
  // beyond the basic plane in a comment must come through unchanged.
  const std::u16string head =
      u"Windows Registry Editor Version 5.00\r\n\r\n; \U0001F3B5 b\u00e4nke\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n";
  EXPECT_EQ(Set(Utf16(head + u"\"Sound\"=\"C:\\\\a.bnk\"\r\n\"X\"=\"y\"\r\n"),
                "/m\u00fcsik/b.bnk"),
            Utf16(head + u"\"Sound\"=\"/m\u00fcsik/b.bnk\"\r\n\"X\"=\"y\"\r\n"));
  // A file of one header line has no section to extend, so it gains a blank line, the section
  // header and the value, all in UTF-16LE with CRLF.
  EXPECT_EQ(Set(Utf16(u"REGEDIT4\r\n"), "/b"),
            Utf16(u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]"
                  u"\r\n\"Sound\"=\"/b\"\r\n"));
  // A CRLF UTF-8 file keeps CRLF in the lines it gains.
  EXPECT_EQ(Set("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n",
                "/b"),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
            "\"Sound\"=\"/b\"\r\n");
}

// Texts that cannot stand in a quoted value are refused whichever encoding the file has. C0 AF is
// an overlong spelling of '/', and ED A0 80 would decode to the surrogate D800; both have the
// outline of a UTF-8 sequence and are still malformed. The NUL case gives its length, 4, because a
// string made from the bare literal would stop at the NUL.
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
      {"an overlong form in the text", "REGEDIT4\n", "/\xC0\xAF", "not UTF-8"},
      {"a surrogate in the text", Utf16(u"REGEDIT4\r\n"), "/\xED\xA0\x80",
       "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault;
    EXPECT_FALSE(
        SetTextValueInExport(c.file, kKey, "Sound", c.text, &fault).has_value());
    // Matches a fragment, so that a fault may be reworded as long as it still names the cause.
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

// The section header of the key that kDevicesPath names; the two must be changed together, or the
// lookups by path miss the section.
constexpr char kDevices[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]";
constexpr char kDevicesPath[] =
    "SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\"
    "Devices";

// UTF-8 text (ASCII here) as UTF-16LE with its mark.
std::string Utf16Of(const std::string& text) {
  // Widens byte by byte without decoding, which is right for ASCII alone: a two-byte UTF-8
  // character would turn into two units.
  return Utf16(std::u16string(text.begin(), text.end()));
}

// Lines that the editor must read as the parser does: each case is a file
// `before` + OLD + `after`, where OLD is all of the Sound value's data; the
// edit must give `before` + the new data + `after`, byte for byte, and the
// file read back must name the card K0 still.
TEST(RegistryEditTest, TrickyLinesAroundTheValueStayAsTheyAre) {
  // Puts the card's section ahead of the edited key. The first case builds its own start instead,
  // since it needs that section straight after a comment that ends in a backslash.
  const std::string head = std::string("Windows Registry Editor Version 5.00\n"
                                       "\n") +
                           kDevices + "\n\"K0\"=\"\"\n\n";
  const std::string zorvex = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n";
  struct Case {
    const char* name;
    // `before` ends right after the '=', so in the dword case the blank in front of dword:0000002a
    // belongs to `old` and is replaced. `after` starts where the data ends, so the blank in front
    // of a comment belongs to it and stays.
    std::string before, old, after;
  } cases[] = {
      {"a comment ending in a backslash, the card's key after it",
       "Windows Registry Editor Version 5.00\n\n" + zorvex + "\"Sound\"=",
       "\"/banks/a.bnk\"",
       std::string(" ; was C:\\Banks\\\n") + kDevices + "\n\"K0\"=\"\"\n"},
      {"backslashes inside quoted names and data",
       head + zorvex + "\"C:\\\\x\\\\\"=\"a\\\\\"\n\"Sound\"=",
       "\"C:\\\\Banks\\\\\"", "\n\"\\\"q\\\"\"=\"\\\\\"\n"},
      {"hex continuations, a comment on the last line",
       head + zorvex + "\"Sound\"=", "hex(1):2f,00,\\\n  61,00,\\\n  00,00",
       " ; note \\\n\"Next\"=\"n\"\n"},
      {"a blank line ends the list before the value",
       head + zorvex + "\"H\"=hex:01,\\\n\n\"Sound\"=", "\"/a\"",
       "\n\"T\"=\"t\"\n"},
      {"a comment's backslash continues nothing",
       head + zorvex + "\"H\"=hex:01 ; \\\n\"Sound\"=", "\"/a\"", "\n"},
      {"';' inside the quotes, a comment after them",
       head + zorvex + "\"Sound\"=", "\"/a;b.bnk\"", "\t; c \"d\"\n"},
      {"a value named Sound in other keys stays",
       head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Sound\"=\"/x\"\n" +
           zorvex + "\"Sound\"=",
       "\"/a\"",
       "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Below]\n\"Sound\"=\"/y\"\n"},
      {"the value's line last, without a line end",
       head + zorvex + "\"Other\"=dword:1\n\"Sound\"=", "\"/a\"", ""},
      {"a dword becomes text", head + zorvex + "\"Sound\" =", " dword:0000002a",
       "\n"},
      {"set, deleted and set again: the last line is edited",
       head + zorvex + "\"Sound\"=\"/1\"\n\"sound\"=-\n\"SOUND\"=", "\"/2\"",
       "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs every case in both encodings: the edit works on decoded text, and its result must not
    // depend on how the file was stored.
    for (const bool utf16 : {false, true}) {
      SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
      auto encode = [&](const std::string& text) {
        return utf16 ? Utf16Of(text) : text;
      };
      const std::string edited = Set(encode(c.before + c.old + c.after), "/new");
      EXPECT_EQ(edited, encode(c.before + "\"/new\"" + c.after));
      RegistryFault fault;
      RegistryStore store = RegistryStore::Parse(edited, &fault);
      EXPECT_EQ(fault.text, "");
      EXPECT_EQ(fixtures::Query(store, kKey, "Sound").data,
                fixtures::Text("/new"));
      // Fails if a backslash at the end of a comment were taken for a continuation, since the
      // section header after it would then be lost.
      EXPECT_EQ(fixtures::ValueNames(store, kDevicesPath)[0], "K0");
    }
  }
}

// Gives the Devices key the value `name` with empty text. Like Set, it turns a refusal into a test
// failure plus an empty string.
std::string SetOnly(const std::string& file, const std::string& name) {
  std::string fault;
  std::optional<std::string> out =
      SetOnlyTextValueInExport(file, kDevicesPath, name, "", &fault);
  EXPECT_TRUE(out.has_value()) << fault;
  return out.value_or("");
}

// The card's name as the Devices key's only value: every other value line
// of the key goes (continuations too), nothing else changes.
TEST(RegistryEditTest, TheOnlyValueOfAKeyTakesTheOthersLinesAway) {
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string devices = std::string(kDevices) + "\r\n";
  const std::string zorvex =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n\"Sound\"=\"ROM\"\r\n";
  // The value asked for is K1 in each case. Where the file has "k1"=dword:1 ; mine, that line
  // keeps its own spelling and comment and its data becomes "". With two sections of the key, the
  // first ends up empty and the value goes after the last header.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"two other cards",
       head + devices + "\"K0\"=\"\"\r\n; keep\r\n\"K2\"=hex:01,\\\r\n 02\r\n" +
           zorvex,
       head + devices + "\"K1\"=\"\"\r\n; keep\r\n" + zorvex},
      {"the card named already among others keeps its line",
       head + devices + "\"K0\"=\"\"\r\n\"k1\"=dword:1 ; mine\r\n\"K2\"=-\r\n" +
           zorvex,
       head + devices + "\"k1\"=\"\" ; mine\r\n" + zorvex},
      {"the key in two sections",
       head + devices + "\"K0\"=\"\"\r\n" + zorvex + devices + "\"K2\"=\"\"\r\n",
       head + devices + zorvex + devices + "\"K1\"=\"\"\r\n"},
      {"no such key", head + zorvex,
       head + zorvex + "\r\n" + devices + "\"K1\"=\"\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = SetOnly(c.before, "K1");
    EXPECT_EQ(edited, c.after);
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(edited, &fault);
    EXPECT_EQ(fault.text, "");
    // Asks the parser as well as the text: one value must be left, even where the key is spread
    // over two sections.
    EXPECT_EQ(fixtures::ValueNames(store, kDevicesPath).size(), 1u);
    // The value in the other key shows that removal stops at the sections of the key being edited.
    EXPECT_EQ(fixtures::Query(store, kKey, "Sound").data, fixtures::Text("ROM"));
  }
}

// The quotes in the text must come out escaped, just as in an edit of an existing file.
TEST(RegistryEditTest, NewFileHoldsTheOneValue) {
  EXPECT_EQ(NewExportWithTextValue(kKey, "Sound", "/a \"q\".bnk"),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
            "\"Sound\"=\"/a \\\"q\\\".bnk\"\n");
}

}  // namespace
}  // namespace kestrun

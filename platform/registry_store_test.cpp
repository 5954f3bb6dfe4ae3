/*
 * Feeds export text to the store and checks what the Registry calls then give back. Tests of the
 * format go through ParseText, which returns the store with its fault, and read the result with
 * the Open, Query and ValueNames helpers. Tests of loading write files to a temporary directory
 * and compare the printed line as well. One table of malformed files serves both ways in, from
 * memory and from disk. Larger generated inputs check depth, count and order, one of them against
 * a simple model kept beside the text.
 */
#include "platform/registry_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/registry_store_testing.h"

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using fixtures::Capturing;
using fixtures::kHeader;
using fixtures::kLoaderConfiguration;
using fixtures::LoadCapturing;
using fixtures::Open;
using fixtures::Query;
using fixtures::ReadAll;
using fixtures::TempDir;
using fixtures::Text;
using fixtures::ValueNames;
using fixtures::ValueRead;

// Keeps the store and the fault of one parse together, so that a test can check what was kept and
// why. An empty fault.text means that the text was accepted.
struct Parsed {
  RegistryStore store;
  RegistryFault fault;
};

// The fault starts out empty and Parse leaves it so on success, which is why the tests can compare
// fault.text with "".
Parsed ParseText(std::string_view text) {
  Parsed parsed;
  parsed.store = RegistryStore::Parse(text, &parsed.fault);
  return parsed;
}

// Writes the mark FF FE and then each 16-bit unit with its low byte first: U+00E9 becomes E9 00.
// Units go out as they stand, so a surrogate pair in the literal stays two units and a text can be
// cut or spoilt by its caller.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(char(unit & 0xFF));
    bytes.push_back(char(unit >> 8));
  }
  return bytes;
}

// The same keys follow either header, so a difference in the result can come only from the first
// line.
TEST(RegistryStoreTest, BothHeadersAreRead) {
  for (const char* header :
       {"Windows Registry Editor Version 5.00", "REGEDIT4"}) {
    SCOPED_TRACE(header);
    Parsed parsed =
        ParseText(std::string(header) + "\n\n" + kLoaderConfiguration);
    EXPECT_EQ(parsed.fault.text, "");
    EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Sound").data,
              Text("/path/to/demo.bnk"));
  }
}

// Follows a program's own sequence of calls over one configuration: a full path in another case, a
// shorter path to the key above, and a relative open from there.
TEST(RegistryStoreTest, TheLoadersKeysReachTheSameKey) {
  Parsed parsed = ParseText(std::string(kHeader) + kLoaderConfiguration);
  Registry& registry = parsed.store;

  // The start-up check: lower-case service name and a trailing backslash.
  HKEY devices = Open(
      registry,
      "SYSTEM\\CurrentControlSet\\Services\\korel40\\Parameters\\Device0\\Devices\\");
  ASSERT_NE(devices, 0u);

  // The worker: Device0 exists only because a key below it is named.
  HKEY device0 =
      Open(registry,
           "SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0");
  ASSERT_NE(device0, 0u);
  HKEY sub = 0;
  ASSERT_EQ(registry.RegOpenKeyExA(device0, "Devices", 0, KEY_READ, &sub),
            LONG(ERROR_SUCCESS));
  // Handles are key positions plus 1, so two ways to one key must give the same number. Different
  // numbers would mean that the path in lower case had made or found another key.
  EXPECT_EQ(sub, devices);

  char name[259];
  DWORD nameSize = sizeof name;
  ASSERT_EQ(registry.RegEnumValueA(sub, 0, name, &nameSize),
            LONG(ERROR_SUCCESS));
  EXPECT_STREQ(name, "Korel40-0");
  // The nine characters of "Korel40-0"; the NUL is written but not counted.
  EXPECT_EQ(nameSize, 9u);
  // The size is read as the room available and overwritten with the length, so it must be set
  // again before the next call. Left at 9, it would claim less room than there is.
  nameSize = sizeof name;
  EXPECT_EQ(registry.RegEnumValueA(sub, 1, name, &nameSize),
            LONG(ERROR_NO_MORE_ITEMS));
  // Device0 came into being through its child and holds no value, so index 0 is already past the
  // end. Its child's value must not show here.
  EXPECT_EQ(registry.RegEnumValueA(device0, 0, name, &nameSize),
            LONG(ERROR_NO_MORE_ITEMS));

  ValueRead sound = Query(registry, "SOFTWARE\\Zorvex", "Sound", 259);
  EXPECT_EQ(sound.status, LONG(ERROR_SUCCESS));
  EXPECT_EQ(sound.type, REG_SZ);
  EXPECT_EQ(sound.data, Text("/path/to/demo.bnk"));

  EXPECT_EQ(registry.RegCloseKey(sub), LONG(ERROR_SUCCESS));
  EXPECT_EQ(registry.RegCloseKey(device0), LONG(ERROR_SUCCESS));
  EXPECT_EQ(registry.RegCloseKey(devices), LONG(ERROR_SUCCESS));
}

// The mark is the three bytes EF BB BF. The header has to be recognised right after them, and the
// C3 A9 further on must come through unchanged.
TEST(RegistryStoreTest, Utf8ByteOrderMarkIsSkipped) {
  Parsed parsed = ParseText(std::string("\xEF\xBB\xBF") + kHeader +
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
                            "\"Sound\"=\"/banks/caf\xC3\xA9.bnk\"\n");
  EXPECT_EQ(parsed.fault.text, "");
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Sound").data,
            Text("/banks/caf\xC3\xA9.bnk"));
}

TEST(RegistryStoreTest, Utf16FileWithByteOrderMarkBecomesUtf8) {
  // As regedit saves it: UTF-16LE, CRLF line ends; a character beyond the
  // basic plane comes as a surrogate pair.
  std::string file = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
      u"\"Sound\"=\"/banks/caf\u00E9-\U0001D11E.bnk\"\r\n"
      u"\"Level\"=dword:00000102\r\n");
  Parsed parsed = ParseText(file);
  EXPECT_EQ(parsed.fault.text, "");
  // U+00E9 becomes the two bytes C3 A9. The pair for U+1D11E becomes one four-byte sequence, F0 9D
  // 84 9E; turning its halves into UTF-8 one by one would give six bytes that are not well formed.
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Sound").data,
            Text("/banks/caf\xC3\xA9-\xF0\x9D\x84\x9E.bnk"));
  // A dword is kept low byte first, so 00000102 reads back as 02 01 00 00.
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Level").data,
            (std::vector<BYTE>{0x02, 0x01, 0x00, 0x00}));
}

// Two sections spell the path in different cases, and both must land on one key: the second adds
// Extra below the key that already holds SOUND.
TEST(RegistryStoreTest, KeyAndValueNamesIgnoreAsciiCase) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[hkey_local_machine\\Software\\ZORVEX]\n"
                            "\"SOUND\"=\"rom\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\zorvex\\Extra]\n");
  EXPECT_EQ(parsed.fault.text, "");
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "sound").data, Text("rom"));
  EXPECT_EQ(Query(parsed.store, "software\\zORVEx", "Sound").data, Text("rom"));
  // The spelling of the first appearance is kept.
  const RegistryStore::Key* key =
      parsed.store.FindKey("HKEY_LOCAL_MACHINE", "software\\zorvex\\extra");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(parsed.store.PathOf(*key), "Software\\ZORVEX\\Extra");
  // The root's name comes from kRootNames and not from the file, so the lower-case spelling in the
  // section line does not show here. Names below the root do keep the file's spelling.
  EXPECT_EQ(key->Root(), "HKEY_LOCAL_MACHINE");
  EXPECT_THAT(ValueNames(parsed.store, "SOFTWARE\\ZORVEX"),
              ElementsAre("SOUND"));
}

// Folding covers the letters A to Z alone. Bytes above 0x7F have to match exactly, in key names
// and in value names.
TEST(RegistryStoreTest, NonAsciiBytesCompareExactly) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\Caf\xC3\xA9]\n"
                            "\"\xC3\xA9\"=\"x\"\n");
  EXPECT_NE(Open(parsed.store, "Caf\xC3\xA9"), 0u);
  EXPECT_EQ(Open(parsed.store, "Caf\xC3\x89"), 0u);  // "CAFÉ": É is not folded
  // C, A and F fold to the file's spelling, while the two bytes of é are given just as the file
  // has them.
  EXPECT_EQ(Query(parsed.store, "CAF\xC3\xA9", "\xC3\xA9").data, Text("x"));
}

// The section line itself ends in '\', so the rule is checked in the parser as well as in the
// lookups.
TEST(RegistryStoreTest, KeyPathsIgnoreOneTrailingBackslash) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\A\\B\\]\n"
                            "\"v\"=\"1\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  struct Case {
    const char* path;
    bool opens;
  } cases[] = {
      {"A\\B", true},    {"A\\B\\", true},  {"a\\b", true},
      {"A", true},       {"", true},        {"A\\B\\\\", false},
      {"\\A\\B", false}, {"A\\\\B", false}, {"A\\B\\C", false},
      {"A\\", true},     {"B", false},
  };
  // One trailing '\' is taken off, so "A\B\" opens; with two, an empty name is left at the end and
  // the path is refused. The empty path opens HKEY_LOCAL_MACHINE. "B" fails because a path starts
  // at the key it is opened from and is not searched for further down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Open(parsed.store, c.path) != 0, c.opens);
  }
  EXPECT_EQ(Query(parsed.store, "A\\B\\", "v").data, Text("1"));
}

// One section line creates three keys.
TEST(RegistryStoreTest, KeyExistsThroughAKeyBelowIt) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\One\\Two\\Three]\n");
  EXPECT_NE(Open(parsed.store, "One"), 0u);
  EXPECT_NE(Open(parsed.store, "One\\Two"), 0u);
  EXPECT_NE(Open(parsed.store, "One\\Two\\Three"), 0u);
  // A name must match whole: "Tw" is the start of "Two" and must not find it. "Two" on its own
  // fails too, as it does not lie right below the root.
  EXPECT_EQ(Open(parsed.store, "One\\Tw"), 0u);
  EXPECT_EQ(Open(parsed.store, "Two"), 0u);
  // A key made on the way to a deeper one exists with no values.
  EXPECT_THAT(ValueNames(parsed.store, "One"), ElementsAre());
}

TEST(RegistryStoreTest, ValuesKeepTheOrderOfFirstAppearance) {
  Parsed parsed =
      ParseText(std::string(kHeader) +
                "[HKEY_LOCAL_MACHINE\\K]\n"
                "\"b\"=\"1\"\n"
                "\"A\"=\"2\"\n"
                "\"c\"=\"3\"\n"
                "\"B\"=\"4\"\n"  // set again: keeps its place and spelling
                "\"a\"=-\n"      // deleted ...
                "\"a\"=\"5\"\n"  // ... and set again: goes to the end
                "[HKEY_LOCAL_MACHINE\\Other]\n"
                "[HKEY_LOCAL_MACHINE\\K]\n"
                "\"d\"=dword:00000006\n");  // a section named twice is one key
  ASSERT_EQ(parsed.fault.text, "");
  // Traced: b, A, c; then "B" sets b in place, "a"=- leaves b, c, and "a" is added after them. The
  // last name is spelled "a" and not "A", since deleting a value drops its first spelling with it.
  // The d comes from the second K section.
  EXPECT_THAT(ValueNames(parsed.store, "K"), ElementsAre("b", "c", "a", "d"));
  EXPECT_EQ(Query(parsed.store, "K", "b").data, Text("4"));
  EXPECT_EQ(Query(parsed.store, "K", "A").data, Text("5"));
}

// The deletion is written in another case and with a trailing '\', and still has to find Top\A. It
// must take B and C below it but leave names that merely begin with the same letter.
TEST(RegistryStoreTest, KeyDeletionRemovesTheKeyAndEveryKeyBelowIt) {
  Parsed parsed = ParseText(
      std::string(kHeader) +
      "[HKEY_LOCAL_MACHINE\\Top\\A]\n"
      "\"x\"=\"1\"\n"
      "[HKEY_LOCAL_MACHINE\\Top\\A\\B\\C]\n"
      "[HKEY_LOCAL_MACHINE\\Top\\AB]\n"  // shares the text, not the key
      "\"y\"=\"2\"\n"
      "[HKEY_LOCAL_MACHINE\\Top\\A-1]\n"  // sorts between A and A\B
      "[-HKEY_LOCAL_MACHINE\\top\\a\\]\n"
      "[-HKEY_LOCAL_MACHINE\\Nowhere]\n"  // nothing to delete: no fault
      "[HKEY_LOCAL_MACHINE\\Top\\Again]\n"
      "[-HKEY_LOCAL_MACHINE\\Top\\Again]\n"
      "[HKEY_LOCAL_MACHINE\\Top\\Again\\Child]\n");  // in file order
  ASSERT_EQ(parsed.fault.text, "");
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"Top", true},        {"Top\\A", false},
      {"Top\\A\\B", false}, {"Top\\A\\B\\C", false},
      {"Top\\AB", true},    {"Top\\A-1", true},
      {"Top\\Again", true}, {"Top\\Again\\Child", true},
  };
  // Top\Again was deleted and is there again because a later line names a key below it. Applying
  // deletions after all other lines would lose it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Open(parsed.store, c.path) != 0, c.exists);
  }
  EXPECT_EQ(Query(parsed.store, "Top\\AB", "y").data, Text("2"));
}

// A deleted key stays in the store's list, marked as deleted. Naming it again must not bring back
// "old", so the second section has to start with no values.
TEST(RegistryStoreTest, KeyCreatedAgainAfterDeletionStartsEmpty) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\K]\n"
                            "\"old\"=\"1\"\n"
                            "[-HKEY_LOCAL_MACHINE\\K]\n"
                            "[HKEY_LOCAL_MACHINE\\K]\n"
                            "\"new\"=\"2\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  EXPECT_THAT(ValueNames(parsed.store, "K"), ElementsAre("new"));
}

TEST(RegistryStoreTest, ValueDeletion) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\K]\n"
                            "@=\"default\"\n"
                            "\"keep\"=\"1\"\n"
                            "\"gone\"=\"2\"\n"
                            "\"GONE\" = -  ; spaces and a comment\n"
                            "@=-\n"
                            "\"never\"=-\n");
  // The last line deletes a value that was never set; that is no fault and changes nothing. The
  // deletion of "GONE" finds "gone" in spite of its case, and the spaces around '=' and '-' are
  // allowed.
  ASSERT_EQ(parsed.fault.text, "");
  EXPECT_THAT(ValueNames(parsed.store, "K"), ElementsAre("keep"));
  EXPECT_EQ(Query(parsed.store, "K", "gone").status,
            LONG(ERROR_FILE_NOT_FOUND));
  // A null name asks for the default value, which the line @=- removed.
  EXPECT_EQ(Query(parsed.store, "K", nullptr).status,
            LONG(ERROR_FILE_NOT_FOUND));
}

// The lines @= and ""= name the same value. The second sets it again, so it keeps its place after
// x and the list has two names, not three.
TEST(RegistryStoreTest, DefaultValueIsTheEmptyName) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\K]\n"
                            "\"x\"=\"1\"\n"
                            "@=\"first\"\n"
                            "\"\"=\"second\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  EXPECT_EQ(Query(parsed.store, "K", nullptr).data, Text("second"));
  EXPECT_EQ(Query(parsed.store, "K", "").data, Text("second"));
  EXPECT_THAT(ValueNames(parsed.store, "K"), ElementsAre("x", ""));
}

TEST(RegistryStoreTest, StringEscapesAndQuotedSpecialCharacters) {
  Parsed parsed =
      ParseText(std::string(kHeader) +
                "[HKEY_LOCAL_MACHINE\\K]\n"
                "\"path\"=\"C:\\\\Banks\\\\\\\"new\\\".bnk\"\n"
                "\"a\\\"b\\\\c\"=\"name escapes\"\n"
                "\"semi;colon\"=\"a;b ; not a comment\" ; a comment\n"
                "\"eq=ual\"=\"[not a key]\"\n"
                "\"empty\"=\"\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  EXPECT_EQ(Query(parsed.store, "K", "path").data,
            Text("C:\\Banks\\\"new\".bnk"));
  EXPECT_EQ(Query(parsed.store, "K", "a\"b\\c").data, Text("name escapes"));
  // A ';' between the quotes is part of the text, while the one after the closing quote starts a
  // comment. The '=' and '[' in the next case are plain characters for the same reason.
  EXPECT_EQ(Query(parsed.store, "K", "semi;colon").data,
            Text("a;b ; not a comment"));
  EXPECT_EQ(Query(parsed.store, "K", "eq=ual").data, Text("[not a key]"));
  EXPECT_EQ(Query(parsed.store, "K", "empty").data, Text(""));
}

// The word dword is taken in either case. A number with fewer than eight digits is read as if
// zeros stood in front: dword:1 is 00000001.
TEST(RegistryStoreTest, DwordValues) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\K]\n"
                            "\"a\"=dword:0000002a\n"
                            "\"b\"=DWORD:FFFFFFFE\n"
                            "\"c\"=dword:1 ; fewer digits\n"
                            "\"d\"=dword:12345678\n");
  ASSERT_EQ(parsed.fault.text, "");
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"a", {0x2A, 0, 0, 0}},
      {"b", {0xFE, 0xFF, 0xFF, 0xFF}},
      {"c", {1, 0, 0, 0}},
      {"d", {0x78, 0x56, 0x34, 0x12}},
  };
  // The bytes come back low byte first: 12345678 gives 78 56 34 12, and FFFFFFFE gives FE FF FF
  // FF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueRead read = Query(parsed.store, "K", c.name);
    EXPECT_EQ(read.type, REG_DWORD);
    EXPECT_EQ(read.data, c.bytes);
  }
}

// The first list runs over three lines, one joined with LF and one with CRLF, and its last line
// begins with a tab. The value "after" shows that reading goes on at the right line once the list
// ends.
TEST(RegistryStoreTest, HexListsWithContinuationsAndTypes) {
  Parsed parsed =
      ParseText(std::string(kHeader) +
                "[HKEY_LOCAL_MACHINE\\K]\n"
                "\"bin\"=hex:01,02,\\\n"
                "  03,0a,\\\r\n"
                "\tFF\n"
                "\"after\"=\"still read\"\n"
                "\"empty\"=hex:\n"
                "\"multi\"=hex(7):41,00,00,00,00,00\n"
                "\"expand\"=hex(2):25,00,00,00\n"
                "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n"
                "\"none\"=hex(0):\n"
                "\"spaced\"=hex: 0d , e ; a comment, then no more bytes\n");
  ASSERT_EQ(parsed.fault.text, "");
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"bin", REG_BINARY, {0x01, 0x02, 0x03, 0x0A, 0xFF}},
      {"after", REG_SZ, Text("still read")},
      {"empty", REG_BINARY, {}},
      {"multi", REG_MULTI_SZ, {0x41, 0, 0, 0, 0, 0}},
      {"expand", REG_EXPAND_SZ, {0x25, 0, 0, 0}},
      {"qword", 0xB, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"none", REG_NONE, {}},
      {"spaced", REG_BINARY, {0x0D, 0x0E}},
  };
  // The number in parentheses is itself hexadecimal, so hex(b) has type 0xB. A list may be empty,
  // giving a value with no bytes, which is still found with ERROR_SUCCESS. In "spaced" the single
  // digit e is the byte 0E, and the comment ends the list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueRead read = Query(parsed.store, "K", c.name);
    EXPECT_EQ(read.status, LONG(ERROR_SUCCESS));
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.data, c.bytes);
  }
  EXPECT_THAT(ValueNames(parsed.store, "K"),
              ElementsAre("bin", "after", "empty", "multi", "expand", "qword",
                          "none", "spaced"));
}

// The stored text carries its NUL, so 258 characters need 259 bytes and 259 need 260. Even the
// empty text needs one byte, which is why a buffer of size 0 gives ERROR_MORE_DATA.
TEST(RegistryStoreTest, DataFitsOnlyWithItsNul) {
  struct Case {
    std::size_t length;
    DWORD bufferSize;
    LONG status;
  } cases[] = {
      {258, 259, ERROR_SUCCESS}, {259, 259, ERROR_MORE_DATA},
      {259, 260, ERROR_SUCCESS}, {0, 1, ERROR_SUCCESS},
      {0, 0, ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.length << " characters, " << c.bufferSize << " bytes");
    std::string text(c.length, 'p');
    Parsed parsed = ParseText(std::string(kHeader) +
                              "[HKEY_LOCAL_MACHINE\\K]\n\"Sound\"=\"" + text +
                              "\"\n");
    HKEY key = Open(parsed.store, "K");
    ASSERT_NE(key, 0u);
    // One byte more than the call is told of, filled with 0xAA to show a write past the end. It
    // also keeps buffer.data() from being null when bufferSize is 0; a null pointer would turn the
    // call into a question for the size, which succeeds.
    std::vector<BYTE> buffer(c.bufferSize + 1, 0xAA);
    DWORD size = c.bufferSize;
    DWORD type = 0;
    EXPECT_EQ(parsed.store.RegQueryValueExA(key, "Sound", &type, buffer.data(),
                                            &size),
              c.status);
    // Checked for the failing cases too, since the type is set before the size is tested.
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, c.length + 1);  // the size used, or the size needed
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.length), text);
      EXPECT_EQ(buffer[c.length], 0);
    } else {
      // A buffer that is too small must be left wholly as it was, with no part of the text copied.
      EXPECT_EQ(buffer, std::vector<BYTE>(c.bufferSize + 1, 0xAA))
          << "nothing written";
    }
    EXPECT_EQ(buffer[c.bufferSize], 0xAA) << "no byte past the buffer";
  }
}

// The same limits for names, with other rules for the size: on success it leaves out the NUL, and
// on ERROR_MORE_DATA it is not changed to the size needed.
TEST(RegistryStoreTest, ValueNameFitsOnlyWithItsNul) {
  struct Case {
    std::size_t length;
    DWORD bufferSize;
    LONG status;
  } cases[] = {
      {258, 259, ERROR_SUCCESS}, {259, 259, ERROR_MORE_DATA},
      {1, 2, ERROR_SUCCESS},     {1, 1, ERROR_MORE_DATA},
      {1, 0, ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.length << " characters, " << c.bufferSize << " bytes");
    std::string name(c.length, 'n');
    Parsed parsed = ParseText(std::string(kHeader) +
                              "[HKEY_LOCAL_MACHINE\\K]\n\"" + name +
                              "\"=\"\"\n");
    HKEY key = Open(parsed.store, "K");
    ASSERT_NE(key, 0u);
    // The extra byte is a guard, as in the test above, and lets a size of 0 be passed with a
    // pointer that is not null.
    std::vector<char> buffer(c.bufferSize + 1, 'x');
    DWORD size = c.bufferSize;
    EXPECT_EQ(parsed.store.RegEnumValueA(key, 0, buffer.data(), &size),
              c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(size, c.length);
      // Built from the bare pointer, so it reads up to the NUL and would come out wrong if that
      // were missing.
      EXPECT_EQ(std::string(buffer.data()), name);
    } else {
      EXPECT_EQ(size, c.bufferSize) << "size left as it was";
      // A caller that ignores the failure reads an empty name.
      if (c.bufferSize > 0) {
        EXPECT_EQ(buffer[0], '\0');
      }
    }
    // When bufferSize is 0 the guard is buffer[0], so this also shows that no NUL is written where
    // there is no room for one.
    EXPECT_EQ(buffer[c.bufferSize], 'x') << "no byte past the buffer";
  }
}

TEST(RegistryStoreTest, MissingKeysAndValues) {
  Parsed parsed = ParseText(std::string(kHeader) + kLoaderConfiguration);
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Bank").status,
            LONG(ERROR_FILE_NOT_FOUND));
  // Starts at 7 so that the 0 at the end can only come from the failed call, which clears the
  // handle before it looks up the path.
  HKEY key = 7;
  EXPECT_EQ(parsed.store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korel", 0,
                                       KEY_READ, &key),
            LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, 0u);
}

TEST(RegistryStoreTest, QueryForSizeAndTypeOnly) {
  Parsed parsed = ParseText(std::string(kHeader) + kLoaderConfiguration);
  HKEY key = Open(parsed.store, "SOFTWARE\\Zorvex");
  ASSERT_NE(key, 0u);
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(parsed.store.RegQueryValueExA(key, "Sound", &type, nullptr, &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  // The 17 characters of "/path/to/demo.bnk" and the NUL. The size went in as 0, which does no
  // harm here: without a data pointer it is not read as a limit.
  EXPECT_EQ(size, 18u);
  // With all three pointers null the call still tells whether the value exists.
  EXPECT_EQ(parsed.store.RegQueryValueExA(key, "Sound", nullptr, nullptr,
                                          nullptr),
            LONG(ERROR_SUCCESS));
  BYTE data[32];
  // A buffer without a size is refused before the value is looked up, because nothing says how
  // much may be written.
  EXPECT_EQ(parsed.store.RegQueryValueExA(key, "Sound", nullptr, data, nullptr),
            LONG(ERROR_INVALID_PARAMETER));
}

TEST(RegistryStoreTest, HandlesAndAccess) {
  Parsed parsed = ParseText(std::string(kHeader) + kLoaderConfiguration);
  RegistryStore& store = parsed.store;
  char name[16];
  DWORD size = sizeof name;
  BYTE data[16];
  DWORD dataSize = sizeof data;
  HKEY key = 0;
  // Zero belongs to no key, and the two others lie far past the end of this small list. All four
  // calls must refuse them before indexing it.
  for (HKEY bad : {HKEY(0), HKEY(100000), HKEY(0x80000001u)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(store.RegOpenKeyExA(bad, "SOFTWARE", 0, KEY_READ, &key),
              LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(store.RegEnumValueA(bad, 0, name, &size),
              LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(store.RegQueryValueExA(bad, "Sound", nullptr, data, &dataSize),
              LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(store.RegCloseKey(bad), LONG(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ,
                                nullptr),
            LONG(ERROR_INVALID_PARAMETER));
  // The store is read-only: asking to write is refused.
  EXPECT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0,
                                0xF003Fu /* all access */, &key),
            LONG(ERROR_ACCESS_DENIED));
  // Less than KEY_READ is allowed: the test is whether a bit outside the readable ones is set, not
  // whether all of KEY_READ is asked for.
  EXPECT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0,
                                0x0001u /* query value */, &key),
            LONG(ERROR_SUCCESS));
  // A null or empty subkey opens the key itself; a relative path goes below it.
  HKEY software = key;
  HKEY same = 0;
  EXPECT_EQ(store.RegOpenKeyExA(software, nullptr, 0, KEY_READ, &same),
            LONG(ERROR_SUCCESS));
  // A handle depends on the key alone, so opening the key through itself gives the number it
  // started from.
  EXPECT_EQ(same, software);
  EXPECT_EQ(store.RegOpenKeyExA(software, "", 0, KEY_READ, &same),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(same, software);
  HKEY zorvex = 0;
  EXPECT_EQ(store.RegOpenKeyExA(software, "zorvex\\", 0, KEY_READ, &zorvex),
            LONG(ERROR_SUCCESS));
  // The relative path in lower case with a trailing '\' must reach the key that the full path
  // reaches.
  EXPECT_EQ(zorvex, Open(store, "SOFTWARE\\Zorvex"));
  // The path starts at the open key, so this looks for a SOFTWARE below SOFTWARE, and there is
  // none.
  EXPECT_EQ(store.RegOpenKeyExA(software, "SOFTWARE\\Zorvex", 0, KEY_READ,
                                &zorvex),
            LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(store.RegCloseKey(HKEY_LOCAL_MACHINE), LONG(ERROR_SUCCESS));
  EXPECT_EQ(store.RegEnumValueA(software, 0, nullptr, &size),
            LONG(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(store.RegEnumValueA(software, 0, name, nullptr),
            LONG(ERROR_INVALID_PARAMETER));
}

// Two roots hold the same path and the same value name with different data, so a lookup that mixed
// the roots up would return the wrong text.
TEST(RegistryStoreTest, OtherRootsAreKeptApart) {
  Parsed parsed = ParseText(std::string(kHeader) +
                            "[HKEY_CURRENT_USER\\SOFTWARE\\Zorvex]\n"
                            "\"Sound\"=\"user bank\"\n"
                            "[HKEY_CLASSES_ROOT\\.bnk]\n"
                            "[HKEY_USERS\\S-1]\n"
                            "[HKEY_CURRENT_CONFIG\\System]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"
                            "\"Sound\"=\"machine bank\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  EXPECT_EQ(Query(parsed.store, "SOFTWARE\\Zorvex", "Sound").data,
            Text("machine bank"));
  // The key .bnk lies below HKEY_CLASSES_ROOT and cannot be opened from HKEY_LOCAL_MACHINE.
  EXPECT_EQ(Open(parsed.store, ".bnk"), 0u);
  // FindKey takes the root by name, so it reaches the key that has no usable handle.
  const RegistryStore::Key* user =
      parsed.store.FindKey("HKEY_CURRENT_USER", "Software\\Zorvex");
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(parsed.store.ValuesOf(*user).size(), 1u);
  EXPECT_EQ(parsed.store.ValuesOf(*user)[0].data, Text("user bank"));
  // No handle, guessed or not, reaches a key of another root.
  for (HKEY handle = 1; handle < 64; ++handle) {
    BYTE data[64];
    DWORD size = sizeof data;
    // The file makes about a dozen keys, so handles 1 to 63 run past the end of the list. The
    // position of the user's key is among them, and there the call has to fail because of the
    // key's root.
    if (parsed.store.RegQueryValueExA(handle, "Sound", nullptr, data, &size) ==
        ERROR_SUCCESS) {
      EXPECT_EQ(std::vector<BYTE>(data, data + size), Text("machine bank"));
    }
  }
}

// A key path thousands of levels deep: every level exists, the spelling of
// the first appearance holds at every depth, a deletion halfway down cuts
// off exactly the levels below it, and keys open relative to an open key.
TEST(RegistryStoreTest, DeepKeyPaths) {
  constexpr int kLevels = 20000;
  // pathTo(3, false) gives l0\l1\l2, and with true L0\L1\L2. The numbers make every level's name
  // different, so a lookup that arrives at the wrong depth finds nothing.
  auto pathTo = [](int levels, bool upper) {
    std::string path;
    for (int i = 0; i < levels; ++i) {
      if (i > 0) path += '\\';
      path += upper ? "L" : "l";
      path += std::to_string(i);
    }
    return path;
  };
  const std::string deep = pathTo(kLevels, false);
  // The lower-case path comes first and fixes the spelling. The two later sections use upper case
  // and must walk the same 20000 keys; Extra alone is new and keeps its capital.
  Parsed parsed = ParseText(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\" +
                            deep +
                            "]\n"
                            "\"bottom\"=\"1\"\n"
                            "[HKEY_LOCAL_MACHINE\\" +
                            pathTo(kLevels, true) +
                            "\\Extra]\n"
                            "\"extra\"=\"2\"\n"
                            "[HKEY_LOCAL_MACHINE\\" +
                            pathTo(kLevels / 2, true) +
                            "]\n"
                            "\"middle\"=\"3\"\n");
  ASSERT_EQ(parsed.fault.text, "");
  const RegistryStore::Key* bottom =
      parsed.store.FindKey("HKEY_LOCAL_MACHINE", pathTo(kLevels, true));
  ASSERT_NE(bottom, nullptr);
  // Asked for in upper case, the path must come back in lower case at all its levels.
  EXPECT_EQ(parsed.store.PathOf(*bottom), deep);
  const RegistryStore::Key* extra =
      parsed.store.FindKey("HKEY_LOCAL_MACHINE", deep + "\\extra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(parsed.store.PathOf(*extra), deep + "\\Extra");
  // Both ends and the middle: the first two levels, level 10000 and the last but one.
  for (int levels : {1, 2, kLevels / 2, kLevels - 1}) {
    SCOPED_TRACE(levels);
    const RegistryStore::Key* key =
        parsed.store.FindKey("HKEY_LOCAL_MACHINE", pathTo(levels, true));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(parsed.store.PathOf(*key), pathTo(levels, false));
  }
  EXPECT_EQ(Query(parsed.store, deep.c_str(), "BOTTOM").data, Text("1"));
  EXPECT_EQ(
      Query(parsed.store, pathTo(kLevels / 2, false).c_str(), "middle").data,
      Text("3"));
  // The name l0 exists at the top alone; below the deepest key there is nothing of that name.
  EXPECT_EQ(parsed.store.FindKey("HKEY_LOCAL_MACHINE", deep + "\\l0"), nullptr);

  // Relative to an open key halfway down.
  HKEY middle = Open(parsed.store, pathTo(kLevels / 2, false).c_str());
  ASSERT_NE(middle, 0u);
  // pathTo(10000) ends at l9999, so the rest runs from l10000 to l19999 and, opened from the
  // middle, leads to the deepest key.
  std::string rest;
  for (int i = kLevels / 2; i < kLevels; ++i) {
    if (!rest.empty()) rest += '\\';
    rest += 'l';
    rest += std::to_string(i);
  }
  HKEY below = 0;
  ASSERT_EQ(parsed.store.RegOpenKeyExA(middle, rest.c_str(), 0, KEY_READ,
                                       &below),
            LONG(ERROR_SUCCESS));
  char name[16];
  DWORD size = sizeof name;
  ASSERT_EQ(parsed.store.RegEnumValueA(below, 0, name, &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name, size), "bottom");

  // Deleting a level halfway down removes it and everything below it.
  Parsed cut = ParseText(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\" + deep +
                         "]\n[-HKEY_LOCAL_MACHINE\\" +
                         pathTo(kLevels / 2 + 1, false) + "]\n");
  ASSERT_EQ(cut.fault.text, "");
  EXPECT_NE(Open(cut.store, pathTo(kLevels / 2, false).c_str()), 0u);
  EXPECT_EQ(Open(cut.store, pathTo(kLevels / 2 + 1, false).c_str()), 0u);
  EXPECT_EQ(Open(cut.store, deep.c_str()), 0u);
}

// Sets, deletions and sets again of values and keys, in a seeded order over
// a few names, so that the store's indexes see the same names erased and
// inserted again thousands of times among colliding neighbours: the store
// ends as a plain model of the file's rules says (a value keeps its first
// place; deleted and set again, it goes to the end; a deleted key takes the
// keys below it, and named again it starts empty).
TEST(RegistryStoreTest, SetsAndDeletionsOfValuesAndKeysAgainAndAgain) {
  struct ModelKey {
    // Names and data in the order in which the store should list them.
    std::vector<std::pair<std::string, std::string>> values;  // in order
  };
  std::map<std::string, ModelKey> model;  // by path, as spelled here
  // The standard fixes the numbers this generator gives for a seed, so a failure comes up again in
  // each run.
  std::mt19937 random(4242);
  // Keys with and without others below them, and one path of three levels whose upper two are made
  // along with it.
  const std::vector<std::string> keys = {"A", "A\\x", "A\\y", "B", "B\\x",
                                         "C\\deep\\er"};
  std::string text = std::string(kHeader);
  std::string open;
  auto section = [&](const std::string& path) {
    text += "[HKEY_LOCAL_MACHINE\\" + path + "]\n";
    // Takes the path up to each '\' in turn and last the whole: "C\deep\er" gives "C", "C\deep"
    // and "C\deep\er". The map's [] adds what is missing and leaves a key that exists with its
    // values.
    for (std::size_t at = 0;; at = path.find('\\', at) + 1) {
      const std::size_t end = path.find('\\', at);
      model[path.substr(0, end)];  // every key above comes into being
      if (end == std::string::npos) break;
    }
    open = path;
  };
  for (int op = 0; op < 20000; ++op) {
    // Of 16 equal chances, one opens a section, one deletes a key, seven set a value and seven
    // delete one. Sets and deletions thus balance, and a key goes on gaining and losing its few
    // names.
    const int kind = static_cast<int>(random() % 16);
    const std::string key = keys[random() % keys.size()];
    const std::string name = std::string(1, 'v').append(std::to_string(random() % 6));
    // A value line needs an open key, so a section is written first whatever was drawn, at the
    // start and after each key deletion.
    if (open.empty() || kind == 0) {
      section(key);
    } else if (kind == 1) {
      text += "[-HKEY_LOCAL_MACHINE\\" + key + "]\n";
      for (auto k = model.begin(); k != model.end();) {
        // Matches the key itself or its name followed by '\'. Deleting "A" takes "A\x" and "A\y";
        // the '\' keeps a name that only starts with the same letters from matching.
        const bool below = k->first == key || k->first.rfind(key + "\\", 0) == 0;
        k = below ? model.erase(k) : std::next(k);
      }
      // Value lines right after a deletion line are a fault, so the next step has to open a
      // section.
      open.clear();
    } else if (kind < 9) {
      // The number of the step serves as data. No two steps write the same text, so data left over
      // from an earlier set would show.
      const std::string data = std::to_string(op);
      text += "\"" + name + "\"=\"" + data + "\"\n";
      auto& values = model[open].values;
      auto found = std::find_if(values.begin(), values.end(),
                                [&](const auto& v) { return v.first == name; });
      // A name already there keeps its place and changes its data; a name that is absent, even if
      // it was deleted before, goes to the end.
      if (found != values.end()) {
        found->second = data;
      } else {
        values.emplace_back(name, data);
      }
    } else {
      text += "\"" + name + "\"=-\n";
      auto& values = model[open].values;
      // Deleting a name that is not there does nothing, in the model as in the store.
      std::erase_if(values, [&](const auto& v) { return v.first == name; });
    }
  }
  Parsed parsed = ParseText(text);
  ASSERT_EQ(parsed.fault.text, "");
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto found = model.find(key);
    // A key deleted and not named again must be absent from both, and one that is present must be
    // in both.
    ASSERT_EQ(Open(parsed.store, key.c_str()) != 0, found != model.end());
    if (found == model.end()) continue;
    std::vector<std::string> names;
    for (const auto& [name, data] : found->second.values) {
      names.push_back(name);
      EXPECT_EQ(Query(parsed.store, key.c_str(), name.c_str()).data, Text(data));
    }
    // Compares the whole list, so a wrong order, a missing name and one too many all show.
    EXPECT_EQ(ValueNames(parsed.store, key.c_str()), names);
  }
}

// Tens of thousands of values in one key: set, set again under another
// case, deleted and set anew, all keeping the order of first appearance.
TEST(RegistryStoreTest, ManyValuesInOneKey) {
  constexpr int kValues = 40000;
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n";
  // Written as one decimal digit, which reads the same in the hexadecimal number of a dword.
  for (int i = 0; i < kValues; ++i) {
    text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) +
            "\n";
  }
  // Deletes v0, v3, v6 and so on. The names are in upper case here, so each must be found without
  // regard to case.
  for (int i = 0; i < kValues; i += 3) {
    text += "\"V" + std::to_string(i) + "\"=-\n";  // every third deleted
  }
  // Sets v1, v4, v7 and so on again as text. With v2, v5, v8 left alone, each third of the names
  // has a history of its own.
  for (int i = 1; i < kValues; i += 3) {
    text += "\"V" + std::to_string(i) + "\"=\"again\"\n";  // keeps its place
  }
  text += "\"v0\"=\"back\"\n";  // deleted and set again: at the end
  Parsed parsed = ParseText(text);
  ASSERT_EQ(parsed.fault.text, "");

  std::vector<std::string> expected;
  for (int i = 0; i < kValues; ++i) {
    // Multiples of 3 were deleted. The others stand in their first order with their small v,
    // although a third of the file's lines spelled it V.
    if (i % 3 != 0) expected.push_back(std::string(1, 'v').append(std::to_string(i)));
  }
  expected.push_back("v0");
  std::vector<std::string> names;
  HKEY key = Open(parsed.store, "K");
  ASSERT_NE(key, 0u);
  for (DWORD index = 0;; ++index) {
    char name[16];
    DWORD size = sizeof name;
    LONG status = parsed.store.RegEnumValueA(key, index, name, &size);
    // The end must come from the index passing the last value. The longest name, v39999, fits in
    // 16 bytes, so ERROR_MORE_DATA would be an error here.
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(status, LONG(ERROR_NO_MORE_ITEMS));
      break;
    }
    names.emplace_back(name, size);
  }
  EXPECT_EQ(names, expected);
  // One name from each third: v1 set again, v2 untouched, v3 deleted. Then v0, which was deleted
  // and came back.
  EXPECT_EQ(Query(parsed.store, "K", "v1").data, Text("again"));
  EXPECT_EQ(Query(parsed.store, "K", "v2").data,
            (std::vector<BYTE>{2, 0, 0, 0}));
  EXPECT_EQ(Query(parsed.store, "K", "v3").status, LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Query(parsed.store, "K", "V0").data, Text("back"));
}

// Names the ordered indexes must tell apart or take as one: equal but for
// ASCII case, prefixes of each other, the bytes between 'Z' and 'a' that
// folding must not move, bytes above 0x7F, and hundreds of names sharing a
// long prefix. Every one is found, in its place, under any case.
TEST(RegistryStoreTest, NamesThatSortCloseTogetherAreEachFoundOnce) {
  // A fold that simply set the bit 0x20 would turn '_' (0x5F) into 0x7F and take "a_" and "a\x7F"
  // for one name. It would also join C3 89 with C3 A9. The names "a", "ab" and "aB_" are each the
  // start of the next once folded.
  std::vector<std::string> names = {"a",  "ab", "aB_", "a[", "a_",  "a`",
                                    "a\x7F", "a\xC3\xA9", "a\xC3\x89", "",
                                    "Z",  "z_"};
  const std::string shared(100, 'q');
  // The names differ only after 100 equal characters, so a comparison that stopped early would
  // merge them. They have at most 103 characters and fit the buffer of 128 below.
  for (int i = 0; i < 300; ++i) names.push_back(shared + std::to_string(i));
  // Changes the letters a to z and nothing else, so the result must be the same name to the store.
  auto upper = [](std::string name) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
  };
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n";
  std::string keys;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += "\"" + names[i] + "\"=dword:" + std::to_string(i % 10) + "\n";
    // Set again in upper case: the same value, its place and spelling kept.
    text += "\"" + upper(names[i]) + "\"=\"" + std::to_string(i) + "\"\n";
    // The empty name is allowed for a value but not for a key, so it gets no section line.
    if (!names[i].empty()) keys += "[HKEY_LOCAL_MACHINE\\K\\" + names[i] + "]\n";
  }
  // The sections come after all the values: a section line in between would end K's section, and
  // the next value would go to another key.
  Parsed parsed = ParseText(text + keys);
  ASSERT_EQ(parsed.fault.text, "");
  HKEY k = Open(parsed.store, "K");
  ASSERT_NE(k, 0u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    char name[128];
    DWORD size = sizeof name;
    ASSERT_EQ(parsed.store.RegEnumValueA(k, DWORD(i), name, &size),
              LONG(ERROR_SUCCESS));
    // Index i must give the i-th name of the file in its first spelling, though the names would
    // sort in another order.
    EXPECT_EQ(std::string(name, size), names[i]) << i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    // The text of the second line has replaced the dword of the first, which shows that both lines
    // reached one value.
    EXPECT_EQ(Query(parsed.store, "K", upper(names[i]).c_str()).data,
              Text(std::to_string(i)));
    if (names[i].empty()) continue;
    const RegistryStore::Key* key =
        parsed.store.FindKey("HKEY_LOCAL_MACHINE", "k\\" + upper(names[i]));
    ASSERT_NE(key, nullptr);
    // The key was asked for in upper case and gives back the spelling of its section line.
    EXPECT_EQ(parsed.store.NameOf(*key), names[i]);
  }
  // "a\xC3\xA9" and "a\xC3\x89" are two names: only ASCII letters fold.
  EXPECT_NE(parsed.store.FindKey("HKEY_LOCAL_MACHINE", "K\\a\xC3\xA9"),
            parsed.store.FindKey("HKEY_LOCAL_MACHINE", "K\\a\xC3\x89"));
}

// A store made without a file still has HKEY_LOCAL_MACHINE, so opening it succeeds and listing its
// values ends at once.
TEST(RegistryStoreTest, EmptyStoreHasOnlyTheRoot) {
  RegistryStore store;
  EXPECT_TRUE(store.IsEmpty());
  HKEY key = 0;
  EXPECT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key),
            LONG(ERROR_SUCCESS));
  char name[8];
  DWORD size = sizeof name;
  EXPECT_EQ(store.RegEnumValueA(key, 0, name, &size),
            LONG(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(Open(store, "SOFTWARE"), 0u);

  Parsed headerOnly = ParseText("REGEDIT4\n");
  // A header with nothing after it is a valid file. An empty store alone therefore does not show a
  // fault; fault.text has to be looked at.
  EXPECT_EQ(headerOnly.fault.text, "");
  EXPECT_TRUE(headerOnly.store.IsEmpty());
  Parsed withKey = ParseText("REGEDIT4\n[HKEY_CURRENT_USER\\X]\n");
  // A key without values counts, even below a root that the Registry calls do not reach.
  EXPECT_FALSE(withKey.store.IsEmpty());
}

// One bad file: a name for the trace, its bytes, the line the fault must name, and a part of the
// message that must appear.
struct MalformedCase {
  const char* name;
  std::string bytes;
  int line;
  const char* fault;
};

// Every case starts with a good key and value so that an empty result shows
// the whole file was refused, not merely the faulty line.
const std::string kGoodStart =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
    "\"Sound\"=\"ROM\"\r\n";  // lines 1 to 4

std::vector<MalformedCase> MalformedCases() {
  // In a list that goes on over several lines, a bad byte is reported at the line where it stands,
  // so the third line of the list gives 7. The UTF-16 cases count lines of text and not bytes, so
  // their numbers match what an editor shows.
  return {
      {"older header",
       "Windows Registry Editor Version 4.00\r\n" + kGoodStart.substr(38), 1,
       "not a registry file"},
      {"lower-case header", "regedit4\n[HKEY_LOCAL_MACHINE\\A]\n", 1,
       "not a registry file"},
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\"\n", 1,
       "not a registry file"},
      {"empty file", "", 1, "not a registry file"},
      {"section not closed",
       kGoodStart + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\r\n", 5,
       "not closed by ']'"},
      {"section with text after it",
       kGoodStart + "[HKEY_LOCAL_MACHINE\\Other] ; note\n", 5,
       "not closed by ']'"},
      {"empty section", kGoodStart + "[]\n", 5, "without a root key"},
      {"section without root", kGoodStart + "[\\SOFTWARE\\Zorvex]\n", 5,
       "without a root key"},
      {"short root name", kGoodStart + "[HKLM\\SOFTWARE\\Zorvex]\n", 5,
       "unknown root key"},
      {"empty name in path", kGoodStart + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 5,
       "empty key name"},
      {"two trailing backslashes", kGoodStart + "[HKEY_LOCAL_MACHINE\\A\\\\]\n",
       5, "empty key name"},
      {"root deleted", kGoodStart + "[-HKEY_LOCAL_MACHINE]\n", 5,
       "root key cannot be deleted"},
      {"value before any key",
       "REGEDIT4\n\n\"Sound\"=\"ROM\"\n[HKEY_LOCAL_MACHINE\\A]\n", 3,
       "outside of any key"},
      {"value under a deleted key",
       kGoodStart + "[-HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n", 6,
       "under a deleted key"},
      {"unterminated string", kGoodStart + "\"Bank\"=\"/banks/a.bnk\n", 5,
       "unterminated string"},
      {"string ends in an escape", kGoodStart + "\"Bank\"=\"C:\\\\dir\\\"\n", 5,
       "unterminated string"},
      {"unterminated name", kGoodStart + "\"Bank=\"x\"\n", 5, "expected '='"},
      {"unknown escape", kGoodStart + "\"Bank\"=\"C:\\Banks\"\n", 5,
       "unknown escape \"\\B\""},
      {"unquoted name", kGoodStart + "Bank=\"x\"\n", 5,
       "expected a value name"},
      {"missing equals", kGoodStart + "\"Bank\" \"x\"\n", 5, "expected '='"},
      {"unknown type", kGoodStart + "\"Bank\"=qword:1\n", 5,
       "unknown value type"},
      {"unquoted text", kGoodStart + "\"Bank\"=/banks/a.bnk\n", 5,
       "unknown value type"},
      {"nothing after equals", kGoodStart + "\"Bank\"=\n", 5,
       "unknown value type"},
      {"text after a string", kGoodStart + "\"Bank\"=\"a\" b\n", 5,
       "unexpected text after the value"},
      {"text after a deletion", kGoodStart + "\"Bank\"=-1\n", 5,
       "unexpected text after the value"},
      {"dword with a bad digit", kGoodStart + "\"n\"=dword:0000000G\n", 5,
       "bad dword"},
      {"dword too long", kGoodStart + "\"n\"=dword:123456789\n", 5,
       "bad dword"},
      {"dword empty", kGoodStart + "\"n\"=dword:\n", 5, "bad dword"},
      {"dword with a sign", kGoodStart + "\"n\"=dword:-1\n", 5, "bad dword"},
      {"bad hex byte", kGoodStart + "\"h\"=hex:01,0G\n", 5, "bad hex byte"},
      {"hex byte too long", kGoodStart + "\"h\"=hex:012\n", 5, "bad hex byte"},
      {"bytes without commas", kGoodStart + "\"h\"=hex:01 02\n", 5,
       "bad hex byte"},
      {"missing hex byte", kGoodStart + "\"h\"=hex:01,,02\n", 5,
       "missing hex byte"},
      {"bad hex in a continuation",
       kGoodStart + "\"h\"=hex:01,\\\n  02,\\\n  zz\n", 7, "bad hex byte"},
      {"hex goes on past the end", kGoodStart + "\"h\"=hex:01,02,\\\n", 5,
       "past the end of the file"},
      {"bad hex type", kGoodStart + "\"h\"=hex(zz):00\n", 5,
       "bad hex value type"},
      {"hex type unclosed", kGoodStart + "\"h\"=hex(2:00\n", 5,
       "bad hex value type"},
      {"hex type empty", kGoodStart + "\"h\"=hex():00\n", 5,
       "bad hex value type"},
      {"NUL in UTF-8 text",
       kGoodStart + "\"a\"=\"b" + std::string(1, '\0') + "c\"\n", 5,
       "NUL character"},
      {"UTF-16 without its mark", Utf16File(u"REGEDIT4\r\n").substr(2), 1,
       "NUL character"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0R\0E", 6), 1, "big-endian"},
      {"UTF-16 cut in a character",
       Utf16File(u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]") + "x", 3,
       "middle of a character"},
      {"UTF-16 unpaired surrogate",
       Utf16File(u"REGEDIT4\r\n\r\n\"a\"=\"") + std::string("\x00\xD8"
                                                            "A\0",
                                                            4),
       3, "unpaired UTF-16 surrogate"},
      // UTF-8 that is not well formed, in a value on line 5.
      {"UTF-8 stray continuation byte", kGoodStart + "\"a\"=\"\x80\"\n", 5,
       "invalid UTF-8 (byte 0x80)"},
      {"UTF-8 sequence cut short", kGoodStart + "\"a\"=\"\xC3\"\n", 5,
       "invalid UTF-8 (byte 0xC3)"},
      {"UTF-8 sequence cut by the file's end", kGoodStart + "\xE2\x82", 5,
       "invalid UTF-8 (byte 0xE2)"},
      {"UTF-8 overlong slash", kGoodStart + "[HKEY_LOCAL_MACHINE\\\xC0\xAF]\n",
       5, "invalid UTF-8 (byte 0xC0)"},
      {"UTF-8 overlong three bytes", kGoodStart + "\"\xE0\x80\xAF\"=\"\"\n", 5,
       "invalid UTF-8 (byte 0xE0)"},
      {"UTF-8 surrogate", kGoodStart + "\"a\"=\"\xED\xA0\x80\"\n", 5,
       "invalid UTF-8 (byte 0xED)"},
      {"UTF-8 above U+10FFFF", kGoodStart + "\"a\"=\"\xF4\x90\x80\x80\"\n", 5,
       "invalid UTF-8 (byte 0xF4)"},
      {"UTF-8 byte 0xFF", kGoodStart + "; \xFF\n", 5, "invalid UTF-8 (byte 0xFF)"},
      {"Latin-1 text", kGoodStart + "\r\n\"Sound\"=\"caf\xE9.bnk\"\r\n", 6,
       "save the file as UTF-8, or as UTF-16LE with its byte order mark"},
      {"UTF-16 fault counted in lines",
       Utf16File(u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"a\"=\"b\r\n"),
       4, "unterminated string"},
  };
}

// For the cases built on kGoodStart, the good value at the front must be gone as well: a fault on
// a late line refuses all that was read before it.
TEST(RegistryStoreTest, MalformedFilesGiveAnEmptyStoreAndTheLine) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    Parsed parsed = ParseText(c.bytes);
    EXPECT_EQ(parsed.fault.line, c.line);
    EXPECT_THAT(parsed.fault.text, HasSubstr(c.fault));
    // The text goes into a one-line report, so it must not bring a line feed of its own.
    EXPECT_EQ(parsed.fault.text.find('\n'), std::string::npos);
    EXPECT_TRUE(parsed.store.IsEmpty());
    EXPECT_EQ(Open(parsed.store, "SOFTWARE\\Zorvex"), 0u);
  }
}

TEST(RegistryStoreTest, EveryTruncatedFileIsReadOrRefusedWithALine) {
  // A file cut anywhere, in UTF-8 or in UTF-16, must neither read past its
  // end nor give a half-built store.
  const std::u16string utf16 =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\]\r\n"
      u"\"Na\\\"me\"=\"a\\\\b\\\"\u00E9\U0001D11E\" ; note\r\n"
      u"@=dword:0000001f\r\n"
      u"\"h\"=hex(7):41,00,\\\r\n  00,00\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Old]\r\n";
  // The same text in UTF-8 with its mark. It covers an escaped name, characters of two and four
  // bytes, a comment, the default value, a continued list and a key deletion, so the cuts fall
  // inside each of these.
  const std::string utf8 =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\]\r\n"
      "\"Na\\\"me\"=\"a\\\\b\\\"\xC3\xA9\xF0\x9D\x84\x9E\" ; note\r\n"
      "@=dword:0000001f\r\n"
      "\"h\"=hex(7):41,00,\\\r\n  00,00\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Old]\r\n";
  for (const std::string& whole : {Utf16File(utf16), utf8}) {
    // The whole file has to be good first; otherwise the shorter ones could be refused for a
    // reason unrelated to the cut.
    Parsed full = ParseText(whole);
    ASSERT_EQ(full.fault.text, "");
    ASSERT_EQ(Query(full.store, "SOFTWARE\\Zorvex", "na\"ME").data,
              Text("a\\b\"\xC3\xA9\xF0\x9D\x84\x9E"));
    // Runs from no bytes at all to one short of the whole. In UTF-16 every odd size ends in the
    // middle of a unit.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE(size);
      // A copy of exactly the cut size, so that a read past the cut is a
      // read past the buffer, which the sanitizer build reports.
      std::vector<char> copy(whole.begin(),
                             whole.begin() + std::ptrdiff_t(size));
      Parsed parsed = ParseText(std::string_view(copy.data(), copy.size()));
      // Some cuts leave a valid file, for example right after a complete line, so the absence of a
      // fault is accepted. Where there is one it must name a line, as 0 is kept for faults of the
      // file as a whole.
      if (!parsed.fault.text.empty()) {
        EXPECT_GE(parsed.fault.line, 1);
        EXPECT_TRUE(parsed.store.IsEmpty());
      }
    }
  }
}

// Sends the table through Load, so that the path, the line and the text are seen together as they
// are printed.
TEST(RegistryStoreTest, LoadWritesOneLineNamingFileLineAndFault) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("registry.reg", c.bytes);
    RegistryStore store;
    std::string printed = LoadCapturing(path, &store);
    // A find result of 0 means that the output starts with this text and nothing is printed before
    // it.
    EXPECT_EQ(
        printed.find("kestrun: " + path + ":" + std::to_string(c.line) + ": "),
        0u)
        << printed;
    EXPECT_THAT(printed, HasSubstr(c.fault));
    // One line feed in all, and the next check shows that it stands at the end.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_TRUE(store.IsEmpty());
  }
}

TEST(RegistryStoreTest, LoadExactLine) {
  TempDir dir;
  std::string path =
      dir.Write("registry.reg", kGoodStart + "\r\n\r\n\"Bank\"=\"x\r\n");
  RegistryStore store;
  EXPECT_EQ(LoadCapturing(path, &store),
            "kestrun: " + path + ":7: unterminated string\n");
}

TEST(RegistryStoreTest, LoadOfAGoodFileSaysNothingAndLeavesTheFileAsItWas) {
  TempDir dir;
  std::string bytes = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\r\n"
      u"\"Korel40-0\"=\"\"\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
      u"\"Sound\"=\"ROM\"\r\n");
  std::string path = dir.Write("registry.reg", bytes);
  // Taken after the file is written. Together with the bytes compared at the end, it would also
  // show a rewrite with the same content.
  auto written = std::filesystem::last_write_time(path);
  RegistryStore store;
  EXPECT_EQ(LoadCapturing(path, &store), "");
  EXPECT_EQ(Query(store, "SOFTWARE\\Zorvex", "Sound").data, Text("ROM"));
  EXPECT_THAT(
      ValueNames(
          store,
          "SYSTEM\\CurrentControlSet\\Services\\KOREL40\\Parameters\\Device0\\Devices"),
      ElementsAre("Korel40-0"));
  EXPECT_EQ(ReadAll(path), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
}

// Runs the choice between the two paths with both files present and with one or the other missing.
TEST(RegistryStoreTest, ConfigurationFileChosenByEnvironmentOrDefault) {
  TempDir dir;
  std::string chosen =
      dir.Write("chosen.reg", std::string(kHeader) + kLoaderConfiguration);
  std::string fallback = dir.Write(
      "default.reg",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"ROM\"\n");
  std::string missing = dir.path() + "/missing.reg";
  // Taken from strerror so that the expected line has the wording of the system the test runs on.
  std::string noFile = std::string(": cannot open: ") + std::strerror(ENOENT);
  struct Case {
    // The chosen path is a plain pointer because null (unset) and "" (set but empty) are separate
    // cases. The other pointers look into strings declared above, which outlive the table.
    const char* name;
    const char* chosenPath;
    std::string defaultPath;
    std::string printed;
    std::vector<BYTE> sound;  // empty: the store is empty
  } cases[] = {
      {"chosen file", chosen.c_str(), fallback, "", Text("/path/to/demo.bnk")},
      {"unset", nullptr, fallback, "", Text("ROM")},
      {"set but empty", "", fallback, "", Text("ROM")},
      {"chosen file missing",
       missing.c_str(),
       fallback,
       "kestrun: " + missing + noFile + "\n",
       {}},
      {"default file missing",
       nullptr,
       missing,
       "kestrun: " + missing + noFile +
           " (no configuration; KESTRUN_REGISTRY may name another file)\n",
       {}},
  };
  // A chosen file that is missing gives an empty store and does not fall back to the default,
  // although that file exists. Its line also lacks the hint about KESTRUN_REGISTRY, which belongs
  // to a missing default file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryStore store;
    std::string printed = Capturing([&](std::FILE* errors) {
      store = LoadConfigurationStore(c.chosenPath, c.defaultPath, errors);
    });
    EXPECT_EQ(printed, c.printed);
    // An empty `sound` in the table stands for an empty store, so one field gives both
    // expectations and the query is made only where there is something to find.
    EXPECT_EQ(store.IsEmpty(), c.sound.empty());
    if (!c.sound.empty()) {
      EXPECT_EQ(Query(store, "SOFTWARE\\Zorvex", "Sound").data, c.sound);
    }
  }
}

}  // namespace
}  // namespace kestrun

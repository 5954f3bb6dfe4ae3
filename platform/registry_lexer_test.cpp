#include "platform/registry_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun::registry_text {
namespace {

struct Lexed {
  LineKind kind;
  std::string name;  // as written
  std::string data;  // this line's data
  bool continues;
};

std::vector<Lexed> Lex(std::string_view text) {
  std::vector<Lexed> lines;
  Lexer lexer(text);
  RegistryFault fault;
  for (Line line; lexer.Next(&line, &fault) == Lexer::Result::kLine;) {
    lines.push_back({line.kind, std::string(line.name.In(text)),
                     std::string(line.data.In(text)), line.continues});
  }
  EXPECT_EQ(fault.text, "");
  return lines;
}

// What each line is and where its name and data lie: the spans the parser
// reads and the editor replaces.
TEST(RegistryLexerTest, EachLineItsKindNameAndData) {
  const std::string text =
      "REGEDIT4\r\n"
      "  ; a comment \\\r\n"
      "\t\r\n"
      "[HKEY_LOCAL_MACHINE\\A\\] \r\n"
      "\"C:\\\\x\\\"\" = \"a;b\\\\\" ; was C:\\\r\n"
      "@=dword:2a;c\n"
      "\"h\"=hex(7):01, 02 ,\\\n"
      "\n"
      "\"i\"=hex:01,\\\n"
      "  02 ; \\\n"
      "\"g\" =- \n"
      "[-HKEY_LOCAL_MACHINE\\B]\n"
      "[HKEY_CURRENT_USER\\C]\n"
      "\"last\"=\"x\"";
  const std::vector<Lexed> expected = {
      {LineKind::kHeader, "", "", false},
      {LineKind::kComment, "", "", false},
      {LineKind::kBlank, "", "", false},
      {LineKind::kSection, "HKEY_LOCAL_MACHINE\\A\\", "", false},
      {LineKind::kValue, "C:\\\\x\\\"", "\"a;b\\\\\"", false},
      {LineKind::kValue, "", "dword:2a", false},
      {LineKind::kValue, "h", "hex(7):01, 02 ,\\", true},
      {LineKind::kContinuation, "", "", false},  // a blank line ends the list
      {LineKind::kValue, "i", "hex:01,\\", true},
      {LineKind::kContinuation, "", "02", false},  // the comment's '\' is not
      {LineKind::kValueDeletion, "g", "-", false},
      {LineKind::kKeyDeletion, "HKEY_LOCAL_MACHINE\\B", "", false},
      {LineKind::kSection, "HKEY_CURRENT_USER\\C", "", false},
      {LineKind::kValue, "last", "\"x\"", false},  // no line end
  };
  const std::vector<Lexed> lines = Lex(text);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(lines[i].kind, expected[i].kind);
    EXPECT_EQ(lines[i].name, expected[i].name);
    EXPECT_EQ(lines[i].data, expected[i].data);
    EXPECT_EQ(lines[i].continues, expected[i].continues);
  }
}

// The file's bytes come back exactly from their decoding: UTF-8 with and
// without its mark, UTF-16LE with characters beyond the basic plane.
TEST(RegistryLexerTest, EncodingGivesBackTheBytesDecoded) {
  const std::string files[] = {
      "REGEDIT4\n; caf\xC3\xA9 \xF0\x9F\x8E\xB5\n",
      "\xEF\xBB\xBFREGEDIT4\r\n",
      std::string("\xFF\xFER\0E\0G\0\x3C\xD8\xB5\xDF\xE9\0\n\0", 16),
  };
  for (const std::string& bytes : files) {
    DecodedText decoded;
    RegistryFault fault;
    ASSERT_TRUE(DecodeFile(bytes, &decoded, &fault)) << fault.text;
    EXPECT_EQ(EncodeFile(decoded.text, decoded.encoding), bytes);
  }
}

}  // namespace
}  // namespace kestrun::registry_text

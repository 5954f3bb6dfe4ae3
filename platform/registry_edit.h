// Setting one text value in the text of a registry export file (the format
// platform/registry_store.h reads), the way a careful person edits it by
// hand: every other byte stays as it is. The encoding (UTF-8, with its byte
// order mark if it had one, or UTF-16LE with its mark) and the line ends are
// kept; a new line takes the line end of the file's first line. The lines
// are found by the store's own lexer (platform/registry_lexer.h).
//
// Where the value goes, in this order of preference:
//   1. the last line that sets or deletes the value in a section of the key:
//      everything from after its '=' to the end of its data (hex
//      continuation lines included) is replaced, and a comment after it
//      stays;
//   2. a new line right after the last section header of the key;
//   3. a new section of the key, with the value, at the end of the file.
// Each is taken only when the edited file, read again, gives the old
// configuration with only that value changed (a later deletion of the key,
// for one, would undo an edit earlier in the file); when none does, nothing
// is given and the fault says why.
//
// Failures are values: nullopt with *fault, one sentence.
//
// Thread rules: plain functions of their arguments.
#ifndef KESTRUN_PLATFORM_REGISTRY_EDIT_H_
#define KESTRUN_PLATFORM_REGISTRY_EDIT_H_

#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// The bytes of an export file whose value `valueName` of the key `keyPath`
// below HKEY_LOCAL_MACHINE holds `text` (a REG_SZ). `bytes` must be a file
// the store reads without a fault. A text with a line break or a NUL, or
// that is not UTF-8, cannot be written as a text value and is refused.
std::optional<std::string> SetTextValueInExport(std::string_view bytes,
                                                std::string_view keyPath,
                                                std::string_view valueName,
                                                std::string_view text,
                                                std::string* fault);

// As SetTextValueInExport, and the key keeps no other value: every other
// line setting or deleting a value in its sections goes, so that the value
// is the key's first and only one.
std::optional<std::string> SetOnlyTextValueInExport(std::string_view bytes,
                                                    std::string_view keyPath,
                                                    std::string_view valueName,
                                                    std::string_view text,
                                                    std::string* fault);

// A new export file holding only that value, UTF-8 with LF line ends.
std::string NewExportWithTextValue(std::string_view keyPath,
                                   std::string_view valueName,
                                   std::string_view text);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_REGISTRY_EDIT_H_

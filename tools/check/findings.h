// What a check of a card found: findings (the card is not as its synthesizer
// needs it, or does not hold the bank it was compared with) and notes (facts
// worth knowing that are no fault). Each finding names where it lies: a table
// entry ("table[4]"), a bank slot ("slot 2"), a word of the MIDI mapping
// table ("midi[17]") or of a bank's data, with the card address when there is
// one.
//
// Thread rules: plain records.
#ifndef KESTRUN_TOOLS_CHECK_FINDINGS_H_
#define KESTRUN_TOOLS_CHECK_FINDINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::check {

struct Finding {
  std::string where;                     // "table[4]", "slot 2", "midi[17]"
  std::optional<std::uint32_t> address;  // card word address, when one applies
  std::string message;
};

struct CheckReport {
  std::vector<Finding> findings;
  std::vector<std::string> notes;

  bool clean() const { return findings.empty(); }
  void Add(std::string where, std::optional<std::uint32_t> address,
           std::string message) {
    findings.push_back({std::move(where), address, std::move(message)});
  }
  void Note(std::string text) { notes.push_back(std::move(text)); }
};

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_FINDINGS_H_

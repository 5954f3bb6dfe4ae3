/*
 * Reads the table in one go and walks it front to back from word 145, collecting records on the
 * way. The pointer words are not followed; where a sub-list starts comes from the walk itself. The
 * first mismatch stops the walk and leaves the records found so far beside the problem.
 */
#include "tools/check/midi_table.h"

#include <algorithm>

#include "platform/format_text.h"

namespace kestrun::check {
namespace {

constexpr std::uint16_t kListEnd = 0xFFFF;

class Walker {
 public:
  explicit Walker(MidiTable& table) : t_(table) {}

  // Reads records of `size` words up to the 0xFFFF that ends the list.
  bool List(int size, int program, bool displaced) {
    for (;;) {
      if (!Have(1, "the table ends inside a list")) return false;
      // Only a record's first word is tested, so 0xFFFF in a later word is taken as data.
      if (t_.words[at_] == kListEnd) {
        ++at_;
        return true;
      }
      if (!Have(size, "the table ends inside a record")) return false;
      MidiRecord r;
      r.word = static_cast<int>(at_);
      r.program = program;
      r.displaced = displaced;
      std::size_t w = at_;
      // From here w stands on the same field for both sizes: 0x0305 there gives page reference 3
      // and key1 5.
      if (size == 3)
        r.key0 = t_.words[w++];
      else
        r.key0 = static_cast<std::uint16_t>(program);
      r.key1 = static_cast<std::uint8_t>(t_.words[w] & 0xFF);
      r.pageRef = static_cast<std::uint8_t>(t_.words[w] >> 8);
      r.offset = t_.words[w + 1];
      t_.records.push_back(r);
      at_ += static_cast<std::size_t>(size);
    }
  }

  bool Word(std::uint16_t expected, const char* what) {
    if (!Have(1, "the table ends inside a list")) return false;
    if (t_.words[at_] != expected) {
      Fail(FormatText("0x%04x where %s is expected", t_.words[at_], what));
      return false;
    }
    ++at_;
    return true;
  }

  std::size_t at() const { return at_; }
  void set(std::size_t at) { at_ = at; }
  void Fail(std::string why) {
    t_.problem = std::move(why);
    t_.problemWord = static_cast<int>(at_);
  }

 private:
  bool Have(std::size_t count, const char* why) {
    // N may exceed what memory holds, and words may be longer than a small N, so both limits
    // count.
    if (at_ + count <= t_.length && at_ + count <= t_.words.size()) return true;
    Fail(why);
    return false;
  }

  MidiTable& t_;
  std::size_t at_ = 0;
};

}  // namespace

MidiTable ReadMidiTable(const CardWords& card, std::uint32_t address) {
  MidiTable t;
  t.address = address;
  t.subListWord.fill(-1);
  t.length = card.Word(address);
  std::uint64_t inMemory = card.memorySize() - std::uint64_t{address};
  // At least the fixed part is asked for, so the page and pointer words are there even when N is,
  // say, 10.
  std::uint64_t count = std::max<std::uint64_t>(t.length, kMidiSecondListWord);
  count = std::min(count, inMemory);
  t.words.resize(static_cast<std::size_t>(count));
  card.ReadWords(address, t.words.size(), t.words.data());

  Walker walk(t);
  walk.set(kMidiSecondListWord);
  if (!walk.List(3, -1, false)) return t;
  if (!walk.List(3, -1, true)) return t;
  if (!walk.Word(kListEnd, "the second 0xFFFF after the second list")) return t;
  for (int p = 0; p < kMidiPrograms; ++p) {
    // Set before the sub-list is walked, so a broken one still shows its start while those after
    // it keep -1.
    t.subListWord[p] = static_cast<int>(walk.at());
    if (!walk.List(2, p, false)) return t;
    if (!walk.List(2, p, true)) return t;
  }
  // With all lists empty the walk ends at 145 + 3 + 128 * 2 = 404, the smallest table.
  if (walk.at() != t.length)
    walk.Fail(
        FormatText("the last sub-list ends at word %zu, not at the "
                   "table's length %u",
                   walk.at(), t.length));
  return t;
}

}  // namespace kestrun::check

/*
 * Converts a CardLayout to JSON and back, and formats JSON for people to read. On the way in,
 * LayoutFromJsonText parses the text and LayoutFromJson reads the fields through one Reader, which
 * ReadTable, ReadBanks and ReadMpu share. The Reader keeps the first problem and turns every later
 * check into a failure, so fields can be read in a row without a test after each. CheckLayout then
 * judges the values together, and the caller's layout is written only when everything has passed.
 */
#include "tools/kestrun-card/layout_json.h"

#include <cstdint>

namespace kestrun::card_tool {
namespace {

using Json = nlohmann::json;

// Upper limits for Number and Field. The limit is what makes the narrowing casts after them
// lossless: a waiting byte checked against kU8 fits std::uint8_t.
constexpr std::uint64_t kU8 = 0xFF;
constexpr std::uint64_t kU16 = 0xFFFF;
constexpr std::uint64_t kU32 = 0xFFFFFFFF;

// Reads JSON fields into a layout, keeping the first problem met.
class Reader {
 public:
  // `problem` is borrowed and must outlive the Reader; it is written only when something fails.
  explicit Reader(LayoutProblem* problem) : problem_(problem) {}

  bool ok() const { return ok_; }

  // Returns false in every case, so that a check can report and leave in one statement. A later
  // failure does not replace the first one.
  bool Fail(const std::string& field, const std::string& message) {
    if (ok_) *problem_ = LayoutProblem{field, message};
    ok_ = false;
    return false;
  }

  // Whether `object` has `key`; reports it missing when `required`.
  bool Has(const Json& object, const char* key, const std::string& field,
           bool required) {
    if (!ok_) return false;
    if (object.contains(key)) return true;
    if (required) Fail(field, "missing");
    return false;
  }

  bool Number(const Json& value, const std::string& field, std::uint64_t max,
              std::uint64_t* out) {
    if (!ok_) return false;
    // The JSON library stores a whole number without a sign as unsigned. So 70000 against a limit
    // of 65535 fails on its range, -5 and 1.5 fall to the next test, and the string "12" to the
    // last.
    if (value.is_number_unsigned()) {
      std::uint64_t number = value.get<std::uint64_t>();
      if (number <= max) {
        *out = number;
        return true;
      }
      return Fail(field, std::to_string(number) + " is out of range (0 to " +
                             std::to_string(max) + ")");
    }
    if (value.is_number())
      return Fail(field, value.dump() + " is out of range (0 to " +
                             std::to_string(max) + "; whole numbers only)");
    return Fail(field, "must be a whole number from 0 to " +
                           std::to_string(max) + ", not " + value.dump());
  }

  // Reads one member and names it by its full path in messages: prefix "table[3]." and key "type"
  // give "table[3].type". `*out` is left alone when the key is absent or its value is bad, so
  // defaults survive. False can therefore mean just an absent optional key; ok() tells whether
  // something failed.
  template <typename T>
  bool Field(const Json& object, const char* key, const std::string& prefix,
             std::uint64_t max, bool required, T* out) {
    std::string field = prefix + key;
    if (!Has(object, key, field, required)) return false;
    std::uint64_t number = 0;
    if (!Number(object[key], field, max, &number)) return false;
    *out = static_cast<T>(number);
    return true;
  }

  bool Object(const Json& value, const std::string& field) {
    if (!ok_) return false;
    if (value.is_object()) return true;
    // The top level has no field name, so it gets a readable one here.
    return Fail(field.empty() ? "(top level)" : field,
                "must be a JSON object, not " + std::string(value.type_name()));
  }

  bool Array(const Json& value, const std::string& field) {
    if (!ok_) return false;
    if (value.is_array()) return true;
    return Fail(field,
                "must be a JSON array, not " + std::string(value.type_name()));
  }

 private:
  LayoutProblem* problem_;
  bool ok_ = true;
};

void ReadTable(Reader& r, const Json& table, CardLayout* layout) {
  if (!r.Array(table, "table")) return;
  // A table may be shorter than the limit but not longer, and this is tested before any entry is
  // stored.
  if (table.size() > kLayoutTableEntries) {
    r.Fail("table", std::to_string(table.size()) +
                        " entries; the table holds at most " +
                        std::to_string(kLayoutTableEntries));
    return;
  }
  for (std::size_t i = 0; i < table.size() && r.ok(); ++i) {
    std::string field = "table[" + std::to_string(i) + "]";
    if (!r.Object(table[i], field)) return;
    LayoutEntry entry;
    r.Field(table[i], "type", field + ".", kU16, true, &entry.type);
    r.Field(table[i], "address", field + ".", kU32, true, &entry.address);
    // An entry with a bad field is pushed too. That does no harm, since the loop then stops and
    // LayoutFromJson drops the whole result.
    layout->table.push_back(entry);
  }
}

void ReadBanks(Reader& r, const Json& banks, CardLayout* layout) {
  if (!r.Array(banks, "banks")) return;
  // The count must match exactly, because the loop below indexes `banks` by slot number without
  // looking at its size again.
  if (banks.size() != kLayoutBankSlots) {
    r.Fail("banks", std::to_string(banks.size()) +
                        " slots; a card has exactly " +
                        std::to_string(kLayoutBankSlots));
    return;
  }
  for (int slot = 0; slot < kLayoutBankSlots && r.ok(); ++slot) {
    std::string field = "banks[" + std::to_string(slot) + "]";
    if (!r.Object(banks[slot], field)) return;
    LayoutBank& bank = layout->banks[slot];
    r.Field(banks[slot], "prioFirst", field + ".", kU32, true, &bank.prioFirst);
    r.Field(banks[slot], "prioSecond", field + ".", kU32, true,
            &bank.prioSecond);
    r.Field(banks[slot], "priority", field + ".", kU16, true, &bank.priority);
  }
}

void ReadMpu(Reader& r, const Json& mpu, CardLayout* layout) {
  if (!r.Object(mpu, "mpu")) return;
  // Each of the three MPU fields may be absent, and then keeps its default in the layout.
  if (r.Has(mpu, "uart", "mpu.uart", false)) {
    if (!mpu["uart"].is_boolean()) {
      r.Fail("mpu.uart", "must be true or false, not " + mpu["uart"].dump());
      return;
    }
    layout->mpu.uart = mpu["uart"].get<bool>();
  }
  if (r.Has(mpu, "programs", "mpu.programs", false)) {
    const Json& programs = mpu["programs"];
    if (!r.Array(programs, "mpu.programs")) return;
    // One program per channel is required once the key is present; a shorter list is refused, not
    // filled up.
    if (programs.size() != kMpuChannels) {
      r.Fail("mpu.programs", std::to_string(programs.size()) +
                                 " programs; there is one for each of the " +
                                 std::to_string(kMpuChannels) + " channels");
      return;
    }
    for (int channel = 0; channel < kMpuChannels && r.ok(); ++channel) {
      std::uint64_t program = 0;
      if (r.Number(programs[channel],
                   "mpu.programs[" + std::to_string(channel) + "]", 127,
                   &program))
        layout->mpu.programs[channel] = static_cast<std::uint8_t>(program);
    }
  }
  if (r.Has(mpu, "waiting", "mpu.waiting", false)) {
    const Json& waiting = mpu["waiting"];
    if (!r.Array(waiting, "mpu.waiting")) return;
    // Any length up to the queue's size is accepted, an empty list included.
    if (waiting.size() > kMpuQueueSize) {
      r.Fail("mpu.waiting", std::to_string(waiting.size()) +
                                " bytes; the answer queue holds at most " +
                                std::to_string(kMpuQueueSize));
      return;
    }
    for (std::size_t i = 0; i < waiting.size() && r.ok(); ++i) {
      std::uint64_t byte = 0;
      if (r.Number(waiting[i], "mpu.waiting[" + std::to_string(i) + "]", kU8,
                   &byte))
        layout->mpu.waiting.push_back(static_cast<std::uint8_t>(byte));
    }
  }
}

// Only the first element is looked at. The test for an empty array has to come before front(),
// which needs an element.
bool IsArrayOfObjects(const OrderedJson& json) {
  return json.is_array() && !json.empty() && json.front().is_object();
}

// `json` at nesting `indent`, as FormatJson describes.
std::string Format(const OrderedJson& json, const std::string& indent) {
  const std::string inner = indent + "  ";
  std::string text;
  // Each object of such an array goes on a line of its own, undivided, so a table reads as one row
  // per entry.
  if (IsArrayOfObjects(json)) {
    text = "[\n";
    for (std::size_t i = 0; i < json.size(); ++i)
      text += inner + json[i].dump() + (i + 1 < json.size() ? ",\n" : "\n");
    return text + indent + "]";
  }
  // Ends the recursion: numbers, strings, arrays of plain values and empty objects are written on
  // one line.
  if (!json.is_object() || json.empty()) return json.dump();
  text = "{\n";
  std::size_t i = 0;
  for (const auto& item : json.items()) {
    // Dumping the key as a JSON string adds the quotes and escapes. `i` is raised before the
    // comparison, so of two items the first (1 < 2) gets a comma and the second (2 < 2) does not.
    text += inner + OrderedJson(item.key()).dump() + ": " +
            Format(item.value(), inner) + (++i < json.size() ? ",\n" : "\n");
  }
  return text + indent + "}";
}

}  // namespace

std::string FormatJson(const OrderedJson& json) { return Format(json, ""); }

OrderedJson LayoutToJson(const CardLayout& layout) {
  // Keys come out in the order they are assigned below.
  OrderedJson json;
  json["memorySize"] = layout.memorySize;
  json["memMapAdd"] = layout.memMapAdd;
  json["driverMode"] = layout.driverMode;
  OrderedJson table = OrderedJson::array();
  for (const LayoutEntry& entry : layout.table) {
    OrderedJson item;
    item["type"] = entry.type;
    item["address"] = entry.address;
    table.push_back(std::move(item));
  }
  json["table"] = std::move(table);
  OrderedJson banks = OrderedJson::array();
  for (const LayoutBank& bank : layout.banks) {
    OrderedJson item;
    item["prioFirst"] = bank.prioFirst;
    item["prioSecond"] = bank.prioSecond;
    item["priority"] = bank.priority;
    banks.push_back(std::move(item));
  }
  json["banks"] = std::move(banks);
  OrderedJson mpu;
  mpu["uart"] = layout.mpu.uart;
  mpu["programs"] = OrderedJson::array();
  for (std::uint8_t program : layout.mpu.programs)
    mpu["programs"].push_back(program);
  // Made an array explicitly, so that an empty queue is written as [] and not as null, which
  // ReadMpu would refuse.
  mpu["waiting"] = OrderedJson::array();
  for (std::uint8_t byte : layout.mpu.waiting) mpu["waiting"].push_back(byte);
  json["mpu"] = std::move(mpu);
  return json;
}

bool LayoutFromJson(const Json& json, CardLayout* layout,
                    LayoutProblem* problem) {
  // Filled in place of `*layout`, so a failure halfway leaves the caller's layout as it was.
  CardLayout result;
  Reader r(problem);
  if (!r.Object(json, "")) return false;
  r.Field(json, "memorySize", "", kU32, true, &result.memorySize);
  r.Field(json, "memMapAdd", "", kU32, true, &result.memMapAdd);
  // Optional, as is "mpu" below, so a layout shown through the driver, which has neither, can be
  // read.
  r.Field(json, "driverMode", "", kU32, false, &result.driverMode);
  // Has must come before the lookup: operator[] on a const object is undefined for a key that is
  // not there.
  if (r.Has(json, "table", "table", true)) ReadTable(r, json["table"], &result);
  if (r.Has(json, "banks", "banks", false))
    ReadBanks(r, json["banks"], &result);
  if (r.Has(json, "mpu", "mpu", false)) ReadMpu(r, json["mpu"], &result);
  // CheckLayout must not see a half-read layout, whose defaults could cause a second, misleading
  // problem to replace the first.
  if (!r.ok()) return false;
  if (auto checked = CheckLayout(result)) {
    *problem = *checked;
    return false;
  }
  *layout = std::move(result);
  return true;
}

bool LayoutFromJsonText(const std::string& text, CardLayout* layout,
                        LayoutProblem* problem) {
  Json json;
  try {
    // parse throws on malformed text; the handler turns that into a problem with an empty field
    // name, as no field is to blame.
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // "[json.exception.parse_error.101] parse error at line 2, column 5: ..."
    std::string message = error.what();
    std::string::size_type start = message.find("] ");
    *problem = LayoutProblem{
        "", start == std::string::npos ? message : message.substr(start + 2)};
    return false;
  }
  return LayoutFromJson(json, layout, problem);
}

}  // namespace kestrun::card_tool

// A card layout as JSON, the form that `show --json` prints and
// `init --table` reads (and that other tools of the family reuse):
//
//   { "memorySize": 4194304, "memMapAdd": 2097152, "driverMode": 1,
//     "table": [ {"type": 0, "address": 4194304}, ...,
//                {"type": 65535, "address": 4194304} ],
//     "banks": [ {"prioFirst": 0, "prioSecond": 0, "priority": 0}, x 8 ],
//     "mpu": { "uart": false, "programs": [0, x 16], "waiting": [] } }
//
// Reading needs memorySize, memMapAdd and table; driverMode (1), banks
// (eight empty slots) and mpu (outside UART mode, programs 0, nothing
// waiting) may be left out, as may any field inside mpu. Other keys are
// ignored. Numbers are JSON whole numbers.
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_LAYOUT_JSON_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_LAYOUT_JSON_H_

#include <nlohmann/json.hpp>

#include <string>

#include "emulator/card_layout.h"

namespace kestrun::card_tool {

using OrderedJson = nlohmann::ordered_json;

// The layout with its keys in the order above.
OrderedJson LayoutToJson(const CardLayout& layout);

// JSON text for people and programs alike: an object one key per line, an
// array of objects one object per line, everything else compact.
std::string FormatJson(const OrderedJson& json);

// Reads a layout from a parsed JSON value and checks it (CheckLayout). On
// failure returns false with the field and what is wrong with it.
bool LayoutFromJson(const nlohmann::json& json, CardLayout* layout,
                    LayoutProblem* problem);

// As LayoutFromJson, from JSON text; a syntax error comes back with an empty
// field and the parser's line and column in the message.
bool LayoutFromJsonText(const std::string& text, CardLayout* layout,
                        LayoutProblem* problem);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_LAYOUT_JSON_H_

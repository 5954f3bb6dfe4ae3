/*
 * Turns a card view into a complete SVG document held in one string, with a row for each page of
 * card memory; writing it to a file is left to the caller. RenderCardMap goes through the blocks
 * twice: first to collect the legend, whose height decides where the rows begin, then to draw
 * them. Both passes take their colours from CategoryOf, so a swatch and its blocks agree. SVG
 * paints in document order, so the page rows are written before the blocks that cover them.
 */
#include "tools/kestrun-card/map_svg.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/format_text.h"
#include "tools/common/block_names.h"

namespace kestrun::card_tool {
namespace {

// The horizontal scale. A block shorter than 64 words is less than a pixel wide, which is why
// block coordinates are printed with three decimals.
constexpr double kWordsPerPixel = 64.0;
constexpr double kRowWidth = check::kPageWords / kWordsPerPixel;  // 1024
constexpr double kRowHeight = 12.0;
// Distance from the top of one row to the next; with a row height of 12 it leaves a gap of 4.
constexpr double kRowStep = 16.0;
// The left margin holds the page addresses, which end 6 pixels before the row; the right one
// leaves room for half of the last offset label, centred on the row's end.
constexpr double kLeft = 84.0;
constexpr double kRight = 40.0;
constexpr double kLegendItem = 18.0;

// A colour per bank slot: parameter pages in the full colour, sample pieces
// in a light tint of it.
constexpr std::array<const char*, check::kSlots> kSlotColours = {
    "#1565c0", "#6a1b9a", "#00695c", "#4e342e",
    "#283593", "#ad1457", "#558b2f", "#d84315"};
// Indexed by slot like kSlotColours, so the two arrays must keep the same order.
constexpr std::array<const char*, check::kSlots> kSlotTints = {
    "#90caf9", "#ce93d8", "#80cbc4", "#bcaaa4",
    "#9fa8da", "#f48fb1", "#c5e1a5", "#ffab91"};

// Makes text fit for XML element content. It reads the input once, so the ampersands it adds are
// not escaped again, and other bytes, UTF-8 included, pass unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The colour class of a block type, and its legend text.
struct Category {
  // Also the key by which the legend drops repeats, so categories that need separate entries need
  // different strings. It may hold two classes, such as "sample slot3".
  std::string cssClass;
  std::string legend;
  std::string paint;  // presentation attributes, so any viewer shows them
};

Category CategoryOf(std::uint16_t type) {
  using namespace check;
  if (type == kTypeFree) return {"free", "free", "fill=\"#e8f5e9\""};
  if (type == kTypeControlArea)
    return {"control", "control area", "fill=\"#d32f2f\""};
  if (type == kTypeMidiMapping)
    return {"midi", "MIDI mapping table", "fill=\"#f57c00\""};
  if (type == kTypeMidiReserve)
    return {"reserve", "MIDI reserve", "fill=\"#fdd835\""};
  if (type == 0x0002) return {"rom", "ROM sound set", "fill=\"#9e9e9e\""};
  // The slot check keeps the index inside both colour arrays; a type with a slot beyond them falls
  // through to the last category.
  if ((IsSampleType(type) || IsParameterType(type)) &&
      SlotOfType(type) < kSlots) {
    int slot = SlotOfType(type);
    return IsSampleType(type)
               ? Category{FormatText("sample slot%d", slot),
                          FormatText("slot %d sample pieces", slot),
                          FormatText("fill=\"%s\"", kSlotTints[slot])}
               : Category{FormatText("parameter slot%d", slot),
                          FormatText("slot %d parameter pages", slot),
                          FormatText("fill=\"%s\"", kSlotColours[slot])};
  }
  return {"occupied", "other occupied block", "fill=\"#616161\""};
}

}  // namespace

std::string RenderCardMap(const check::CardView& view,
                          const std::string& cardName) {
  const std::uint64_t memory = view.memorySize;
  // Rounds up so that a partly filled last page gets its row: 0x18000 words make 2 rows.
  const std::uint64_t rows = (memory + check::kPageWords - 1) /
                             check::kPageWords;

  // The legend lists the categories on the card, in the order they appear.
  std::vector<Category> legend;
  std::set<std::string> seen;
  for (const check::TableBlock& block : view.blocks) {
    Category c = CategoryOf(block.type);
    // insert reports true only for a class not seen before, so each category is listed once.
    if (seen.insert(c.cssClass).second) legend.push_back(c);
  }
  const double legendTop = 40.0;
  // Four legend items share a line, rounded up: 5 items take 2 lines, and the rows start at 40 +
  // 36 + 24 = 100.
  const double rowsTop = legendTop + kLegendItem * ((legend.size() + 3) / 4) +
                         24.0;
  const double width = kLeft + kRowWidth + kRight;
  const double height = rowsTop + kRowStep * static_cast<double>(rows) + 8.0;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += FormatText(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
      "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
      width, height, width, height);
  std::string title =
      FormatText("Card %s: 0x%x words in %llu pages of 0x10000, MemMapAdd 0x%x",
                 cardName.c_str(), view.memorySize,
                 static_cast<unsigned long long>(rows), view.memMapAdd);
  svg += "<title>" + Escape(title) + "</title>\n";
  svg +=
      "<defs><pattern id=\"hatch\" width=\"4\" height=\"4\" "
      "patternUnits=\"userSpaceOnUse\"><path d=\"M0 4L4 0\" "
      "stroke=\"#bdbdbd\" stroke-width=\"1\"/></pattern></defs>\n";
  // This group sets the font for all text below and stays open until the end of the document.
  svg += "<g font-family=\"monospace\" font-size=\"10\" fill=\"#222222\">\n";
  svg += FormatText(
      "<text class=\"title\" x=\"8\" y=\"20\" font-size=\"13\" "
      "font-weight=\"bold\">%s</text>\n",
      Escape(title).c_str());
  // Placed between the title and the legend; the page rows are still drawn.
  if (view.endMarker < 0)
    svg +=
        "<text x=\"8\" y=\"34\">The memory mapping table has no end "
        "marker: no block is drawn.</text>\n";

  svg += "<g class=\"legend\">\n";
  for (std::size_t i = 0; i < legend.size(); ++i) {
    double x = 8.0 + 260.0 * static_cast<double>(i % 4);
    double y = legendTop + kLegendItem * static_cast<double>(i / 4);
    svg += FormatText(
        "<rect class=\"swatch %s\" %s x=\"%.0f\" y=\"%.0f\" "
        "width=\"14\" height=\"10\" stroke=\"#424242\" "
        "stroke-width=\"0.5\"/><text x=\"%.0f\" y=\"%.0f\">%s"
        "</text>\n",
        legend[i].cssClass.c_str(), legend[i].paint.c_str(), x, y, x + 20.0,
        y + 9.0, Escape(legend[i].legend).c_str());
  }
  svg += "</g>\n";

  // Word offsets along the top, page addresses down the left.
  svg += "<g class=\"axes\">\n";
  // Five labels for four quarters, from +0x0 at x 84 to +0x10000 at x 1108.
  for (int quarter = 0; quarter <= 4; ++quarter) {
    double x = kLeft + kRowWidth * quarter / 4.0;
    svg += FormatText(
        "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">"
        "+0x%x</text>\n",
        x, rowsTop - 6.0, quarter * check::kPageWords / 4);
  }
  for (std::uint64_t r = 0; r < rows; ++r) {
    double y = rowsTop + kRowStep * static_cast<double>(r);
    // The last row is only as wide as the memory left: with 0x18000 words, row 1 has 0x8000 words
    // and is 512 pixels wide.
    double rowWords = static_cast<double>(std::min<std::uint64_t>(
        check::kPageWords, memory - r * check::kPageWords));
    svg += FormatText(
        "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">"
        "0x%06llx</text><rect class=\"page\" fill=\"#f5f5f5\" "
        "stroke=\"#bdbdbd\" stroke-width=\"0.5\" x=\"%.0f\" "
        "y=\"%.0f\" width=\"%.3f\" height=\"%.0f\"/>\n",
        kLeft - 6.0, y + 9.5,
        static_cast<unsigned long long>(r * check::kPageWords), kLeft, y,
        rowWords / kWordsPerPixel, kRowHeight);
  }
  svg += "</g>\n";

  // Path data for the words from `from` up to but not including `to`, as one closed rectangle per
  // row touched. A block over several pages thus stays a single element with one tooltip. From
  // 0xff00 to 0x10100 it gives 4 pixels at the end of row 0 (x 1104) and 4 at the start of row 1
  // (x 84). An empty range gives an empty string.
  auto rowRect = [&](std::uint64_t from, std::uint64_t to) {
    std::string d;
    for (std::uint64_t at = from; at < to;) {
      std::uint64_t row = at / check::kPageWords;
      std::uint64_t stop =
          std::min<std::uint64_t>(to, (row + 1) * check::kPageWords);
      double x = kLeft +
                 static_cast<double>(at % check::kPageWords) / kWordsPerPixel;
      double y = rowsTop + kRowStep * static_cast<double>(row);
      double w = static_cast<double>(stop - at) / kWordsPerPixel;
      d += FormatText("M%.3f %.0fh%.3fv%.0fh%.3fZ", x, y, w, kRowHeight, -w);
      at = stop;
    }
    return d;
  };

  svg += "<g class=\"blocks\">\n";
  // Words before the first block belong to no table entry, so they are hatched instead of taking a
  // type's colour.
  if (!view.blocks.empty() && view.blocks.front().start > 0) {
    std::uint64_t first =
        std::min<std::uint64_t>(view.blocks.front().start, memory);
    std::string d = rowRect(0, first);
    svg += FormatText(
        "<path class=\"unmapped\" fill=\"url(#hatch)\" d=\"%s\"><title>0x0 to 0x%llx: "
        "before the first block</title></path>\n",
        d.c_str(), static_cast<unsigned long long>(first - 1));
  }
  for (const check::TableBlock& block : view.blocks) {
    Category category = CategoryOf(block.type);
    std::uint64_t start = block.start;
    // The end is signed and may lie below 0 or beyond memory; clamping keeps the drawing inside
    // the rows, while the attributes below keep the value from the view.
    std::uint64_t end = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
        block.end, 0, static_cast<std::int64_t>(memory)));
    std::string classes = "block " + category.cssClass;
    std::string paint = category.paint +
                        " stroke=\"#212121\" stroke-width=\"0.5\"";
    std::string d;
    if (start < memory && end > start) {
      d = rowRect(start, end);
    } else if (start < memory) {
      classes += " invalid";
      // A block that does not end after its start has no width of its own, so it gets a mark of 64
      // words, one pixel, to be visible.
      d = rowRect(start, start + static_cast<std::uint64_t>(kWordsPerPixel));
    } else {
      // A start beyond memory has no row to draw in: the path stays empty, but the element still
      // carries the block's data.
      classes += " invalid";
    }
    // The test relies on " invalid" being appended last. The paint is built anew because a second
    // stroke attribute on one element would not be well-formed XML.
    if (classes.ends_with(" invalid"))
      paint = category.paint + " stroke=\"#ff0000\" stroke-width=\"1\"";
    // The tooltip names the last word inside the block, data-end the first one after it: a block
    // of words 0 to 0xffff has data-end 0x10000. The max keeps an end of 0 from showing as -1.
    std::string tip = FormatText(
        "table[%d]: %s (type 0x%04x), 0x%x to 0x%llx, %lld words", block.index,
        tools::BlockTypeName(block.type).c_str(), block.type, block.start,
        static_cast<unsigned long long>(
            std::max<std::int64_t>(block.end - 1, 0)),
        static_cast<long long>(block.length()));
    svg += FormatText(
        "<path class=\"%s\" %s data-block=\"%d\" data-type=\"0x%04x\" "
        "data-start=\"0x%x\" data-end=\"0x%llx\" d=\"%s\">"
        "<title>%s</title></path>\n",
        classes.c_str(), paint.c_str(), block.index, block.type, block.start,
        static_cast<unsigned long long>(block.end), d.c_str(),
        Escape(tip).c_str());
  }
  // Closes the blocks, then the font group opened before the title text, then the document.
  svg += "</g>\n</g>\n</svg>\n";
  return svg;
}

}  // namespace kestrun::card_tool

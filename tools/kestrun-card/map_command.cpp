// kestrun-card map NAME -o FILE.svg: an SVG picture of the card's memory,
// page by page, every block of its memory mapping table in the colour of its
// type (tools/kestrun-card/map_svg.h). The card is opened for viewing only,
// or reached through its driver when named "\\.\NAME".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file.h"
#include "tools/check/card_view.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/map_svg.h"

namespace kestrun::card_tool {
namespace {

class MapCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Draw the card's memory as an SVG picture: one row per 64K-word "
        "page, every block of the memory mapping table to scale in the "
        "colour of its type, with a legend and the page addresses.");
    AddCardArguments(app, card_);
    app.add_option("-o,--output", output_, "The SVG file to write")->required();
  }

  int Run() override {
    int status = kExitOk;
    std::unique_ptr<OpenedCard> card = OpenCard(card_, CardUse::kView, &status);
    if (card == nullptr) return status;
    const check::CardView view = check::ReadCardView(card->words());
    if (card->words().failed()) return kExitFailed;
    const std::string svg = RenderCardMap(view, card_.PlainName());
    UniqueFile file(
        std::fopen(output_.c_str(), "wb"));
    bool written = file != nullptr && std::fwrite(svg.data(), 1, svg.size(),
                                                  file.get()) == svg.size();
    if (file != nullptr) written = std::fclose(file.release()) == 0 && written;
    if (!written) {
      PrintError("cannot write " + output_ + ": " + std::strerror(errno));
      return kExitFailed;
    }
    return kExitOk;
  }

 private:
  CardArguments card_;
  std::string output_;
};

}  // namespace

std::unique_ptr<Command> MakeMapCommand() {
  return std::make_unique<MapCommand>();
}

}  // namespace kestrun::card_tool

// A snapshot of a card for a dry run: a copy of the card's image in a folder
// of its own (sparse: runs of zeros stay holes, so a large card with little
// in it costs little room), made under a shared lock so that no loader
// writes to the card while it is copied, and removed with the snapshot. A dry
// run opens the copy through the real device layer and the real emulated
// driver, so the card answers it exactly as it would answer a load (faults and
// all), and a whole load may write to the copy, while the card itself, trace
// included, is never written.
//
// Thread rules: one owner.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_H_

#include <memory>
#include <string>

namespace kestrun::banktool {

class CardSnapshot {
 public:
  // Copies the image of card `name` in `devicesFolder`. Null with `error`
  // set when the name is not a plain file name, the image cannot be read, or
  // another program has the card open (a load would then not get it either).
  static std::unique_ptr<CardSnapshot> Take(const std::string& devicesFolder,
                                            const std::string& name,
                                            std::string* error);
  ~CardSnapshot();
  CardSnapshot(const CardSnapshot&) = delete;
  CardSnapshot& operator=(const CardSnapshot&) = delete;

  // The folder that holds the copy, under the card's own name.
  const std::string& folder() const { return folder_; }
  std::string imagePath() const;

 private:
  CardSnapshot(std::string folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}
  std::string folder_;
  std::string name_;
};

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_H_

// CardRig: what most tests hand to the code under test in place of the
// card's driver. The real emulated card (`card`), a script in front of it
// that answers only the calls the test scripts (`script`), and a recorder in
// front of both that keeps every call the code made (`device`):
//
//   code under test -> device (records) -> script -> card (emulator/)
//
// Thread rules: one thread at a time.
#ifndef KESTRUN_CARD_CARD_RIG_H_
#define KESTRUN_CARD_CARD_RIG_H_

#include <cstdint>
#include <string>
#include <utility>

#include "card/driver.h"
#include "card/emulated_card.h"
#include "card/recording_device.h"
#include "card/scripted_device.h"

namespace kestrun {

struct CardRig {
  explicit CardRig(
      std::uint32_t memoryWords = EmulatedCard::kDefaultMemoryWords,
      std::string name = EmulatedCard::kDefaultName)
      : card(memoryWords, std::move(name)) {}

  // A connection on the card, opened here (the open is not recorded), whose
  // calls go through the recorder and report to `errors`.
  CardConnection Connect(ErrorReporter* errors) {
    return {&device, card.Open(), errors};
  }

  EmulatedCard card;
  ScriptedDevice script{&card};
  RecordingDevice device{script};
};

}  // namespace kestrun

#endif  // KESTRUN_CARD_CARD_RIG_H_

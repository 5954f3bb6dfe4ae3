// `kestrun-bank synth`: writes a synthetic but consistent bank.
#include <memory>

#include "platform/error_report.h"
#include "tools/common/numbers.h"
#include "tools/kestrun-bank/bank_format.h"
#include "tools/kestrun-bank/bank_synth.h"
#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {
namespace {

// Numbers stay text until the run, so NumberCheck can judge what was typed and the help can show
// the defaults as strings. An empty `relocations` means the option was not given.
struct SynthArgs {
  std::string output;
  std::string seed = std::to_string(kDefaultSynthSeed);
  std::string samples = std::to_string(kDefaultSampleBytes);
  std::string params = std::to_string(kDefaultParamBytes);
  std::string programs = std::to_string(kDefaultPrograms);
  std::string seconds = std::to_string(kDefaultSeconds);
  std::string relocations;
  std::string priority = std::to_string(kDefaultPriority);
};

// Turns an option's text into its value; with `suffix` a trailing K or M is accepted too. It has
// no way to report a failure, so it is meant only for text that NumberCheck has passed with the
// same suffix setting, or for the defaults above, which are plain decimal numbers.
std::uint64_t Number(const std::string& text, bool suffix) {
  std::uint64_t v = 0;
  // The option's check has accepted it.
  tools::ReadNumber(text, suffix, UINT64_MAX, &v);
  return v;
}

// Converts the option texts, writes the bank, then prints a summary. A failed write prints its
// error and ends with status 2, without a summary.
int RunSynth(const SynthArgs& args) {
  SynthOptions o;
  o.seed = Number(args.seed, false);
  o.sampleBytes = Number(args.samples, true);
  o.paramBytes = Number(args.params, true);
  o.programs = static_cast<std::int64_t>(Number(args.programs, false));
  o.seconds = static_cast<std::int64_t>(Number(args.seconds, false));
  // Without the option, the field keeps the value SynthOptions gives it. An explicit 0 is not
  // empty text, so it is passed on as a request for no entries.
  if (!args.relocations.empty()) {
    o.relocations = static_cast<std::int64_t>(Number(args.relocations, false));
  }
  // The narrowing loses nothing, because the option's check refuses values above 0xFFFF, which is
  // 65535.
  o.priority = static_cast<std::uint16_t>(Number(args.priority, false));

  std::string error;
  if (!WriteSynthBank(o, args.output, error)) {
    PrintError(error);
    return kExitError;
  }
  // The layout is planned here from the same options the bank was written with, only to supply the
  // counts for the summary; `o` must not change between the two calls.
  const SynthLayout layout = PlanSynthLayout(o);
  std::printf(
      "%s: %llu sample bytes in %llu pieces, %llu parameter bytes in %d "
      "page(s), %zu program and %zu second-list entries, %zu relocation "
      "entries (%llu groups)\n",
      args.output.c_str(), static_cast<unsigned long long>(o.sampleBytes),
      static_cast<unsigned long long>(layout.samplePieces),
      static_cast<unsigned long long>(o.paramBytes),
      ParameterPagesOf(o.paramBytes).count, layout.programList.size(),
      layout.secondList.size(), layout.relocations.size(),
      static_cast<unsigned long long>(layout.groups));
  return kExitOk;
}

}  // namespace

void AddSynthCommand(CLI::App& app, int& status) {
  // Shared with the callback, which runs after this function has returned; the options write
  // straight into its strings.
  auto args = std::make_shared<SynthArgs>();
  CLI::App* cmd = app.add_subcommand(
      "synth",
      "Write a synthetic but consistent bank made from a seed: the same "
      "seed and sizes give the same bytes.");
  cmd->add_option("-o,--output", args->output, "The bank file to write")
      ->required()
      ->type_name("FILE");
  cmd->add_option("--seed", args->seed, "Seed of the pseudo-random data")
      ->type_name("N")
      ->check(NumberCheck(false, UINT64_MAX))
      ->capture_default_str();
  // The suffix is allowed here and must match the `true` RunSynth passes to Number. The bound in
  // the help is 128 x 524288 = 67108864 bytes, or 64M; the check itself only limits the value to
  // 64 bits.
  cmd->add_option("--samples", args->samples,
                  "Bytes of sample data; 0 leaves the SAMP chunk out. Below "
                  "128 x 0x80000 (64M)")
      ->type_name("BYTES")
      ->check(NumberCheck(true, UINT64_MAX))
      ->capture_default_str();
  cmd->add_option("--params", args->params,
                  "Bytes of parameter data, 2 to 0x40000 (two pages)")
      ->type_name("BYTES")
      ->check(NumberCheck(true, UINT64_MAX))
      ->capture_default_str();
  cmd->add_option("--programs", args->programs,
                  "Entries of the IMAP program list, 0 to 4096")
      ->type_name("N")
      ->check(NumberCheck(false, UINT64_MAX))
      ->capture_default_str();
  cmd->add_option("--seconds", args->seconds,
                  "Entries of the IMAP second list, 0 to 80")
      ->type_name("N")
      ->check(NumberCheck(false, UINT64_MAX))
      ->capture_default_str();
  // No default is captured, since the string starts empty to mark an absent option; the help text
  // therefore states the default by hand and has to be kept in step.
  cmd->add_option("--relocations", args->relocations,
                  "RLOC entries: one group of four per five entries when "
                  "there is sample data, BlockOffset entries for the rest "
                  "[default: 64, or as many as the parameter words hold]")
      ->type_name("N")
      ->check(NumberCheck(false, UINT64_MAX));
  // This limit is what lets RunSynth narrow the value to 16 bits.
  cmd->add_option("--priority", args->priority,
                  "The bank's priority, the last PRIO value, 0 to 65535")
      ->type_name("N")
      ->check(NumberCheck(false, 0xFFFF))
      ->capture_default_str();
  cmd->callback([args, &status] { status = RunSynth(*args); });
}

}  // namespace kestrun::banktool

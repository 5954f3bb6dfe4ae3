#include <algorithm>
#include <cstdint>

#include "bank/bank_file_watch.h"
#include "bank/bank_load_context.h"
#include "card/card_memory.h"

namespace kestrun {
namespace {

constexpr char kWriteMessage[] = "Error in loading bloc in card at address %lx";

// The cause behind kWriteMessage: which driver call failed and with what
// error code, or why no call was made.
void NoteWriteFailure(BankLoadContext& context, std::uint16_t result,
                      unsigned long error, CardAddress at, std::size_t count) {
  switch (result) {
    case kTransferFailed:
      ReportNotef(*context.errors,
                  "the driver call WriteCardMemory of %zu words at %lx "
                  "failed: %s",
                  count, static_cast<unsigned long>(at),
                  DescribeWin32Error(error).c_str());
      break;
    case kTransferBadRun:
      // The write reads the card's memory size first.
      ReportNotef(*context.errors,
                  "reading the card's memory size before WriteCardMemory "
                  "failed (GetMemMapAddress or ReadCardMemory): %s",
                  DescribeWin32Error(error).c_str());
      break;
    default:
      ReportNotef(*context.errors,
                  "WriteCardMemory was not called: %zu words at %lx lie "
                  "beyond the card's memory",
                  count, static_cast<unsigned long>(at));
      break;
  }
}

// Writes `count` words of the transfer buffer at the block's card address.
// A load the user has cancelled ends here instead, before the piece: only
// free card memory has been written, and the tables are as they were.
bool WritePiece(BankLoadContext& context, const BankBlock& block,
                std::size_t count) {
  if (context.progress != nullptr && context.progress->Cancelled()) {
    context.errors->ReportNote(
        "cancelled; the bank was not loaded, and the card is as it was");
    return false;
  }
  const CardAddress at = block.cardAddress;
  const std::uint16_t result =
      WriteCardWordsAt(*context.card, at, context.transfer.words(),
                       static_cast<std::uint32_t>(count));
  if (result != kTransferDone) {
    // Taken before anything else can touch the calling thread's last error.
    const unsigned long error = context.card->devices->GetLastError();
    ReportErrorf(*context.errors, kWriteMessage,
                 static_cast<unsigned long>(at));
    NoteWriteFailure(context, result, error, at, count);
    return false;
  }
  return true;
}

// The block's words after the first `done`, at most one buffer's worth.
std::size_t NextPieceWords(const BankBlock& block, std::int64_t done) {
  const std::int64_t left = std::int64_t{block.length} - done;
  if (left <= 0) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(left, kTransferWords));
}

// Parameter data, relocated piece by piece. Every piece is read at the
// block's fileOffset, so that a word the relocation held back is read again,
// unrelocated, at the start of the next piece.
bool SendParameterBlock(BankLoadContext& context, BankBlock& block) {
  const auto base = OffsetOf(block.cardAddress);
  std::uint16_t* words = context.transfer.words();
  std::int64_t done = 0;
  std::size_t n = NextPieceWords(block, done);
  do {
    std::size_t bytes = 0;
    const std::size_t got =
        ReadPieceWords(context.file, block.fileOffset, words, n, &bytes);
    if (!BankReadAsAtStart(context, block.fileOffset, 2 * n, bytes))
      return false;
    // Words the file cannot give are sent as zeros, never as what the
    // buffer held from the piece before.
    std::fill(words + got, words + n, std::uint16_t{0});

    int wordsToSend = 0;
    const int result = ApplyRelocations(block, words, static_cast<int>(n),
                                        context.samplePieceAddresses, base,
                                        context.relocations,
                                        context.relocationGroup,
                                        *context.errors, wordsToSend);
    if (result == kRelocationFailed) return false;
    if (result == kRelocationCut) {
      if (wordsToSend <= 0) {
        // The entry runs past the end of the block: no later piece can
        // hold it, and sending nothing would never end.
        ReportErrorf(*context.errors,
                     "Relocation entry at file offset %lx runs past the end "
                     "of its parameter block",
                     static_cast<unsigned long>(block.fileOffset));
        return false;
      }
      n = static_cast<std::size_t>(wordsToSend);
    }

    if (!WritePiece(context, block, n)) return false;
    done += static_cast<std::int64_t>(n);
    block.cardAddress += static_cast<CardAddress>(n);
    block.fileOffset += static_cast<std::uint32_t>(2 * n);
    n = NextPieceWords(block, done);
  } while (n > 0);
  return true;
}

// Sample data, copied as it is. Whole pieces first, then the rest; a piece
// that the file cannot fill sends only the words read, and the next piece
// still starts one full piece further on.
bool SendSampleBlock(BankLoadContext& context, BankBlock& block) {
  std::uint16_t* words = context.transfer.words();
  const std::int32_t length = std::max<std::int32_t>(block.length, 0);
  const std::int32_t full = length / static_cast<std::int32_t>(kTransferWords);
  const std::size_t rest = static_cast<std::size_t>(
      length % static_cast<std::int32_t>(kTransferWords));
  // One piece: false after the message when the file gave fewer bytes than
  // it held when the load began.
  auto read = [&](std::size_t count, std::size_t* got) {
    std::size_t bytes = 0;
    *got = ReadPieceWords(context.file, block.fileOffset, words, count, &bytes);
    return BankReadAsAtStart(context, block.fileOffset, 2 * count, bytes);
  };
  std::size_t got = 0;
  for (std::int32_t piece = 0; piece < full; ++piece) {
    if (!read(kTransferWords, &got)) return false;
    if (!WritePiece(context, block, got)) return false;
    block.fileOffset += static_cast<std::uint32_t>(kTransferBytes);
    block.cardAddress += static_cast<CardAddress>(kTransferWords);
  }
  if (!read(rest, &got)) return false;
  return WritePiece(context, block, got);
}

}  // namespace

bool SendBankBlock(BankLoadContext& context, BankBlock& block) {
  if ((block.kind & 0xFF) == kParameterKind) {
    return SendParameterBlock(context, block);
  }
  return SendSampleBlock(context, block);
}

bool SendBankBlocks(BankLoadContext& context) {
  const int total = static_cast<int>(context.blocks.size());
  if (context.progress) {
    context.progress->SetRange(0, total);
    context.progress->SetPos(0);
  }
  context.blocksSent = 0;
  for (BankBlock& block : context.blocks) {
    if (context.progress) {
      context.progress->SetPos(static_cast<int>(context.blocksSent) + 1);
    }
    if (!SendBankBlock(context, block)) {
      NoteBankFileChange(context);
      return false;
    }
    ++context.blocksSent;
  }
  // The last look before the commit: the tables are registered only for the
  // file the blocks came from.
  return BankFileUnchanged(context);
}

}  // namespace kestrun

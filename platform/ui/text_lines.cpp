// The text backend's lines, apart from its window system: the Qt module
// prints a message box that was never shown the same way, and takes this
// file alone (no modal loop, no terminal).
#include <algorithm>
#include <string>

#include "platform/ui/text_window_system.h"

namespace kestrun {

std::string MessageBoxLine(const std::string& caption,
                           const std::string& text) {
  std::string line = caption.empty() ? text : caption + ": " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

std::string ProgressLine(const std::string& title, const ProgressState& state,
                         int cells) {
  // In 64 bits: a range of two 16-bit bounds and any int position fit.
  long long steps = static_cast<long long>(state.upper) - state.lower;
  long long done = static_cast<long long>(state.position) - state.lower;
  long long filled = 0;
  if (steps > 0) filled = std::clamp(done, 0LL, steps) * cells / steps;
  std::string line = title;
  line += " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(cells - filled), '-');
  line += "] ";
  line += std::to_string(done) + "/" + std::to_string(std::max(steps, 0LL));
  return line;
}

}  // namespace kestrun

/*
 * Formats reports into 14-column zones, appends them to the log with date and time in front, and
 * keeps the run's error mark in the toolkit.
 */
#include "screen/error_log.h"

#include "platform/platform.h"
#include "screen/runtime_error.h"

namespace qw {

void NoteErrorReported(Toolkit& tk) { tk.errorReported = true; }
bool ErrorWasReported(const Toolkit& tk) { return tk.errorReported; }

std::string ZonedLine(const std::vector<std::string>& items) {
  std::string line;
  for (std::size_t i = 0; i < items.size(); ++i) {
    line += items[i];
    // A 10-character date gets 4 blanks; an item ending exactly on a zone boundary gets 14, so
    // neighbours never touch.
    if (i + 1 < items.size()) line.append(14 - line.size() % 14, ' ');
  }
  return line + "\r\n";
}

void AppendErrorLog(Toolkit& tk, const std::vector<std::string>& items) {
  const Platform& platform = tk.platform;
  std::vector<std::string> line{platform.clock->DateText(), platform.clock->TimeText()};
  line.insert(line.end(), items.begin(), items.end());
  if (!platform.files->Append(kErrorLogName, ZonedLine(line))) throw RuntimeError(kErrorFileWrite);
}

}  // namespace qw

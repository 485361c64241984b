// What the tools share beyond their command lines (platform/command_line.h):
// the dictionary's place opened for the record manager, and faults one a
// line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"
#include "platform/cp437.h"

namespace qw::tools {

// Prints `line` and a line end on `stream`. A line may quote a path, the
// dictionary or the server: its control characters are escaped, so that
// the terminal shows them rather than obeys them.
inline void PrintLine(std::FILE* stream, const std::string& line) {
  std::fprintf(stream, "%s\n", PrintableText(line).c_str());
}

// Prints each line on standard error; answers the exit status of a fault.
inline int FailWith(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) PrintLine(stderr, line);
  return 1;
}

// Opens `place` for every later call (OpenDictionaryPlace). Nothing when it
// opened; otherwise the line that says why (the password never in it).
inline std::optional<std::string> OpenPlace(const DictionaryPlace& place) {
  const PlaceOpened opened = OpenDictionaryPlace(place);
  if (opened.status == 0) return std::nullopt;
  return StatusText(opened.status) + ": " + opened.message;
}

}  // namespace qw::tools

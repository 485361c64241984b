// What the tools share beyond their command lines (platform/command_line.h):
// the dictionary's place opened for the record manager, and faults one a
// line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"

namespace qw::tools {

// Prints each line on standard error; answers the exit status of a fault.
inline int FailWith(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// Opens `place` for every later call (OpenDictionaryPlace). False, with the
// line that says why in `failure` (the password never in it), when it
// cannot be.
inline bool OpenPlace(const DictionaryPlace& place, std::string& failure) {
  const PlaceOpened opened = OpenDictionaryPlace(place);
  if (opened.status == 0) return true;
  failure = StatusText(opened.status) + ": " + opened.message;
  return false;
}

}  // namespace qw::tools

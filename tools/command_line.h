// What the tools' command lines share beyond --help and --version: the
// --server option (a dictionary on a PostgreSQL server instead of in files),
// the dictionary's place opened for the record manager, and faults one a
// line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"

namespace qw::tools {

// Prints each line on standard error; answers the exit status of a fault.
inline int FailWith(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// Takes "--server CONNINFO" out of `args` wherever it stands, so the rest
// reads as without it. True when it was there, its value in `conninfo`.
inline bool TakeServerOption(std::vector<std::string>& args, std::string& conninfo) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--server") continue;
    conninfo = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return true;
  }
  return false;
}

// Overwrites the password of every "--server CONNINFO" in the program's
// arguments, once they are copied, so that ps and /proc/PID/cmdline show
// none for the whole run.
inline void HideServerPasswords(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--server") HideServerPassword(argv[i + 1]);
  }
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

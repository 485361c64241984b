// The program's one orderly way out, and its title.
#pragma once

#include <string>

#include "dictionary/access.h"

namespace qw {

// The title line's text: the program's name and a credit.
inline const std::string kProgramTitle = "QUILLWORK (Shareware) v1.00 - Data Dictionary Editor";

// Closes the three dictionary files, clears the screen in grey on black and
// ends the program: with status 2 when an error was reported in this run, 0
// otherwise; `why`, when given, on standard error after the terminal is
// restored. Never returns.
[[noreturn]] void ShutDown(DictionaryAccess& access, const std::string& why = {});

}  // namespace qw

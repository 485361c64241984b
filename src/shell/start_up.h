// The program's entry and its orderly end.
#pragma once

#include <string>

namespace qw {

// The title line's text.
inline const std::string kProgramTitle = "QUILLWORK (Shareware) v1.00 - Data Dictionary Editor";

}  // namespace qw

// Program entry: never returns (the program ends through qw::ProgramEnd).
void StartUp();

// The one orderly way out: clears the screen in grey on black and ends the
// program. Never returns.
[[noreturn]] void ShutDown();

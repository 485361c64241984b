// Screen texts of the pop-ups written in the source as the glyphs they show.
#pragma once

#include <string>
#include <string_view>

namespace qw {

// The code page 437 bytes of a UTF-8 text; a code point that has no code
// page 437 character (or a broken sequence) becomes "?".
std::string Cp437FromUtf8(std::string_view utf8);

}  // namespace qw

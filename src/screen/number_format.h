// Numbers as the program shows them in columns: a sign position, a fixed
// count of decimals rounded half away from zero, right-aligned in a width.
#pragma once

#include <cstdint>
#include <string>

// Rewrites `text` as its number with `decimals` places, right-aligned in
// `width` characters (cut from the left when longer).
void FormatNumber(std::string& text, std::int16_t width, std::int16_t decimals);

namespace qw {

// The numeric value of a text: blanks are ignored wherever they stand, then an
// optional sign, digits and one decimal point, ending at the first character
// that cannot continue the number; a text without digits is 0.
double NumericValue(const std::string& text);

}  // namespace qw

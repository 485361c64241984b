// Numbers as the program shows them in columns: a sign position, a fixed
// count of decimals rounded half away from zero, right-aligned in a width.
#pragma once

#include <cstdint>
#include <string>

namespace qw {

// `text` as its number with `decimals` places, right-aligned in
// `width` characters (cut from the left when longer). The digits are those of
// the number at 16 significant digits; magnitudes below 0.00001 show as 0.
// Magnitudes of 10^16 and more come out as plain digits, the 16 significant
// ones followed by zeros. A width or decimals below 0 counts as 0.
std::string FormatNumber(std::string text, std::int16_t width, std::int16_t decimals);

// The numeric value of a text: blanks are ignored wherever they stand, then an
// optional sign, digits and one decimal point, ending at the first character
// that cannot continue the number; a text without digits is 0. There is no
// exponent form ("1.5e-05" is 1.5). More digits than a double can hold give
// the largest double of that sign, or 0 for a fraction too small to hold.
double NumericValue(const std::string& text);

}  // namespace qw

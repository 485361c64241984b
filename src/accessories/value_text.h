// The calculator's text of a single-precision value, and the same value
// spelled without an exponent so that the evaluator can read it back.
#pragma once

#include <string>

namespace qw {

// The value as the calculator shows it: a blank for zero and above (minus
// zero included) or "-", then at most 7 significant digits without trailing
// zeros. Values whose first significant digit stands from 10^-4 to 10^6 are
// written plainly (" 4.5", " 1234567", " 0.0001234"); all others in exponent
// form, mantissa and "E" with a sign and at least two digits (" 1.234568E+07",
// "-1E-05"). Values that are not finite read " Inf", "-Inf" or " NaN".
std::string SingleText(float value);

// A text of SingleText rewritten without its exponent, digits and sign kept
// ("1.234568E+07" becomes "12345680", "-1E-05" becomes "-0.00001"); a text
// without "E" comes back unchanged. Leading and trailing blanks are dropped.
std::string PlainNumberText(const std::string& text);

}  // namespace qw

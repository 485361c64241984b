#include "screen/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr int kSignificantDigits = 16;

// A positive number as its significant digits d1 d2 ... (no trailing zeros)
// and the decimal exponent of d1.
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits SplitScientific(const char* first, const char* last) {
  const std::string text(first, last);  // d[.ddd]e±XX
  const std::size_t marker = text.find('e');
  Digits result;
  if (marker == std::string::npos) return {"0", 0};  // not finite: never read from a text
  result.digits = text.substr(0, 1) + (marker > 1 ? text.substr(2, marker - 2) : "");
  result.exponent = std::atoi(text.c_str() + marker + 1);
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

// The shortest digits that read back as the same double, so that a typed
// 9.95 keeps its digits instead of becoming 9.949999999999999; when those
// take 17 digits, the number rounded to 16. to_chars ignores the locale.
Digits SignificantDigits(double value) {
  std::array<char, 64> buffer{};
  char* const first = buffer.data();
  char* const last = first + buffer.size();
  Digits result = SplitScientific(first, std::to_chars(first, last, value,
                                                       std::chars_format::scientific).ptr);
  if (result.digits.size() > static_cast<std::size_t>(kSignificantDigits)) {
    result = SplitScientific(first, std::to_chars(first, last, value, std::chars_format::scientific,
                                                  kSignificantDigits - 1).ptr);
  }
  return result;
}

// The number's shortest text at 16 significant digits: the sign position,
// then plain digits, except that fractions below 10^-4 use a four-character
// exponent ("D-05"). Values of 10^16 and more are written as plain digits,
// the 16 significant ones followed by zeros, so no caller ever meets a
// positive exponent.
std::string ShortestText(double value) {
  std::string text = std::signbit(value) && value != 0 ? "-" : " ";
  if (value == 0) return text + "0";

  const auto [digits, exponent] = SignificantDigits(std::fabs(value));
  if (exponent < -4) {
    text += digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    const int magnitude = -exponent;
    text += "D-";
    if (magnitude < 10) text += "0";
    return text + std::to_string(magnitude);
  }
  if (exponent < 0) {
    return text + "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    return text + digits + std::string(integerDigits - digits.size(), '0');
  }
  return text + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

// The plain decimal text of a number: its shortest text with a negative
// exponent spelled out as leading zeros after the point.
std::string PlainText(double value) {
  std::string text = ShortestText(value);
  const std::size_t marker = text.find_first_of("ED");
  if (marker == std::string::npos) return text;
  const int n = std::atoi(text.c_str() + marker + 2);
  text.erase(marker);
  text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
  return text.substr(0, 1) + "." + std::string(static_cast<std::size_t>(n - 1), '0') + text.substr(1);
}

// Adds one to a text of decimal digits, carrying as far as needed.
void IncrementDigits(std::string& digits) {
  for (std::size_t k = digits.size(); k-- > 0;) {
    if (digits[k] != '9') {
      ++digits[k];
      return;
    }
    digits[k] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// The digits of an integral value with its "-" when negative.
std::string IntegerText(double value) {
  std::string text = ShortestText(value);
  if (text[0] == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

namespace qw {

double NumericValue(const std::string& text) {
  bool negative = false;
  bool signAllowed = true;
  bool pointSeen = false;
  std::string integerDigits;
  std::string fractionDigits;
  for (const char c : text) {
    if (c == ' ') continue;
    if (signAllowed && (c == '+' || c == '-')) {
      negative = c == '-';
      signAllowed = false;
    } else if (c >= '0' && c <= '9') {
      (pointSeen ? fractionDigits : integerDigits) += c;
      signAllowed = false;
    } else if (c == '.' && !pointSeen) {
      pointSeen = true;
      signAllowed = false;
    } else {
      break;
    }
  }
  if (integerDigits.empty() && fractionDigits.empty()) return 0;

  const std::string number = (negative ? "-" : "") + (integerDigits.empty() ? "0" : integerDigits) +
                             "." + (fractionDigits.empty() ? "0" : fractionDigits);
  double value = 0;
  const std::from_chars_result read =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (read.ec == std::errc::result_out_of_range) {
    // Too many digits for a double: the largest one, or zero for a fraction
    // too small to hold.
    const bool large = integerDigits.find_first_not_of('0') != std::string::npos;
    value = large ? std::numeric_limits<double>::max() : 0.0;
    if (negative) value = -value;
  }
  return value;
}


std::string FormatNumber(std::string text, std::int16_t width, std::int16_t decimals) {
  // Negative counts make no sense here; they behave as zero.
  const std::size_t places = decimals > 0 ? static_cast<std::size_t>(decimals) : 0;
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;

  const double value = NumericValue(text);
  if (value > -0.00001 && value < 0.00001) text = "0";
  text = PlainText(NumericValue(text));

  const std::size_t point = text.find('.');
  if (point == std::string::npos) {
    if (places > 0) text += "." + std::string(places, '0');
  } else {
    const std::size_t fraction = text.size() - point - 1;
    if (places >= fraction) {
      text.append(places - fraction, '0');
    } else {
      // Round half away from zero on the digits themselves: q carries the
      // kept fraction behind a leading 1, so its leading zeros survive and a
      // carry out of the fraction shows as a leading 2.
      text.erase(point + places + 2);
      const char dropped = text.back();
      std::string q = "1" + text.substr(point + 1, places);
      if (dropped >= '5') IncrementDigits(q);
      double integer = NumericValue(text.substr(0, point + 1));
      if (q[0] == '2') {
        if (text[0] == '-') integer -= 1;
        if (text[0] == ' ') integer += 1;
      }
      if (places == 0) {
        text = PlainText(integer);
      } else {
        const std::string sign = integer == 0 && text[0] == '-' ? "-" : " ";
        text = sign + IntegerText(integer) + "." + q.substr(q.size() - places);
      }
    }
  }

  if (text.compare(0, 2, " .") == 0 || text.compare(0, 2, "-.") == 0) text.insert(1, "0");

  if (text.size() >= columns) {
    text.erase(0, text.size() - columns);
  } else {
    text.insert(0, columns - text.size(), ' ');
  }
  return text;
}

}  // namespace qw

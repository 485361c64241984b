#include "accessories/value_text.h"
#include "platform/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qw {

namespace {

using qw::Trimmed;

}  // namespace

std::string SingleText(float value) {
  if (std::isnan(value)) return " NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : " Inf";
  if (value == 0) return " 0";

  // Seven significant digits, rounded from the exact binary value.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6e", std::fabs(static_cast<double>(value)));
  std::string digits = std::string(1, buffer[0]) + std::string(buffer + 2, 6);
  const int exponent = std::atoi(buffer + 9);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = value < 0 ? "-" : " ";
  if (exponent < -4 || exponent > 6) {
    text += digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    text += exponent < 0 ? "E-" : "E+";
    if (magnitude < 10) text += "0";
    return text + std::to_string(magnitude);
  }
  if (exponent < 0) {
    return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) return text + digits + std::string(integerDigits - digits.size(), '0');
  return text + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

std::string PlainNumberText(const std::string& text) {
  const std::string number = Trimmed(text);
  const std::size_t marker = number.find('E');
  if (marker == std::string::npos) return number;

  // The mantissa's sign, its digits without the point, and how many of
  // them stand before the point.
  bool negative = false;
  std::string digits;
  int pointAfter = -1;
  std::size_t k = 0;
  if (k < marker && (number[k] == '-' || number[k] == '+')) negative = number[k++] == '-';
  for (; k < marker; ++k) {
    if (number[k] >= '0' && number[k] <= '9') {
      digits += number[k];
    } else if (number[k] == '.' && pointAfter < 0) {
      pointAfter = static_cast<int>(digits.size());
    }
  }
  if (pointAfter < 0) pointAfter = static_cast<int>(digits.size());
  const long exponent = std::strtol(number.c_str() + marker + 1, nullptr, 10);
  // Exponents of single precision stay within a few dozen; anything wider
  // is not a text this program wrote.
  if (digits.empty() || exponent < -60 || exponent > 60) return number.substr(0, marker);
  const int shift = static_cast<int>(exponent);

  // The position of the point counted in digits from the left.
  const int point = pointAfter + shift;
  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return (negative ? "-" : "") + plain;
}

}  // namespace qw

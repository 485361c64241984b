// The calculator's text of a single-precision value, and its read-back.
#include "accessories/value_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "accessories/evaluator.h"

namespace qw::testing {
namespace {

// Seven significant digits decide the form. From 1E+07 up, and below 0.0001, the text takes an
// exponent: 9999999 is still written out, 10000000 becomes 1E+07, 0.0001 stays and 0.00001 becomes
// 1E-05. A value without a minus sign gets a leading blank in its place, and negative zero counts
// as one of those.
TEST(SingleTextTest, Table) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {15.0f, " 15"},
      {4.5f, " 4.5"},
      {-3.0f, "-3"},
      {0.5f, " 0.5"},
      {100.0f, " 100"},
      {123.456f, " 123.456"},
      {1.0f / 3.0f, " 0.3333333"},
      {2.0f / 3.0f, " 0.6666667"},
      {1234567.0f, " 1234567"},
      {1234567.5f, " 1234568"},  // seven digits, rounded
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {-98765432.0f, "-9.876543E+07"},
      {1234567890123456789.0f, " 1.234568E+18"},
      {0.0001f, " 0.0001"},
      {0.00012345f, " 0.00012345"},
      {-0.000123456789f, "-0.0001234568"},
      {0.00001f, " 1E-05"},
      {0.000012345f, " 1.2345E-05"},
      {-2.5e-20f, "-2.5E-20"},
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {FLT_TRUE_MIN, " 1.401298E-45"},
      {INFINITY, " Inf"},
      {-INFINITY, "-Inf"},
      {NAN, " NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleText(c.value), c.text) << "value " << c.value;
    // The longest texts here fill the 13 characters exactly: -3.402823E+38 and -0.0001234568.
    EXPECT_LE(SingleText(c.value).size(), 13u);
  }
}

// The exponent moves the decimal point through the digits, with zeros filling the gaps: 1.25E+01
// gives 12.5, and 1E-05 gives 0.00001. The evaluator needs this form because its number reader
// stops at an E. Text without an exponent loses only its leading blank.
TEST(PlainNumberTextTest, SpellsOutTheExponent) {
  struct Case {
    std::string text, plain;
  };
  const Case cases[] = {
      {" 1.234568E+07", "12345680"},
      {" 1E+07", "10000000"},
      {"-9.876543E+07", "-98765430"},
      {" 1.5E+01", "15"},
      {" 1.25E+01", "12.5"},
      {"-1E-05", "-0.00001"},
      {" 1.2345E-05", "0.000012345"},
      {" 3.402823E+38", "340282300000000000000000000000000000000"},
      {" 1.401298E-45", "0." + std::string(44, '0') + "1401298"},
      {" 4.5", "4.5"},
      {" 0", "0"},
      {"-3", "-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainNumberText(c.text), c.plain) << "'" << c.text << "'";
}

// Whatever the calculator shows, the evaluator reads back as the value of
// the digits shown, exponent and all.
TEST(PlainNumberTextTest, EvaluatorReadsTheShownValueBack) {
  std::mt19937 random(1995);
  std::uniform_real_distribution<float> mantissa(1.0f, 10.0f);
  std::uniform_int_distribution<int> exponent(-44, 38);
  for (int n = 0; n < 5000; ++n) {
    float value = mantissa(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
    // The largest exponent can overflow: 5 times 10^38 is above FLT_MAX, so it becomes infinite
    // and is skipped.
    if (!std::isfinite(value) || value == 0) continue;
    if (n % 2 == 1) value = -value;
    const std::string text = SingleText(value);
    float read = 0;
    std::int16_t error = -1;
    Evaluate(PlainNumberText(text), read, error);
    ASSERT_EQ(error, kEvalOk) << text;
    // The comparison is exact, but against the shown digits instead of the original value, since
    // seven digits may round it: 1234567.5 shows as 1234568.
    ASSERT_EQ(read, std::strtof(text.c_str(), nullptr)) << text;
  }
}

}  // namespace
}  // namespace qw::testing

/*
 * Checks how typed decimal text becomes a right-aligned string of fixed width, and how such text
 * is read into a double. Tables of cases go through one helper that formats each text and compares
 * the result; only the overflow test calls the formatter directly. The tables move from plain
 * integers through rounding, carries, signs of zero and very small or large values to odd input
 * and fields that are too narrow. A last table checks the reading step by itself. The tests share
 * no state, so they can run in any order.
 */
#include "screen/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qw {
namespace {

// The expected text is the whole field with its leading blanks, so a wrong width fails as surely
// as a wrong digit.
struct FormatCase {
  std::string text;
  std::int16_t width;
  std::int16_t decimals;
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) {
  return out << "FormatNumber(\"" << c.text << "\", " << c.width << ", " << c.decimals
             << ") should give \"" << c.expected << "\"";
}

void ExpectFormats(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    // The failing line is the same for every table, so the trace prints the row as a call to show
    // which case broke.
    SCOPED_TRACE(testing::Message() << c);
    std::string text = c.text;
    // Passing variables instead of constants lets the checks below notice if FormatNumber changes
    // its width or decimals argument.
    std::int16_t width = c.width;
    std::int16_t decimals = c.decimals;
    text = FormatNumber(text, width, decimals);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(decimals, c.decimals);
  }
}

TEST(FormatNumber, IntegersAlignRightBehindTheirSignPosition) {
  ExpectFormats({
      {"13", 2, 0, "13"},
      {"5", 4, 0, "   5"},
      {"-5", 2, 0, "-5"},
      {"-5", 4, 0, "  -5"},
      {"0", 2, 0, " 0"},
      {"007", 3, 0, "  7"},
  });
}

TEST(FormatNumber, RoundsHalfAwayFromZero) {
  ExpectFormats({
      {"12.345", 8, 2, "   12.35"},
      {"12.344", 8, 2, "   12.34"},
      {"-12.345", 8, 2, "  -12.35"},
      {"-12.344", 8, 2, "  -12.34"},
      {"12.7", 4, 0, "  13"},
      {"12.3", 4, 0, "  12"},
      {"-12.5", 4, 0, " -13"},
      {"12.5", 4, 0, "  13"},
      {"0.5", 3, 0, "  1"},
      {"-0.5", 3, 0, " -1"},
      {"0.49", 3, 0, "  0"},
      {"-0.4", 3, 0, "  0"},
      // The rounding works on the digits as typed, not on the binary value,
      // which lies just below the half for these; for 9.95 even its 16-digit
      // rounding does (9.949999999999999).
      {"1.005", 5, 2, " 1.01"},
      {"2.675", 5, 2, " 2.68"},
      {"9.95", 5, 1, " 10.0"},
      {"0.15", 4, 1, " 0.2"},
  });
}

// A carry can lengthen the number: 99.995 with two decimals turns .995 into 1.00, so 99 becomes
// 100 and takes one more column. In 0.000099995 the ninth decimal, 5, carries through four nines
// and gives 0.00010000.
TEST(FormatNumber, RoundingCarriesIntoTheIntegerPart) {
  ExpectFormats({
      {"0.995", 6, 2, "  1.00"},
      {"-0.995", 6, 2, " -1.00"},
      {"9.996", 6, 2, " 10.00"},
      {"99.995", 7, 2, " 100.00"},
      {"-9.5", 4, 0, " -10"},
      {"0.00009", 7, 4, " 0.0001"},
      {"0.000099995", 11, 8, " 0.00010000"},
      // The carry stays inside the fraction when a digit below 9 takes it.
      {"0.0995", 6, 2, "  0.10"},
      {"1.0995", 6, 3, " 1.100"},
  });
}

// The added zero stands between the sign and the point and counts toward the width: ".25" with two
// decimals fills four columns exactly.
TEST(FormatNumber, FractionsGetALeadingZero) {
  ExpectFormats({
      {"0.5", 5, 2, " 0.50"},
      {"-.5", 5, 2, "-0.50"},
      {".25", 4, 2, "0.25"},
      {".25", 4, 0, "   0"},
      {"-0.25", 6, 1, "  -0.3"},
  });
}

// The sign follows the value before rounding: -0.00001 still shows as -0.00, while -0.000009 is
// treated as zero and loses its minus. With no decimals a zero result has no sign, as -0.4 shows
// in the rounding table.
TEST(FormatNumber, NegativeZeroKeepsItsSignOnlyAboveTheZeroThreshold) {
  ExpectFormats({
      {"-0.004", 6, 2, " -0.00"},
      {"-0.001", 6, 2, " -0.00"},
      {"-0.005", 6, 2, " -0.01"},
      {"-0.00001", 6, 2, " -0.00"},
      {"-0.000009", 6, 2, "  0.00"},
      {".000004", 6, 2, "  0.00"},
      {"-0", 5, 2, " 0.00"},
      {"-0.0", 3, 0, "  0"},
  });
}

TEST(FormatNumber, AppendsMissingDecimals) {
  ExpectFormats({
      {"7", 6, 3, " 7.000"},
      {"2.5", 6, 3, " 2.500"},
      {"-7", 6, 3, "-7.000"},
      {"1.25", 5, 2, " 1.25"},
      {"7", 13, 10, " 7.0000000000"},
  });
}

// Conversions such as printf's %g switch to an exponent below 0.0001, so the zeros after the point
// have to be put back: 1.5e-05 must read 0.000015. With five decimals its sixth decimal, 5, rounds
// that up to 0.00002.
TEST(FormatNumber, SmallFractionsAreSpelledOutFromTheirExponentForm) {
  ExpectFormats({
      {"0.000015", 9, 6, " 0.000015"},
      {"-0.000015", 9, 6, "-0.000015"},
      {"0.000015", 8, 5, " 0.00002"},
      {"0.00001", 8, 5, " 0.00001"},
      {"0.00001", 7, 4, " 0.0000"},
      {"0.0000123456789", 16, 13, " 0.0000123456789"},
      {"0.00001", 13, 10, " 0.0000100000"},
      // A number text has no exponent: reading stops at the "e".
      {"1.5e-05", 9, 6, " 1.500000"},
  });
}

// Places after the sixteenth significant digit are filled with zeros, not binary residue.
// 1.2345678901234567 has seventeen digits, becomes 1.234567890123457, and two zeros complete the
// seventeen decimals.
TEST(FormatNumber, KeepsSixteenSignificantDigits) {
  ExpectFormats({
      {"0.1", 23, 20, " 0.10000000000000000000"},
      {"0.009", 23, 20, " 0.00900000000000000000"},
      {"0.30000000000000004", 20, 17, " 0.30000000000000000"},
      {"1.2345678901234567", 20, 17, " 1.23456789012345700"},
      {"0.1234567890123456789", 5, 2, " 0.12"},
      {"123456789012345.678", 19, 2, " 123456789012345.70"},
  });
}

TEST(FormatNumber, LargeValuesNearTenToTheFifteen) {
  ExpectFormats({
      {"999999999999999.9", 17, 0, " 1000000000000000"},
      {"999999999999999.4", 17, 0, "  999999999999999"},
      {"-999999999999999.5", 18, 0, " -1000000000000000"},
      {"999999999999999", 19, 2, " 999999999999999.00"},
      {"9999999999999998", 17, 0, " 9999999999999998"},
      // Above 2^53 a double holds only even integers.
      {"9999999999999999", 18, 0, " 10000000000000000"},
  });
}

// Beyond the routine's range: the 16 significant digits followed by zeros.
TEST(FormatNumber, ValuesOfTenToTheSixteenAndMoreShowPlainDigits) {
  ExpectFormats({
      {"12345678901234567", 18, 0, " 12345678901234570"},
      {"10000000000000000", 18, 0, " 10000000000000000"},
      {"100000000000000000000", 25, 2, " 100000000000000000000.00"},
      {"-100000000000000000000", 22, 0, "-100000000000000000000"},
  });
}

TEST(FormatNumber, ADoubleOverflowShowsTheLargestDouble) {
  std::string text(400, '9');
  // 400 nines exceed the largest double, about 1.8e308, so that value is shown instead. It has 309
  // digits, 16 significant ones and 293 zeros, and width 310 leaves one blank.
  text = FormatNumber(text, 310, 0);
  EXPECT_EQ(text, " 1797693134862316" + std::string(293, '0'));
}

TEST(FormatNumber, ReadsTextsTheWayNumbersAreTyped) {
  ExpectFormats({
      {"", 3, 0, "  0"},
      {"   ", 3, 0, "  0"},
      {"abc", 3, 0, "  0"},
      {"1 2.5", 5, 1, " 12.5"},
      {" - 3 ", 3, 0, " -3"},
      {"1.2.3", 4, 1, " 1.2"},
      {"+5", 2, 0, " 5"},
      {"-", 2, 0, " 0"},
      {".", 2, 0, " 0"},
      {"12abc", 3, 0, " 12"},
      {"5-3", 2, 0, " 5"},
  });
}

// The finished text is cut, not replaced by an overflow mark, so the result can pass for another
// number: -1234 in three columns shows 234, without its sign and first digit. A width of zero or
// less gives an empty string.
TEST(FormatNumber, CutsFromTheLeftWhenTooWide) {
  ExpectFormats({
      {"1234", 2, 0, "34"},
      {"-1234", 3, 0, "234"},
      {"-12.345", 6, 2, "-12.35"},
      {"-12.345", 5, 2, "12.35"},
      {"12.5", 0, 2, ""},
      {"12.5", -3, 2, ""},
  });
}

// A negative count does not round to tens: 12.7 with -1 gives 13, not 10.
TEST(FormatNumber, NegativeDecimalsCountAsNone) {
  ExpectFormats({
      {"12.7", 4, -1, "  13"},
      {"12", 4, -2, "  12"},
  });
}

struct ValueCase {
  std::string text;
  double expected;
};

// Only spaces are skipped; a tab ends the number, so "\t5" reads as 0. A second sign, or a sign
// after the point, also ends it before any digit.
TEST(NumericValue, IgnoresBlanksAndStopsWhereTheNumberEnds) {
  const double kMax = std::numeric_limits<double>::max();
  const std::vector<ValueCase> cases = {
      {"", 0},
      {"12", 12},
      {"  -  1 . 5", -1.5},
      {"1 2.5", 12.5},
      {"+5", 5},
      {"-", 0},
      {".", 0},
      {"-.5", -0.5},
      {"1.2.3", 1.2},
      {"5+", 5},
      {"--5", 0},
      {".-5", 0},
      {"1e5", 1},
      {"\t5", 0},
      {"0.1", 0.1},
      {"12x34", 12},
      {std::string(400, '9'), kMax},
      {"-" + std::string(400, '9'), -kMax},
      {"0." + std::string(400, '0') + "1", 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("NumericValue(\"" + c.text + "\")");
    // The comparison is exact: "0.1" must give the same double as the literal. 400 nines stop at
    // the largest double instead of infinity, and a value too small for a double becomes 0.
    EXPECT_EQ(qw::NumericValue(c.text), c.expected);
  }
}

}  // namespace
}  // namespace qw

// The expression evaluator: results and error codes, the grouping that
// Parenthesize makes, the operand wrapping, and the readers it is built of.
#include "accessories/evaluator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

namespace qw::testing {
namespace {

constexpr float kUntouched = 42.0f;

struct EvalCase {
  std::string expression;
  std::int16_t error;
  std::optional<float> value;  // nullopt: the value must stay as it was
};

void ExpectEvaluates(const EvalCase& c) {
  SCOPED_TRACE("Evaluate '" + c.expression + "'");
  float value = kUntouched;
  std::int16_t error = -1;
  Evaluate(c.expression, value, error);
  EXPECT_EQ(error, c.error);
  if (c.value) {
    EXPECT_FLOAT_EQ(value, *c.value);
  } else {
    EXPECT_EQ(value, kUntouched);
  }
}

TEST(EvaluateTest, PrecedenceAndGrouping) {
  const EvalCase cases[] = {
      {"2*3+4", kEvalOk, 10},      {"8-3-2", kEvalOk, 3},        {"2**3", kEvalOk, 8},
      {"-3+5", kEvalOk, 2},        {"2^3*2", kEvalOk, 16},       {"2*(3+4)", kEvalOk, 14},
      {"1+2*3^2", kEvalOk, 19},    {"(1+2)*3", kEvalOk, 9},      {"12+3", kEvalOk, 15},
      {"8/4/2", kEvalOk, 1},       {"2^3^2", kEvalOk, 64},       {"-2^2", kEvalOk, 4},
      {"2^-1", kEvalOk, 0.5f},     {"2*-3", kEvalOk, -6},        {"-(2+3)*2", kEvalOk, -10},
      {"((((7))))", kEvalOk, 7},   {" 1 +  2 ", kEvalOk, 3},     {"2* *3", kEvalOk, 8},
      {"1.5+.25", kEvalOk, 1.75f}, {"1.2.3+1", kEvalOk, 2.2f},   {".", kEvalOk, 0},
      {"9/2", kEvalOk, 4.5f},      {"-3+1", kEvalOk, -2},        {"0+12", kEvalOk, 12},
  };
  for (const EvalCase& c : cases) ExpectEvaluates(c);
}

// Cases that a "-" after ")" or "." taken for a unary minus, or a second
// "-" skipped by the search, would group wrongly.
TEST(EvaluateTest, MinusAfterAnOperandIsASubtraction) {
  const EvalCase cases[] = {
      {"2*(1+2)-3", kEvalOk, 3}, {"2*5.-3", kEvalOk, 7},      {"5--3", kEvalOk, 8},
      {"2*(3)-(1)", kEvalOk, 5}, {"-8--9-0/3", kEvalOk, 1},   {"1/(3--5)", kEvalOk, 0.125f},
      {"2--8/8/8", kEvalOk, 2.125f},
  };
  for (const EvalCase& c : cases) ExpectEvaluates(c);
}

TEST(EvaluateTest, ErrorCodes) {
  std::string longest = "1";  // 1+1+...+1, 255 characters
  while (longest.size() < kMaxExpressionLength) longest += "+1";
  const EvalCase cases[] = {
      {"5/0", kEvalDivisionByZero, 5},
      {"(1+2", kEvalParentheses, std::nullopt},
      {")1+2(", kEvalNumberExpected, 0},  // counts agree; the order is not checked
      {"", kEvalEmpty, std::nullopt},
      {"    ", kEvalEmpty, std::nullopt},
      {"abc", kEvalNumberExpected, 0},
      {"2+", kEvalNumberExpected, 2},     // a missing number counts as 0
      {"+", kEvalNumberExpected, 0},
      {"2x3", kEvalOk, 2},                // reading stops where no operator follows
      {"1" + std::string(40, '0'), kEvalOverflow, FLT_MAX},
      {"1" + std::string(30, '0') + "*1" + std::string(30, '0'), kEvalOverflow, 1e30f},
      {"0^-1", kEvalOverflow, 0},
      {"(0-8)^0.5", kEvalOverflow, -8},
      {"0." + std::string(60, '0') + "1", kEvalOk, 0},  // too small to hold
      {longest, kEvalOk, 128},
      {longest + "1", kEvalTooLong, std::nullopt},
      {longest + "   ", kEvalOk, 128},  // blanks do not count
  };
  for (const EvalCase& c : cases) ExpectEvaluates(c);
}

TEST(ParenthesizeTest, WrapsEveryOperatorWithItsOperands) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"2*3+4", "((2*3)+4)"},       {"8-3-2", "((8-3)-2)"},         {"2^3*2", "((2^3)*2)"},
      {"-3+5", "(((-3))+5)"},       {"2*(3+4)", "(2*((3+4)))"},     {"1+2*3^2", "(1+(2*(3^2)))"},
      {"2^-1", "(2^((-1)))"},       {"2*(1+2)-3", "((2*((1+2)))-3)"}, {"5--3", "(5-((-3)))"},
      {"2*5.-3", "((2*5.)-3)"},     {"12", "12"},                   {"0+", "(0+)"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    Parenthesize(text);
    EXPECT_EQ(text, c.expected) << "Parenthesize '" << c.text << "'";
  }
}

TEST(WrapOperandTest, FindsTheEndOfTheOperand) {
  using enum WrapDirection;
  struct Case {
    std::string text;
    std::size_t position;
    WrapDirection direction;
    std::string expected;
  };
  const Case cases[] = {
      {"1+23*4", 2, kRight, "1+23)*4"},
      {"1+23*4", 5, kLeft, "1+(23*4"},
      {"12+3", 3, kRight, "12+3)"},              // past the end: appended
      {"12+3", 3, kLeft, "(12+3"},               // before the start: prepended
      {"1+((2)*3)^2", 2, kRight, "1+((2)*3))^2"},  // a group is one operand
      {"(2*(3))+1", 8, kLeft, "((2*(3))+1"},
      {"1+((2", 2, kRight, "1+(()2"},            // unclosed: before the last character
      {"2))+1", 4, kLeft, "2())+1"},             // unopened: after the first character
      {"1+a.b-2", 2, kRight, "1+a.b)-2"},        // letters and "." are passed over
      {"12", 0, kLeft, "(12"},
      {"12", 9, kRight, "12)"},
      {"", 1, kRight, ")"},
      {"", 1, kLeft, "("},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    WrapOperand(text, c.position, c.direction);
    EXPECT_EQ(text, c.expected) << "'" << c.text << "' at " << c.position
                                << (c.direction == kRight ? " right" : " left");
  }
}

TEST(ParensBalancedTest, CountsOnly) {
  EXPECT_TRUE(ParensBalanced(""));
  EXPECT_TRUE(ParensBalanced("(1)"));
  EXPECT_TRUE(ParensBalanced(")("));
  EXPECT_FALSE(ParensBalanced("(()"));
  EXPECT_FALSE(ParensBalanced(")"));
}

// The readers consume what they read and leave the rest.
TEST(ReadersTest, ConsumeFromTheLeft) {
  struct Case {
    const char* name;
    float (*reader)(std::string_view&, std::int16_t&);
    std::string text;
    float value;
    std::int16_t error;
    std::string rest;
  };
  const Case cases[] = {
      {"ReadNumber", ReadNumber, "12.5+1", 12.5f, kEvalOk, "+1"},
      {"ReadNumber", ReadNumber, "1.2.3)", 1.2f, kEvalOk, ")"},
      {"ReadNumber", ReadNumber, "..7", 0, kEvalOk, ""},
      {"ReadNumber", ReadNumber, "x1", 0, kEvalNumberExpected, "x1"},
      {"ReadNumber", ReadNumber, "", 0, kEvalNumberExpected, ""},
      {"ReadNumber", ReadNumber, "1.5E+07", 1.5f, kEvalOk, "E+07"},
      {"EvalTerm", EvalTerm, "-(2+3))*4", -5, kEvalOk, ")*4"},
      {"EvalTerm", EvalTerm, "(2", 2, kEvalOk, ""},
      {"EvalTerm", EvalTerm, "-", 0, kEvalNumberExpected, ""},
      {"EvalSum", EvalSum, "8-3-2", 7, kEvalOk, ""},  // alone it groups from the right
      {"EvalSum", EvalSum, "1+2)*3", 3, kEvalOk, ")*3"},
      {"EvalSum", EvalSum, "6/0)+1", 6, kEvalDivisionByZero, ")+1"},
      {"EvalSum", EvalSum, "2+x", 2, kEvalNumberExpected, "x"},
  };
  for (const Case& c : cases) {
    std::string_view text = c.text;
    std::int16_t error = kEvalOk;
    const float value = c.reader(text, error);
    SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
    EXPECT_FLOAT_EQ(value, c.value);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.rest);
  }
}

}  // namespace
}  // namespace qw::testing

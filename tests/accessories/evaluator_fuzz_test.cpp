// Randomised texts through the evaluator. Built with the evaluator's own
// source and the library's bounds checks on, so that a read or write past
// the end of a string or view aborts the test (and the sanitizer build
// watches the rest). The figures are printed at the end of each test.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "accessories/evaluator.h"

namespace qw::testing {
namespace {

// Preset in the result variable before Evaluate runs. The first test requires refused texts to
// leave exactly this value, so a write on an early error shows up.
constexpr float kUntouched = 42.0f;

// What Evaluate must answer before it evaluates anything.
std::int16_t ExpectedEarlyError(const std::string& text) {
  // Blanks go before the powers are looked for, so "2* *3" becomes "2**3" and then "2^3". Other
  // white space stays in the text.
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  std::string powers;
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const bool power = compact[k] == '*' && k + 1 < compact.size() && compact[k + 1] == '*';
    powers += power ? '^' : compact[k];
    // Steps over the second star so that it cannot start another pair: "***" becomes "^*".
    if (power) ++k;
  }
  if (powers.empty()) return kEvalEmpty;
  // The length counts after both reductions, so blanks cost nothing and "**" costs one character.
  // The order of the checks matters: a text that is both too long and unbalanced is expected to
  // report its length.
  if (powers.size() > kMaxExpressionLength) return kEvalTooLong;
  long depth = 0;
  // A net count, blind to order: ")(" comes to 0 and is expected to reach the evaluation.
  for (char c : powers) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
  return depth != 0 ? kEvalParentheses : kEvalOk;
}

class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  std::string Next() {
    std::string text = Raw();
    // Half the texts get their counts of "(" and ")" evened out, in any
    // order, so that they get past the count and into the evaluation.
    if (Pick(2) == 0) {
      long depth = 0;
      for (char c : text) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      // The + 1 lets the bracket land at the very end and keeps Pick's argument above zero for an
      // empty text. Insertions lengthen the text, so it can end up past the limit.
      for (; depth > 0; --depth) text.insert(Pick(text.size() + 1), 1, ')');
      for (; depth < 0; ++depth) text.insert(Pick(text.size() + 1), 1, '(');
    }
    return text;
  }

 private:
  std::string Raw() {
    // Cases 0 to 4 take a tenth of the texts each; the default takes the other half.
    switch (Pick(10)) {
      case 0: return Bytes(Length());
      case 1: return Repeat(Pick(2) ? "(" : ")", Pick(300)) + Symbols(Pick(20)) +
                     Repeat(Pick(2) ? ")" : "(", Pick(300));
      // Deep nesting with a minus at every level: up to 129 pairs, 258 characters, before the
      // symbols.
      case 2: return Repeat("-(", Pick(130)) + Symbols(Pick(8)) + Repeat(")", Pick(130));
      case 3: return Symbols(Pick(4)) + Repeat(std::string(1, "^*/+-"[Pick(5)]), Pick(200)) +
                     Symbols(Pick(4));
      // Balanced by count but closing before it opens, so it gets past the count without being
      // well formed.
      case 4: return Repeat(")(", Pick(130));
      default: return Symbols(Length());
    }
  }
  // n must be at least 1, because n - 1 on an unsigned 0 wraps round to the largest value.
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // Mostly short texts, some up to the limit and a few past it.
  std::size_t Length() {
    const std::size_t kind = Pick(100);
    if (kind < 70) return Pick(41);
    if (kind < 95) return Pick(256);
    return 256 + Pick(400);
  }
  std::string Symbols(std::size_t length) {
    // Repeated characters raise their odds: "*", "-", "(" and ")" each stand here three times
    // among 29. "E" and "x" bring in characters that belong to no number or operator.
    static const std::string alphabet = "0123456789.()+-*/^ **((--))Ex";
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[Pick(alphabet.size())];
    return text;
  }
  std::string Bytes(std::size_t length) {
    std::string text;
    // Covers all 256 byte values, zero included, which a std::string holds like any other
    // character.
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>(Pick(256));
    return text;
  }
  static std::string Repeat(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t k = 0; k < times; ++k) text += part;
    return text;
  }
  std::mt19937 random_;
};

TEST(EvaluatorFuzzTest, AnyTextGivesACodeAndStaysInBounds) {
  constexpr int kTexts = 200'000;
  TextMaker maker(20240607);
  std::map<int, int> codes;
  std::size_t longest = 0, characters = 0, evaluated = 0;
  for (int n = 0; n < kTexts; ++n) {
    const std::string text = maker.Next();
    longest = std::max(longest, text.size());
    characters += text.size();
    float value = kUntouched;
    std::int16_t error = -1;
    Evaluate(text, value, error);
    ++codes[error];

    const std::int16_t early = ExpectedEarlyError(text);
    if (early != kEvalOk) {
      ASSERT_EQ(error, early) << "text #" << n;
      ASSERT_EQ(value, kUntouched) << "text #" << n;
    } else {
      ASSERT_TRUE(error == kEvalOk || error == kEvalNumberExpected || error == kEvalOverflow ||
                  error == kEvalDivisionByZero)
          << "text #" << n << " gave " << error;
      // Holds for the error codes too: after an overflow or a division by zero the value must
      // still be finite.
      ASSERT_TRUE(std::isfinite(value)) << "text #" << n;
      ++evaluated;
    }
  }
  std::printf("%d texts, %zu characters, longest %zu, %zu evaluated; error codes:", kTexts,
              characters, longest, evaluated);
  for (const auto& [code, count] : codes) std::printf(" %d: %d", code, count);
  std::printf("\n");
  // Three early codes and the four allowed after evaluation make seven. A smaller count means the
  // generator no longer reaches one of them.
  EXPECT_EQ(codes.size(), 7u) << "every code should turn up";
}

// Well-formed expressions against a straightforward recursive-descent
// reading of the same rules: left to right within a level, ^ over * and /
// over + and -, a unary minus on the operand that follows it, single
// precision at every step.
class Reference {
 public:
  // Expects the compact, well-formed form: no blanks, "^" for powers, brackets matched. Nothing
  // here checks that.
  explicit Reference(std::string text) : text_(std::move(text)) {}
  float Value() { return Sum(); }
  bool Skipped() const { return skipped_; }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  float Apply(char op, float left, float right) {
    float result = 0;
    switch (op) {
      case '+': result = left + right; break;
      case '-': result = left - right; break;
      case '*': result = left * right; break;
      case '/':
        if (right == 0) {
          // The left operand stands in for the result so that parsing can go on; once the flag is
          // set, the caller doesn't compare the value.
          skipped_ = true;
          return left;
        }
        result = left / right;
        break;
      default: result = std::pow(left, right);
    }
    // Catches NaN as well as infinity, for example a negative base raised to 0.5, or 0^-1.
    if (!std::isfinite(result)) {
      skipped_ = true;
      return left;
    }
    return result;
  }
  float Sum() {
    float value = Product();
    while (Peek() == '+' || Peek() == '-') {
      const char op = text_[at_++];
      value = Apply(op, value, Product());
    }
    return value;
  }
  float Product() {
    float value = Power();
    while (Peek() == '*' || Peek() == '/') {
      const char op = text_[at_++];
      value = Apply(op, value, Power());
    }
    return value;
  }
  float Power() {
    float value = Unary();
    while (Peek() == '^') {
      ++at_;
      // Powers group from the left like the other levels: 2^3^2 is 8^2 = 64, not 2^9.
      value = Apply('^', value, Unary());
    }
    return value;
  }
  float Unary() {
    if (Peek() == '-') {
      ++at_;
      // The minus binds tighter than "^", since Power gets its operands from here: -2^2 is (-2)^2
      // = 4. One minus is taken per operand, which is as many as ExpressionMaker writes.
      return -Primary();
    }
    return Primary();
  }
  float Primary() {
    if (Peek() == '(') {
      ++at_;
      const float value = Sum();
      // Steps over the closing bracket, at which Sum stops because it is no operator.
      ++at_;
      return value;
    }
    const std::size_t start = at_;
    while ((Peek() >= '0' && Peek() <= '9') || Peek() == '.') ++at_;
    float value = 0;
    std::from_chars(text_.data() + start, text_.data() + at_, value, std::chars_format::fixed);
    return value;
  }
  std::string text_;
  std::size_t at_ = 0;
  bool skipped_ = false;
};

class ExpressionMaker {
 public:
  explicit ExpressionMaker(std::uint32_t seed) : random_(seed) {}
  // An expression in the reference's compact form.
  std::string Next(int depth = 0) {
    std::string text = Term(depth);
    // Adds up to three more terms, so an expression has one to four at its level.
    for (std::size_t n = Pick(4); n > 0; --n) text += std::string(1, "^*/+-"[Pick(5)]) + Term(depth);
    return text;
  }
  // The same expression as a user might type it: blanks here and there,
  // "**" for some powers.
  std::string Typed(const std::string& compact) {
    std::string text;
    for (char c : compact) {
      // A blank may fall inside a number, as in "1 2" for 12; the expected value is still that of
      // the compact form.
      if (Pick(8) == 0) text += ' ';
      text += c == '^' && Pick(2) == 0 ? std::string("**") : std::string(1, c);
    }
    return text;
  }

 private:
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  std::string Number() {
    static const char* const shapes[] = {"7", "0", "12", "3.5", ".25", "100", "2", "9", "0.5", "1"};
    return shapes[Pick(10)];
  }
  std::string Term(int depth) {
    const std::string sign = Pick(4) == 0 ? "-" : "";
    // Brackets nest at most four deep, since terms at depth 4 are plain numbers. This is what ends
    // the recursion through Next.
    if (depth < 4 && Pick(4) == 0) return sign + "(" + Next(depth + 1) + ")";
    return sign + Number();
  }
  std::mt19937 random_;
};

TEST(EvaluatorFuzzTest, WellFormedExpressionsFollowThePrecedenceRules) {
  constexpr int kExpressions = 100'000;
  ExpressionMaker maker(1992);
  int compared = 0, skipped = 0, tooLong = 0;
  for (int n = 0; n < kExpressions; ++n) {
    const std::string compact = maker.Next();
    // Measured on the compact form, as the limit is in ExpectedEarlyError; the typed form may be
    // longer.
    if (compact.size() > kMaxExpressionLength) {
      ++tooLong;
      continue;
    }
    const std::string typed = maker.Typed(compact);
    Reference reference(compact);
    const float expected = reference.Value();
    float value = kUntouched;
    std::int16_t error = -1;
    Evaluate(typed, value, error);
    // Meaningful only after Value() has run, which sets the flag. Either code will do, because the
    // reference doesn't record which kind of operation it skipped.
    if (reference.Skipped()) {
      ++skipped;
      ASSERT_TRUE(error == kEvalDivisionByZero || error == kEvalOverflow) << typed << " gave " << error;
      continue;
    }
    ++compared;
    ASSERT_EQ(error, kEvalOk) << typed;
    // Exact equality, with no tolerance: both sides must apply the operations in the same order
    // and round to float at every step.
    ASSERT_EQ(value, expected) << typed;
  }
  std::printf("%d expressions: %d compared exactly, %d with a skipped operation, %d too long\n",
              kExpressions, compared, skipped, tooLong);
}

}  // namespace
}  // namespace qw::testing

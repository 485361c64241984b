#include "accessories/evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qw {

namespace {

constexpr std::string_view kOperators = "^*/+-";
constexpr std::string_view kNumberChars = "0123456789.";

bool IsOperator(char c) { return kOperators.find(c) != std::string_view::npos; }
bool IsNumberChar(char c) { return kNumberChars.find(c) != std::string_view::npos; }

// The 1-based character at `position` of a text known to reach it.
char At(const std::string& text, std::size_t position) { return text[position - 1]; }

// Wraps the operator at `position` on both sides: right first, so that the
// operator stays at `position` for the left side; afterwards it stands at
// position + 1.
void WrapBoth(std::string& text, std::size_t position) {
  WrapOperand(text, position, WrapDirection::kRight);
  WrapOperand(text, position, WrapDirection::kLeft);
}

// Wraps every operator of `level`, scanning from the left.
void WrapLevel(std::string& text, std::string_view level) {
  std::size_t position = 1;
  while (position <= text.size()) {
    if (level.find(At(text, position)) != std::string_view::npos) {
      WrapBoth(text, position);
      position += 2;
    } else {
      position += 1;
    }
  }
}

// The result of one operation, or the left operand with `error` set when
// the operation is skipped.
float Apply(char op, float left, float right, std::int16_t& error) {
  float result = 0;
  switch (op) {
    case '+': result = left + right; break;
    case '-': result = left - right; break;
    case '*': result = left * right; break;
    case '/':
      if (right == 0) {
        error = kEvalDivisionByZero;
        return left;
      }
      result = left / right;
      break;
    default: result = std::pow(left, right); break;
  }
  if (!std::isfinite(result)) {
    error = kEvalOverflow;
    return left;
  }
  return result;
}

}  // namespace

bool ParensBalanced(const std::string& text) {
  long depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
  }
  return depth == 0;
}

void WrapOperand(std::string& text, std::size_t position, WrapDirection direction) {
  const std::size_t size = text.size();
  if (direction == WrapDirection::kRight) {
    for (std::size_t k = position + 1; k <= size; ++k) {
      const char c = At(text, k);
      if (IsOperator(c)) {
        text.insert(k - 1, 1, ')');
        return;
      }
      if (c == '(') {
        // Its matching ")", or the last character when the text ends first;
        // ")" goes before that character (before or after a ")" is the same).
        long depth = 0;
        std::size_t match = k;
        for (; match <= size; ++match) {
          if (At(text, match) == '(') ++depth;
          if (At(text, match) == ')' && --depth == 0) break;
        }
        if (match > size) match = size;
        text.insert(match - 1, 1, ')');
        return;
      }
    }
    text.push_back(')');
    return;
  }
  for (std::size_t k = std::min(position, size + 1); k > 1;) {
    --k;
    const char c = At(text, k);
    if (IsOperator(c)) {
      text.insert(k, 1, '(');
      return;
    }
    if (c == ')') {
      long depth = 0;
      std::size_t match = k;
      for (; match >= 1; --match) {
        if (At(text, match) == ')') ++depth;
        if (At(text, match) == '(' && --depth == 0) break;
      }
      if (match < 1) match = 1;
      text.insert(match, 1, '(');
      return;
    }
  }
  text.insert(0, 1, '(');
}

void Parenthesize(std::string& text) {
  text = "(" + text + ")";

  // Unary minus first, so that it binds to the operand that follows. A "-"
  // is unary only after "(" or another operator; after a digit, a "." or a
  // ")" it is a subtraction, and wrapping it here would pull its left
  // operand away from a "*" before it ("2*(1+2)-3"). The search goes on
  // right after each "-", so that "5--3" finds its second one.
  std::size_t found = text.find('-', 1);
  while (found != std::string::npos) {
    const std::size_t position = found + 1;
    const char before = At(text, position - 1);
    std::size_t next = position;  // 0-based index of the character after the "-"
    if (before == '(' || IsOperator(before)) {
      WrapBoth(text, position);
      next = position + 1;
    }
    found = text.find('-', next);
  }

  WrapLevel(text, "^");
  WrapLevel(text, "*/");
  WrapLevel(text, "+-");

  text = text.substr(1, text.size() - 2);
}

float ReadNumber(std::string_view& text, std::int16_t& error) {
  std::size_t run = 0;
  while (run < text.size() && IsNumberChar(text[run])) ++run;
  if (run == 0) {
    error = kEvalNumberExpected;
    return 0;
  }
  std::string_view number = text.substr(0, run);
  text.remove_prefix(run);

  const std::size_t point = number.find('.');
  if (point != std::string_view::npos) {
    const std::size_t second = number.find('.', point + 1);
    if (second != std::string_view::npos) number = number.substr(0, second);
  }
  if (number == ".") return 0;

  float value = 0;
  const auto read = std::from_chars(number.data(), number.data() + number.size(), value,
                                    std::chars_format::fixed);
  if (read.ec == std::errc::result_out_of_range) {
    // Too large, or a fraction too small to hold.
    const std::string_view whole = number.substr(0, point);
    if (whole.find_first_not_of('0') != std::string_view::npos) {
      error = kEvalOverflow;
      return std::numeric_limits<float>::max();
    }
    return 0;
  }
  return value;
}

float EvalTerm(std::string_view& text, std::int16_t& error) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    negative = true;
  }
  float result = 0;
  if (text.empty() || text.front() != '(') {
    result = ReadNumber(text, error);
  } else {
    text.remove_prefix(1);
    result = EvalSum(text, error);
    if (!text.empty()) text.remove_prefix(1);
  }
  return negative ? -result : result;
}

float EvalSum(std::string_view& text, std::int16_t& error) {
  const float value = EvalTerm(text, error);
  if (error != kEvalOk) return value;
  if (text.empty() || !IsOperator(text.front())) return value;
  const char op = text.front();
  text.remove_prefix(1);
  const float rest = EvalSum(text, error);
  return Apply(op, value, rest, error);
}

void Evaluate(const std::string& expression, float& value, std::int16_t& error) {
  // Blanks go first, so that "* *" is a power too.
  std::string compact;
  for (char c : expression) {
    if (c != ' ') compact += c;
  }
  std::string text;
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const bool power = compact[k] == '*' && k + 1 < compact.size() && compact[k + 1] == '*';
    text += power ? '^' : compact[k];
    if (power) ++k;
  }

  if (text.empty()) {
    error = kEvalEmpty;
    return;
  }
  if (text.size() > kMaxExpressionLength) {
    error = kEvalTooLong;
    return;
  }
  if (!ParensBalanced(text)) {
    error = kEvalParentheses;
    return;
  }
  error = kEvalOk;
  Parenthesize(text);
  std::string_view rest = text;
  value = EvalSum(rest, error);
}

}  // namespace qw

// The expression evaluator behind the calculator: numbers, parentheses,
// unary minus and the operators ^ (also written **), * and /, + and -, in
// single precision.
//
// Precedence is made explicit first (Parenthesize wraps every operator with
// its operands in parentheses), then the text is read from the left by
// EvalSum. Within a level operators group left to right ("8-3-2" is 3,
// "2^3^2" is 64); ^ binds tightest, then * and /, then + and -; a unary minus
// applies to the operand that follows it ("-2^2" is 4, "2^-1" is 0.5).
//
// Whatever the text, the evaluator reads and writes only inside it, always
// ends, and reports through its error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qw {

// Error codes of Evaluate.
inline constexpr std::int16_t kEvalOk = 0;
// A number was expected and something else was found.
inline constexpr std::int16_t kEvalNumberExpected = 2;
// The numbers of opening and closing parentheses differ.
inline constexpr std::int16_t kEvalParentheses = 4;
// A result or a number beyond single precision, or a power without a real
// value; the operation is skipped and the left operand stays.
inline constexpr std::int16_t kEvalOverflow = 6;
// The text is longer than kMaxExpressionLength once its blanks are removed.
inline constexpr std::int16_t kEvalTooLong = 7;
// The expression is empty once its blanks are removed.
inline constexpr std::int16_t kEvalEmpty = 8;
// Division by zero; the division is skipped and the left operand stays.
inline constexpr std::int16_t kEvalDivisionByZero = 9;

// The longest expression Evaluate takes. The calculator's own expressions
// stay below 80 characters; the bound keeps the work and the nesting of a
// hostile text small.
inline constexpr std::size_t kMaxExpressionLength = 255;

enum class WrapDirection { kRight, kLeft };

// Evaluates `expression` (not changed). Blanks are ignored and "**" is "^".
// value is set unless the error is 4, 7 or 8 (then it keeps what it held);
// after an error 2, 6 or 9 it is whatever the evaluation reached. A missing
// number counts as 0. Reading ends where no operator follows an operand, so
// the rest of "2x3" (or of "1E+07") is not looked at.
void Evaluate(const std::string& expression, float& value, std::int16_t& error);

// True when the text holds as many "(" as ")"; their order plays no part.
bool ParensBalanced(const std::string& text);

// Wraps every operator with its two operands in parentheses, so that reading
// from the left gives the precedence described above; for instance "2*3+4"
// becomes "((2*3)+4)" and "-3+5" becomes "(((-3))+5)". A "-" is unary at the
// start and after "(" or another operator.
void Parenthesize(std::string& text);

// Puts a parenthesis around the operand on one side of the operator at the
// 1-based `position`: kRight inserts ")" after the operand that starts at
// position + 1 (a parenthesised group counts as one operand), kLeft inserts
// "(" before the operand that ends at position - 1. A side without an
// operator before the text's end gets the parenthesis at that end.
void WrapOperand(std::string& text, std::size_t position, WrapDirection direction);

// Reads a sum from the front of `text` and consumes what it read: a term,
// then, when an operator follows, that operator and the rest as another
// EvalSum. A ")" or the end stops it without being consumed. error is set
// to 2, 6 or 9 as described for Evaluate and is never cleared; once it is
// set, no further operator is read.
float EvalSum(std::string_view& text, std::int16_t& error);

// An optional "-", then a number or a parenthesised sum (its ")" consumed).
float EvalTerm(std::string_view& text, std::int16_t& error);

// The longest run of "0123456789." at the front, consumed and converted
// (reading stops at its second "."; a run of only "." is 0). No run: error
// 2 and 0. A number beyond single precision: error 6 and the largest
// single-precision value.
float ReadNumber(std::string_view& text, std::int16_t& error);

}  // namespace qw

// Small helpers for the fixed-width byte strings of the dictionary and the
// screen: padding, blank tests and upper case of the ASCII letters (code
// page 437 letters above 127 are left as they are).
#pragma once

#include <cstddef>
#include <string>

namespace qw {

// `text` cut or blank-padded to `width` bytes.
inline std::string Padded(const std::string& text, std::size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

// True when `text` holds nothing but blanks (or nothing).
inline bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// `text` without the blanks at either end.
inline std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

inline std::string Upper(std::string text) {
  for (char& ch : text) ch = Upper(ch);
  return text;
}

}  // namespace qw

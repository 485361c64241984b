// Reading the screen as pictures: a stretch of a row compares as the UTF-8
// glyphs it shows ("┌[Test]──┐"), not as code page 437 character codes;
// attributes as bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace qw::testing {

// Columns first..last of a row of the frame, as the UTF-8 glyphs they show.
inline std::string Glyphs(const Frame& frame, int row, int first, int last) {
  std::string bytes;
  for (int column = first; column <= last; ++column) {
    bytes += static_cast<char>(frame.cells[(row - 1) * kColumns + column - 1] & 0xFF);
  }
  return Cp437ToUtf8(bytes);
}

inline std::uint8_t Attr(const Frame& frame, int row, int column) {
  return static_cast<std::uint8_t>(frame.cells[(row - 1) * kColumns + column - 1] >> 8);
}

}  // namespace qw::testing

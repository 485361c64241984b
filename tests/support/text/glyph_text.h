// Screens written as the glyphs they show: an expected row, frame or cell is
// UTF-8 text with the real box drawing and shades ("┌───┐", "░"), turned
// into the code page 437 codes behind it, through the platform's own map,
// wherever what it is compared with holds codes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace qw::testing {

// The code page 437 codes of text written with their glyphs, one code a
// glyph (the glyphs of the control positions, ►, ↑, ..., included). A glyph
// without a code, or text that is not UTF-8, fails the test and gives no
// code.
inline std::string Cp437Of(std::string_view glyphs) {
  std::string codes;
  for (std::size_t at = 0; at < glyphs.size();) {
    const Utf8Char next = DecodeUtf8(glyphs, at);
    const int code = next.broken ? -1 : Cp437OfGlyph(next.codePoint);
    if (code < 0) {
      ADD_FAILURE() << "no code page 437 code for \"" << glyphs.substr(at, next.length) << "\" in \"" << glyphs
                    << "\"";
    } else {
      codes += static_cast<char>(code);
    }
    at += next.length;
  }
  return codes;
}

// `glyphs` `times` times over ("═" 74 times: a frame's edge).
inline std::string Repeat(std::string_view glyphs, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += glyphs;
  return out;
}

}  // namespace qw::testing

// Code page 437, the character set of the screen grid and of every string of
// the program, against Unicode, which the terminal speaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qw {

// The code point of the glyph that shows the character `code` on screen:
// box drawing, shades, the symbols below 32 and at 127 included. 0 and 255
// show as blanks.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code page 437 code of the code point, or -1 when it has none. The
// glyphs of the control positions (1 to 31, 127) are not mapped back: typed,
// they would arrive as control keys.
int UnicodeToCp437(char32_t codePoint);

// The code whose glyph is `codePoint`, the control positions' glyphs
// included (the text form writes those codes so), or -1 when it has none.
int Cp437OfGlyph(char32_t codePoint);

// The UTF-8 text that shows the bytes, one glyph per byte.
std::string Cp437ToUtf8(std::string_view bytes);

// The code page 437 bytes of a UTF-8 text, for screen texts written in the
// source as the glyphs they show; a code point that has no code page 437
// character (or a broken sequence) becomes "?".
std::string Cp437FromUtf8(std::string_view utf8);

// The UTF-8 encoding of one code point.
std::string EncodeUtf8(char32_t codePoint);

// One code point read from UTF-8 text.
struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 1;  // the bytes it takes
  bool broken = false;     // no whole sequence starts there: one byte taken
  bool cut = false;        // broken because the text ends inside a sequence
                           // that more bytes could still complete
};

// The code point that begins at byte `at` of `utf8` (at < utf8.size()).
// Overlong forms, surrogates and values past U+10FFFF are broken.
Utf8Char DecodeUtf8(std::string_view utf8, std::size_t at);

// A text (UTF-8) of a dictionary, a file or a server as a message shows it
// on a terminal: each control character (below U+0020, U+007F to U+009F)
// written \uXXXX as JSON writes it, each byte of no whole sequence as its
// code page 437 glyph, anything else as it is. A terminal takes none of it
// as a command.
std::string PrintableText(std::string_view text);

}  // namespace qw

/*
 * Checks the conversions between code page 437 bytes, Unicode code points and UTF-8, and the
 * escaping of text for a terminal. The two directions of the code page are not inverses, and the
 * tests pin where they part: symbols in the control positions can be shown but not typed, while
 * some look-alike letters type a code that shows a different one. The check on escaped text walks
 * it with DecodeUtf8, so it is only as good as the decoder tested before it.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace qw {
namespace {

// Code points are compared as this text so that a failure prints U+00E9 and not a bare number.
std::string Hex(char32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
  return text;
}

std::string Codes(int from, int to) {
  std::string bytes;
  for (int code = from; code <= to; ++code) bytes += static_cast<char>(code);
  return bytes;
}

TEST(Cp437, PrintableCodesRoundTrip) {
  for (int code = 32; code <= 254; ++code) {
    // 127 shows the house, U+2302, which has no code on the way back. 0 and 255 stay outside the
    // loop because both show a space, and a space goes back to 32.
    if (code == 127) continue;
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(UnicodeToCp437(glyph), code) << "code " << code << " shows " << Hex(glyph);
  }
}

// Codes whose neighbours look alike, so a table shifted by one place fails.
TEST(Cp437, GlyphsOfLandmarkCodes) {
  const struct {
    int code;
    char32_t glyph;
  } cases[] = {
      {1, 0x263A},   {15, 0x263C},  {30, 0x25B2},  {31, 0x25BC},  {127, 0x2302},
      {128, 0x00C7}, {130, 0x00E9}, {155, 0x00A2}, {156, 0x00A3}, {157, 0x00A5},
      {158, 0x20A7}, {159, 0x0192}, {168, 0x00BF}, {175, 0x00BB}, {176, 0x2591},
      {177, 0x2592}, {178, 0x2593}, {179, 0x2502}, {186, 0x2551}, {191, 0x2510},
      {192, 0x2514}, {196, 0x2500}, {197, 0x253C}, {201, 0x2554}, {205, 0x2550},
      {206, 0x256C}, {217, 0x2518}, {218, 0x250C}, {219, 0x2588}, {220, 0x2584},
      {223, 0x2580}, {224, 0x03B1}, {225, 0x00DF}, {227, 0x03C0}, {228, 0x03A3},
      {230, 0x00B5}, {239, 0x2229}, {240, 0x2261}, {248, 0x00B0}, {250, 0x00B7},
      {253, 0x00B2}, {254, 0x25A0}, {65, U'A'},    {126, U'~'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Cp437ToUnicode(static_cast<std::uint8_t>(c.code))), Hex(c.glyph))
        << "code " << c.code;
  }
}

TEST(Cp437, SymbolsOfTheControlPositions) {
  EXPECT_EQ(Cp437ToUtf8(Codes(1, 31)), "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
}

TEST(Cp437, NulAndCode255ShowBlank) {
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(Cp437ToUnicode(255), U' ');
  EXPECT_EQ(UnicodeToCp437(U' '), 32);
  EXPECT_EQ(UnicodeToCp437(0x00A0), 255);
}

TEST(Cp437, EveryCodeShowsItsOwnVisibleGlyph) {
  std::map<char32_t, int> owner;
  for (int code = 1; code <= 254; ++code) {
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph <= 0xA0))
        << "code " << code << " shows the control or blank " << Hex(glyph);
    // emplace keeps the earlier entry when the glyph is already there, so the message can name
    // both codes.
    auto [it, fresh] = owner.emplace(glyph, code);
    EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code << " both show "
                       << Hex(glyph);
  }
}

TEST(Cp437, ControlPositionsAndUnknownsHaveNoCode) {
  for (int code = 1; code <= 31; ++code) {
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    // Code 21, for example, shows the section sign U+00A7, yet that sign gives -1 and not a
    // control byte.
    EXPECT_EQ(UnicodeToCp437(glyph), -1) << "glyph " << Hex(glyph) << " of code " << code;
    EXPECT_EQ(UnicodeToCp437(static_cast<char32_t>(code)), -1) << "control " << code;
  }
  EXPECT_EQ(UnicodeToCp437(0x2302), -1);  // the house of 127
  EXPECT_EQ(UnicodeToCp437(0x0000), -1);
  EXPECT_EQ(UnicodeToCp437(0x007F), -1);
  // A C1 control, though byte 0x85 is a letter in this code page: a code point must not pass
  // through as the byte of the same value.
  EXPECT_EQ(UnicodeToCp437(0x0085), -1);
  EXPECT_EQ(UnicodeToCp437(0x20AC), -1);   // euro sign
  EXPECT_EQ(UnicodeToCp437(0x00E3), -1);   // a with tilde
  EXPECT_EQ(UnicodeToCp437(0x1F600), -1);
  EXPECT_EQ(UnicodeToCp437(0x110000), -1);
}

TEST(Cp437, LookAlikeLettersTypeTheSameCode) {
  // These go one way: beta gives 225, but 225 shows U+00DF, so the typed letter comes back as the
  // code page's own.
  EXPECT_EQ(UnicodeToCp437(0x03B2), 225);  // beta as sharp s
  EXPECT_EQ(UnicodeToCp437(0x03BC), 230);  // mu as micro sign
  EXPECT_EQ(UnicodeToCp437(0x2126), 234);  // ohm sign as omega
  EXPECT_EQ(UnicodeToCp437(0x2211), 228);  // n-ary sum as sigma
}

TEST(Cp437, EncodeUtf8AtEveryLengthBoundary) {
  const struct {
    char32_t codePoint;
    // The bits of 0x2591 split as 0010, 010110 and 010001 behind the marks 1110, 10 and 10, giving
    // E2 96 91.
    const char* utf8;
  } cases[] = {
      {0x0000, "\0"},
      {0x0041, "A"},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x00E9, "\xC3\xA9"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x2591, "\xE2\x96\x91"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates and values past the last
      {0xDFFF, "\xEF\xBF\xBD"},  // plane become the replacement character
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Converting the pointer would stop at the NUL and give an empty string, so the one-byte text
    // is built by length.
    std::string expected = c.codePoint == 0 ? std::string(1, '\0') : c.utf8;
    EXPECT_EQ(EncodeUtf8(c.codePoint), expected) << Hex(c.codePoint);
  }
}

// What the decoder reads at the start of each text: the code point and its
// length, or a broken first byte (taken alone), and whether more bytes could
// still complete it.
TEST(Cp437, DecodeUtf8ReadsWholeSequencesOnly) {
  const struct {
    const char* name;
    std::string utf8;
    char32_t codePoint;  // 0 where broken
    // A broken sequence counts as one byte, so a reader goes on at the very next one: E2 96 before
    // 'a' reads as two broken bytes, then the letter.
    std::size_t length;
    bool broken;
    // Set only when the text ends inside a sequence that could still become valid. E2 96 may be
    // completed, but E0 80 may not, since after E0 the second byte must be at least A0.
    bool cut;
  } cases[] = {
      {"ASCII", "A", U'A', 1, false, false},
      {"two bytes, lowest", "\xC2\x80", 0x80, 2, false, false},
      {"two bytes, highest", "\xDF\xBF" "x", 0x7FF, 2, false, false},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, false, false},
      {"box drawing", "\xE2\x95\x94", 0x2554, 3, false, false},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, false, false},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3, false, false},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4, false, false},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, false, false},
      {"lone continuation byte", "\x80", 0, 1, true, false},
      {"overlong two bytes (C0)", "\xC0\xAF", 0, 1, true, false},
      {"overlong two bytes (C1)", "\xC1\xBF", 0, 1, true, false},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 1, true, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 1, true, false},
      {"surrogate, first", "\xED\xA0\x80", 0, 1, true, false},
      {"surrogate, last", "\xED\xBF\xBF", 0, 1, true, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 1, true, false},
      {"lead F5", "\xF5\x80\x80\x80", 0, 1, true, false},
      {"lead FF", "\xFF", 0, 1, true, false},
      {"lead then ASCII", "\xC3" "a", 0, 1, true, false},
      {"continuation missing mid-sequence", "\xE2\x96" "a", 0, 1, true, false},
      {"cut after the lead", "\xC3", 0, 1, true, true},
      {"cut after two of three", "\xE2\x96", 0, 1, true, true},
      {"cut after three of four", "\xF0\x9F\x98", 0, 1, true, true},
      {"bad second byte before the end", "\xE0\x80", 0, 1, true, false},
  };
  for (const auto& c : cases) {
    const Utf8Char got = DecodeUtf8(c.utf8, 0);
    EXPECT_EQ(got.broken, c.broken) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    if (!c.broken) {
      EXPECT_EQ(Hex(got.codePoint), Hex(c.codePoint)) << c.name;
    }
  }
}

TEST(Cp437, DecodeUtf8ReadsFromAnyPosition) {
  // Byte 0 is 'a', 1 and 2 are U+00E9, and 3 to 5 are U+2591. Keeping five bytes leaves E2 96, a
  // sequence cut short.
  const std::string text = "a\xC3\xA9\xE2\x96\x91";
  EXPECT_EQ(DecodeUtf8(text, 1).codePoint, U'\u00E9');
  EXPECT_EQ(DecodeUtf8(text, 3).codePoint, U'\u2591');
  EXPECT_TRUE(DecodeUtf8(text, 2).broken);  // a continuation byte
  EXPECT_TRUE(DecodeUtf8(text.substr(0, 5), 3).cut);
}

TEST(Cp437, Cp437ToUtf8ShowsBoxesShadesAndText) {
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(Cp437ToUtf8("\xB3\xB0\xB1\xB2\xDB\xB3"), "│░▒▓█│");
  // The literal is split before the 5 because a hex escape takes in every hex digit that follows
  // it.
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \x9C" "5"), "Café £5");
  EXPECT_EQ(Cp437ToUtf8(std::string("\0a\xFF", 3)), " a ");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

// No byte a terminal takes as a command: none below 0x20, no DEL, no C1
// control (alone, or encoded as U+0080 to U+009F), no broken sequence.
bool TerminalSafe(const std::string& text) {
  // A broken sequence returns and a whole one moves on by its length, at least one byte, so the
  // loop ends.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char next = DecodeUtf8(text, at);
    if (next.broken || next.codePoint < 0x20 || (next.codePoint >= 0x7F && next.codePoint <= 0x9F)) return false;
    at += next.length;
  }
  return true;
}

TEST(Cp437, PrintableTextEscapesControlsAndLeavesTheRestAsItIs) {
  const struct {
    const char* name;
    std::string text, shown;
  } cases[] = {
      {"printable text", "X$File \\ \"a\" Caf\xC3\xA9 \xE2\x95\x94", "X$File \\ \"a\" Caf\xC3\xA9 \xE2\x95\x94"},
      {"a title sequence", "\x1b]0;PWNED\x07", "\\u001b]0;PWNED\\u0007"},
      {"line ends and a NUL", std::string("a\nb\r\0c", 6), "a\\u000ab\\u000d\\u0000c"},
      {"DEL", "a\x7f", "a\\u007f"},
      {"a C1 control encoded", "\xC2\x9B" "31m", "\\u009b31m"},
      {"the first code point past the C1 controls", "\xC2\xA0", "\xC2\xA0"},
      {"a C1 control as a bare byte", "\x9B" "31m", "\xC2\xA2" "31m"},
      {"a sequence cut short", "a\xC3", "a\xE2\x94\x9C"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.text), c.shown);
    EXPECT_TRUE(TerminalSafe(PrintableText(c.text)));
  }
  // Alone, a byte from 0x80 up starts no whole sequence, so this loop covers the code page
  // fallback. The next one covers well-formed text of one and two bytes, the encoded C1 controls
  // included.
  for (int byte = 0; byte <= 255; ++byte) {
    EXPECT_TRUE(TerminalSafe(PrintableText(std::string(1, static_cast<char>(byte))))) << byte;
  }
  for (char32_t c = 0; c < 0x800; ++c) {
    EXPECT_TRUE(TerminalSafe(PrintableText(EncodeUtf8(c)))) << Hex(c);
  }
}

}  // namespace
}  // namespace qw

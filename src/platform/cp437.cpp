// Code page 437 against Unicode: the glyph table the display draws with and
// its inverse for typed characters.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace qw {
namespace {

// The glyph of every code, eight to a line.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00: blank, then the symbols of the control positions.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 to 0x7E: ASCII.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    // 0x7F is the house.
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80: accented letters and currency.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades, then single and double box drawing.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0: the last box pieces, then the block elements.
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek and mathematics; 0xFF, the no-break space, shows blank.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,
};

struct Reverse {
  char32_t codePoint;
  std::uint8_t code;
};

// Code points that keyboards send for the same letter under another name:
// the Greek beta and mu, the ohm and n-ary sum signs, the element-of sign
// and the empty set.
constexpr std::array<Reverse, 7> kAliases = {{
    {0x03B2, 225},
    {0x03BC, 230},
    {0x2126, 234},
    {0x2211, 228},
    {0x2208, 238},
    {0x2205, 237},
    {0x03D5, 237},
}};

// 32 to 126, 128 to 254, the no-break space for 255, and the aliases; sorted
// by code point for a binary search.
constexpr std::size_t kReverseSize = 95 + 127 + 1 + kAliases.size();

constexpr std::array<Reverse, kReverseSize> MakeReverse() {
  std::array<Reverse, kReverseSize> table{};
  std::size_t n = 0;
  for (int code = 32; code <= 254; ++code) {
    if (code != 127) {
      table[n++] = {kGlyphs[code], static_cast<std::uint8_t>(code)};
    }
  }
  table[n++] = {0x00A0, 255};
  for (const Reverse& alias : kAliases) table[n++] = alias;
  std::sort(table.begin(), table.end(), [](const Reverse& a, const Reverse& b) {
    return a.codePoint < b.codePoint;
  });
  return table;
}

constexpr std::array<Reverse, kReverseSize> kReverse = MakeReverse();

constexpr bool HasDuplicateCodePoint() {
  for (std::size_t i = 1; i < kReverse.size(); ++i) {
    if (kReverse[i - 1].codePoint == kReverse[i].codePoint) return true;
  }
  return false;
}
static_assert(!HasDuplicateCodePoint(),
              "two codes claim the same code point: the glyph table is wrong");

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

int UnicodeToCp437(char32_t codePoint) {
  auto it = std::lower_bound(
      kReverse.begin(), kReverse.end(), codePoint,
      [](const Reverse& entry, char32_t cp) { return entry.codePoint < cp; });
  if (it == kReverse.end() || it->codePoint != codePoint) return -1;
  return it->code;
}

int Cp437OfGlyph(char32_t codePoint) {
  const int code = UnicodeToCp437(codePoint);
  if (code >= 0) return code;
  for (int control = 1; control < 128; control = control == 31 ? 127 : control + 1) {
    if (kGlyphs[control] == codePoint) return control;
  }
  return -1;
}

std::string EncodeUtf8(char32_t codePoint) {
  // Surrogates and values past the last plane have no encoding.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacement;
  }
  std::string out;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

Utf8Char DecodeUtf8(std::string_view utf8, std::size_t at) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const unsigned char lead = byteAt(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t codePoint;
  // The range of the second byte: narrower after the leads whose shortest
  // sequences would be overlong, a surrogate or past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, true};
  }
  for (std::size_t n = 1; n < length; ++n) {
    if (at + n >= utf8.size()) return {0, 1, true, true};
    const unsigned char next = byteAt(at + n);
    if (next < low || next > high) return {0, 1, true};
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length};
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char byte : bytes) {
    out += EncodeUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
  }
  return out;
}

std::string PrintableText(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char next = DecodeUtf8(text, at);
    const char32_t c = next.codePoint;
    if (next.broken) {
      out += EncodeUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(text[at])));
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out.append(text, at, next.length);
    }
    at += next.length;
  }
  return out;
}

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string bytes;
  for (std::size_t k = 0; k < utf8.size();) {
    const Utf8Char next = DecodeUtf8(utf8, k);
    const int mapped = next.broken ? -1 : (next.codePoint < 0x80 ? static_cast<int>(next.codePoint)
                                                                 : UnicodeToCp437(next.codePoint));
    bytes += mapped < 0 ? '?' : static_cast<char>(mapped);
    k += next.length;
  }
  return bytes;
}

}  // namespace qw

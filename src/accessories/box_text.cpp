/*
 * Turns UTF-8 text into one screen byte per code point, so string length equals columns.
 */
#include "accessories/box_text.h"

#include "platform/cp437.h"

namespace qw {

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string bytes;
  for (std::size_t k = 0; k < utf8.size();) {
    const Utf8Char next = DecodeUtf8(utf8, k);
    // ASCII skips the table lookup; -1 stands for a broken sequence and ends as "?".
    const int mapped = next.broken ? -1 : (next.codePoint < 0x80 ? static_cast<int>(next.codePoint)
                                                                 : UnicodeToCp437(next.codePoint));
    bytes += mapped < 0 ? '?' : static_cast<char>(mapped);
    k += next.length;
  }
  return bytes;
}

}  // namespace qw

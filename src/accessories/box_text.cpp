#include "accessories/box_text.h"

#include "platform/cp437.h"

namespace qw {

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string bytes;
  std::size_t k = 0;
  while (k < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[k]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    bool broken = lead >= 0x80 && lead < 0xC0;
    for (std::size_t n = 1; n < length; ++n) {
      if (k + n >= utf8.size() || (static_cast<unsigned char>(utf8[k + n]) & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(utf8[k + n]) & 0x3F);
    }
    const int mapped = broken ? -1 : (code < 0x80 ? static_cast<int>(code) : UnicodeToCp437(code));
    bytes += mapped < 0 ? '?' : static_cast<char>(mapped);
    k += broken ? 1 : length;
  }
  return bytes;
}

}  // namespace qw

// Text as a terminal takes it: the bytes it would obey as commands.
#pragma once

#include <cstddef>
#include <string>

namespace qw::testing {

// The bytes of `text` a terminal would take as a command: below 0x20 but
// the line end, DEL, and the C1 controls, bare or encoded as U+0080 to
// U+009F (a bare byte from 0x80 up is safe only inside a sequence).
inline std::string ControlBytesIn(const std::string& text) {
  std::string found;
  std::size_t continuations = 0;  // still owed to the sequence begun
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool continuation = byte >= 0x80 && byte <= 0xBF;
    const bool encodedC1 = byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || encodedC1 || (continuation && continuations == 0)) {
      found += "byte " + std::to_string(byte) + " at " + std::to_string(at) + "; ";
    }
    if (continuation && continuations > 0) {
      --continuations;
    } else {
      continuations = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    }
  }
  return found;
}

}  // namespace qw::testing

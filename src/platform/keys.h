// Key values as the toolkit sees them: one character for an ordinary key, or
// the character 0 followed by the keyboard scan code for an extended key.
#pragma once

#include <cstdint>
#include <string>

namespace qw {

enum Scan : std::uint8_t {
  kScanF5 = 63,
  kScanF9 = 67,
  kScanF10 = 68,
  kScanHome = 71,
  kScanUp = 72,
  kScanPgUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPgDn = 81,
  kScanIns = 82,
  kScanDel = 83,
};

inline constexpr char kEnter = 13;
inline constexpr char kEsc = 27;
inline constexpr char kBackspace = 8;

inline std::string ExtendedKey(std::uint8_t scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

inline bool IsExtendedKey(const std::string& key) {
  return key.size() == 2 && key[0] == '\0';
}

}  // namespace qw

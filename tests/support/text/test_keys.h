// The keys the unit tests type, as the toolkit sees them (platform/keys.h):
// named once for every test. The end-to-end tests send the terminal's own
// byte sequences instead and name those in tests/e2e.
#pragma once

#include <string>

#include "platform/keys.h"

namespace qw::testing {

inline const std::string kEnterKey(1, kEnter);
inline const std::string kEscKey(1, kEsc);
inline const std::string kBackKey(1, kBackspace);
inline const std::string kUp = ExtendedKey(kScanUp);
inline const std::string kDown = ExtendedKey(kScanDown);
inline const std::string kLeft = ExtendedKey(kScanLeft);
inline const std::string kRight = ExtendedKey(kScanRight);
inline const std::string kHome = ExtendedKey(kScanHome);
inline const std::string kEnd = ExtendedKey(kScanEnd);
inline const std::string kPgUp = ExtendedKey(kScanPgUp);
inline const std::string kPgDn = ExtendedKey(kScanPgDn);
inline const std::string kIns = ExtendedKey(kScanIns);
inline const std::string kDel = ExtendedKey(kScanDel);
inline const std::string kF5 = ExtendedKey(kScanF5);
inline const std::string kF9 = ExtendedKey(kScanF9);
inline const std::string kF10 = ExtendedKey(kScanF10);

}  // namespace qw::testing

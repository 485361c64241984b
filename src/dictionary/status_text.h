// The texts of the record-manager statuses, for messages and the error log.
#pragma once

#include <cstdint>
#include <string>

namespace qw {

// The code, a comma and a description in capitals ("4,KEY NOT FOUND") for
// the codes 0 to 53 and 80 to 92. Any other code gives its decimal value, led
// by a blank when it is 0 or more and by a minus sign when negative, followed
// by ",UNKNOWN ERROR".
std::string StatusText(std::int16_t status);

}  // namespace qw

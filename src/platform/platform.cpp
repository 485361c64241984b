/*
 * Holds one shared Platform whose pointers are null until InstallPlatform overwrites it.
 */
#include "platform/platform.h"

namespace qw {

namespace {
Platform installed;
}

Platform& CurrentPlatform() { return installed; }

void InstallPlatform(const Platform& platform) { installed = platform; }

}  // namespace qw

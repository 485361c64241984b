// The one place where an errno value of a call on a file's path becomes a
// record-manager status. The same value means another thing by what the
// call was for: a missing directory is a missing file at open and a
// directory error at creation.
#pragma once

#include "engine/status.h"

namespace qw::engine {

// What the call that failed was for.
enum class FileCall {
  kOpen,    // opening a file that should be there (open)
  kCreate,  // making a new one (lstat, mkdir, open, fsync, rename, link)
};

// The status for errno value `error` of a call for `call`.
// Both: kAccessDenied no permission; kBadFileName a name too long or a loop
// of symbolic links.
// kOpen: kFileNotFound no such file; kTooManyFiles too many files open;
// kIoError anything else.
// kCreate: kDirectoryError no such directory; kAccessDenied also a read-only
// file system; kDiskFull disk full; kCreateIoError the path exists or
// anything else.
Status FromErrno(int error, FileCall call);

}  // namespace qw::engine

/*
 * Maps an errno value to a status through one switch, keeping no state and never reading the
 * global errno, so callers pass the value in.
 */
#include "engine/errno_status.h"

#include <cerrno>

namespace qw::engine {

Status FromErrno(int error, FileCall call) {
  const bool create = call == FileCall::kCreate;
  switch (error) {
    case EACCES:
    case EPERM:
      return status::kAccessDenied;
    case ENAMETOOLONG:
    case ELOOP:
      return status::kBadFileName;
    case ENOENT:
    // With "a/b" where "a" is a plain file, opening gives kFileNotFound and creating
    // kDirectoryError.
    case ENOTDIR:
      return create ? status::kDirectoryError : status::kFileNotFound;
    case EROFS:
      return create ? status::kAccessDenied : status::kIoError;
    case ENOSPC:
    case EDQUOT:
      return create ? status::kDiskFull : status::kIoError;
    case EMFILE:
    case ENFILE:
      return create ? status::kCreateIoError : status::kTooManyFiles;
    case EEXIST:  // the path is taken: nothing is ever replaced
    // Even 0 lands here, so no input yields kOk.
    default:
      return create ? status::kCreateIoError : status::kIoError;
  }
}

}  // namespace qw::engine

// Making a new record file.
#pragma once

#include <string>

#include "engine/layout.h"
#include "engine/status.h"

namespace qw::engine {

// Writes an empty record file with `layout` (already checked) at `path`. The
// database is built and synced under a temporary name in the same directory,
// then linked into place only if `path` is still free, so the file appears
// complete or not at all and nothing at `path` is ever replaced. Answers kOk;
// kBadFileName bad name; kCreateIoError the path exists or the file cannot be
// written; kDirectoryError no such directory; kAccessDenied no permission;
// kDiskFull disk full.
Status CreateRecordFile(const std::string& path, const Layout& layout);

}  // namespace qw::engine

// The engine's SQLite file layer: SQLite's own unix one, except that it
// opens only regular files.
//
// SQLite opens a database's journal at every read transaction, not only at
// Open, and opening a FIFO for reading blocks until a writer comes; a device
// or a socket is no place for pages either. So every named file SQLite asks
// for (databases, journals, super-journals) that exists as anything but a
// regular file is refused with SQLITE_CANTOPEN at once.
//
// SQLite names a file by its absolute path, which its unix layer keeps to
// about 512 bytes; a file in the working directory of a longer path is
// named by its own name instead (see vfs.cpp).
#pragma once

#include <string>

namespace qw::engine {

// The name of the layer, to pass to sqlite3_open_v2; it is registered on the
// first call (not as the default). nullptr when SQLite has no unix layer.
const char* RegularFilesVfs();

// The name SQLite gives the file at `path` through the layer, which its
// journals and super-journals are named after and list: "" when it has
// none (its absolute path is too long for SQLite and it lies outside the
// working directory).
std::string SqliteName(const std::string& path);

}  // namespace qw::engine

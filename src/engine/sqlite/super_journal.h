// Super-journals that a killed commit left behind.
//
// SQLite commits a transaction over several files through a super-journal
// beside the main database, which lists the files' journals. A process
// killed after making it but before any journal points to it leaves the file
// behind, and SQLite never removes it. It is harmless, but it is litter.
#pragma once

#include <string>

namespace qw::engine {

// Removes the super-journals in the directory of the database at `path` that
// list its journal and none of whose journals is hot.
//
// REQUIRES: the caller holds a read lock on the database at `path` (is inside
// a read transaction on it). A process committing through a super-journal
// holds an exclusive lock on every database it lists, from before it makes
// the super-journal until it deletes it; so under that read lock no live
// commit can own one that lists this database, and one that no hot journal
// points to is left over.
void RemoveStaleSuperJournals(const std::string& path);

}  // namespace qw::engine

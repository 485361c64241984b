// Hot journals, judged before SQLite meets them.
//
// A journal that a killed writer left behind is "hot": it begins with a
// non-zero byte and no process holds the database's reserved lock (SQLite's
// own test). The next reader rolls it back into the database. A journal
// written for another file, or for this file at another age (a backup
// restored beside the journal of a later crash), would then overwrite good
// pages with strange ones. So the engine judges the journal of each record
// file before SQLite opens the file, by what SQLite would play back:
//
// - the journal header's page size is the file's;
// - every record is whole, with its checksum (SQLite would stop part-way at
//   the first that is not, with part of the transaction undone);
// - the first page-1 image carries the file's marks and schema, which data
//   writes never change (header bytes 0-23 and 40-91, and all of the page
//   after the header; a file of format 2 has its random identity there);
// - the file's change counter (header offset 24) equals the image's (the
//   killed writer had not written page 1 yet) or is one more (it had);
// - the file's stamp is the one in the journal's image of its page (the
//   writer had not written that page yet) or the journal's own (it had).
//
// The stamp names the write that made the file as it is: each transaction
// that writes a file first rewrites the one row of qw_file, so that its page
// leads the journal, and sets that row's rowid to the random number that
// SQLite put in the journal's header. A journal of a write that was undone
// and followed by others (a copy put back, a backup restored) finds another
// stamp, though the counter may be only one more (or, in exclusive locking
// mode, where SQLite counts a run of commits once, the same). A journal
// without the stamp's page is of a writer that sets no stamp: then the
// counter alone judges it.
//
// Record files run with cache spill off: a writer writes the database only
// while it commits, after page 1 is in the journal. So a hot journal
// without a page-1 image left the file untouched, and is set aside.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace qw::engine {

enum class JournalVerdict {
  kNone,        // no journal, an empty or finished one, or a live writer's
  kHot,         // hot, and written for this file at this age
  kUntouched,   // hot, without a page-1 image: the file was never written
  kForeign,     // hot, and not this file's, or not at this age
  kNotRegular,  // the journal's name is taken by another kind of file
};

// Judges the journal at `journal` (SQLite's name for it) of the record file
// open on `fd`, whose page 1 is read only through `fd`.
//
// REQUIRES: no SQLite connection of this process has the file open, and
// `fd` holds the engine's flock on it. The reserved lock test (F_GETLK)
// sees other processes' locks only, and the lock taken by SetJournalAside
// is released by a close of any of the process's descriptors of the file.
// A SQLite reader's own reserved test sees that lock as a writer's, so it
// leaves the journal alone meanwhile.
JournalVerdict JudgeJournal(int fd, const std::string& journal);

// The random number in the header of the journal that SQLite writes for
// database `schema` of `db` in the running transaction: the stamp that the
// transaction gives the file. False before the transaction wrote a page.
bool RunningJournalKey(sqlite3* db, const std::string& schema, std::uint32_t& key);

enum class AsideResult { kDone, kNotHot, kFailed };

// Renames an untouched journal to `journal` + "-aside" (replacing an older
// one), judged again under the reserved lock so that no writer can start
// meanwhile. kNotHot when it is no longer an untouched hot journal (a
// writer took it over, or it is gone); kFailed when it stays.
//
// REQUIRES: as JudgeJournal.
AsideResult SetJournalAside(int fd, const std::string& journal);

}  // namespace qw::engine

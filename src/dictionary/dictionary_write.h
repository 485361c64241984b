// A whole dictionary written at once, as a load from its text does: into a
// place without dictionary files, or over the records of one. Through the
// call layer, so on files or on a server alike.
#pragma once

#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/records.h"

namespace qw {

struct DictionaryWriteEnd {
  bool created = false;             // the three files were made for it
  std::vector<std::string> faults;  // one line each; nothing written then
};

// Stores `records` (each file's in the order to insert them) as the
// dictionary at `place`, through the record manager installed for it.
//
// - None of the three files there: creates them with their creation
//   layouts, opens them exclusively and fills them in one transaction. In
//   a directory they are made and committed in a hidden work directory
//   there (".quillwork-load-" and six characters) and then take their
//   names, FILE.DDF last; on a server they are created in the transaction.
//   So a process killed anywhere leaves the whole dictionary or none (in a
//   directory, at the very moment of the names, FIELD.DDF and INDEX.DDF
//   without FILE.DDF). Each write into a directory first clears what such
//   a killed write left: its work directory, and the names its files took
//   when FILE.DDF is not there.
// - All three there and `replace`: opens them exclusively (refused while
//   another program has one open), checks that they are laid out as
//   created, and replaces their records in one transaction.
// - Anything else (a dictionary without `replace`, part of one) is refused.
//
// Nothing is written unless all of it is: a failure part way undoes the
// transaction and removes the files this call created, so the place is
// left as it was. `stop` is asked between records; when it answers true
// the write ends so too.
DictionaryWriteEnd WriteDictionary(const DictionaryPlace& place, const DictionaryRecords& records, bool replace,
                                   bool (*stop)() = nullptr);

}  // namespace qw

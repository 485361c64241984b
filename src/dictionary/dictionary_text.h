// The dictionary as text: the three files' records to and from JSON that
// people keep under version control and review as diffs. Pure: no record
// manager, no files.
//
//   {
//     "definitions": [
//       {
//         "description": "X$File",
//         "location": "file.ddf",
//         "flags": 16,
//         "reserved": "reserved__",
//         "fields": [
//           {"name": "Xf$Id", "type": 1, "size": 2, "decimals": 0, "offset": 0, "flags": 0},
//           ...
//         ]
//       },
//       ...
//     ],
//     "keys": [
//       {"file": 1, "definition": "X$File", "field": 1, "name": "Xf$Id", "number": 0, "part": 0, "flags": 4},
//       ...
//     ]
//   }
//
// Definitions stand in file-id order and their fields in field-id order, so
// the ids are the order itself and the text holds none but the key
// segments' (file, field), which it also gives by description and name.
// Members stand in a fixed order, a field or a segment on one line, so a
// change to one field is a change to one line. Texts are code page 437 as
// UTF-8, without the blanks that pad them to their width; a NUL byte is
// written \u0000 and the byte 255 as the no-break space.
//
// Read back, ids are recomputed from the order (file ids 1..n, field ids
// dense in that order, offsets running) and segments are found by
// description and field name; the text's ids and offsets are only compared,
// and those that disagree are noted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dictionary/records.h"

namespace qw {

// The text of a dictionary, or the faults that keep it from one: a field
// that belongs to no definition has no place in the text. Notes name the
// segments whose field is not one of their definition's, which the text
// gives without a definition or field name (null): reading it back refuses
// them until someone names the field.
struct DictionaryText {
  std::string text;
  std::vector<std::string> faults;
  std::vector<std::string> notes;
};

DictionaryText DictionaryToText(const DictionaryRecords& records);

// The records a text describes, ready to be stored in that order, or the
// problems that keep it from being stored, each one line naming its place
// ("definition 2 (X$Field), field 3 (Xe$Name): size 0 is not 1 to 9999").
// Notes name the ids and offsets of the text that disagree with the
// recomputed ones. Texts of the input are quoted shortened to 40
// characters; past the first 100 problems (and notes) only their number is
// kept. The time taken is linear in the length of the text.
struct DictionaryFromTextResult {
  DictionaryRecords records;
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  std::size_t moreProblems = 0;  // left out of `problems`
  std::size_t moreNotes = 0;     // left out of `notes`
};

DictionaryFromTextResult DictionaryFromText(std::string_view text);

}  // namespace qw

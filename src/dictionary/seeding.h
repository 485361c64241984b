// Creating and seeding the dictionary files, and the check at open that a
// file has the shape it is created with: through the access layer, with
// the messages the user sees meanwhile.
#pragma once

#include <cstdint>

#include "dictionary/access.h"

namespace qw {

// Creates dictionary file n through AccessDictionary (slot 0): 0, or 85
// when another program was creating the file meanwhile (it is that
// program's, or it is still being made); any other failure is reported
// there, the file named, and ends the program.
Status CreateDictionaryFile(DictionaryAccess& access, std::int16_t n);

// Inserts the seed records of the open file n: the dictionary's description
// of itself. A record refused with a duplicate key shows the file's loading
// message and seeding goes on.
void SeedDictionaryFile(DictionaryAccess& access, std::int16_t n);

// True when dictionary file n (1 to 3), open in its slot, has the record
// length and keys it is created with. Another shape (another dictionary
// file's, or no dictionary file's) would take records it cannot hold, so
// such a file is not used.
bool HasCreationLayout(DictionaryAccess& access, std::int16_t n);

// Shows "WRONG RECORD LAYOUT IN <name> - PRESS ANY KEY" until a key is
// pressed and logs it as the open's record-manager errors are logged (see
// LogRecordManagerError), with "WRONG RECORD LAYOUT" for the status text. A
// log that cannot be written is a run-time error of the caller's step.
void ShowLayoutError(DictionaryAccess& access, std::int16_t n);

}  // namespace qw

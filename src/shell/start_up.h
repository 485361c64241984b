// The program's entry and its orderly end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dictionary/record_manager.h"
#include "dictionary/shut_down.h"

namespace qw {

// The banner's publisher line, 41 characters.
inline const std::string kPublisherLine = "     Published by Quillwork Software     ";

// Which dictionary files existed at start-up (index 1 to 3); those that did
// not are created and seeded.
extern std::array<bool, 4> FileFound;

}  // namespace qw

// Program entry: the title and banner, the dictionary's place opened for
// the record manager when one is given (the current directory, or a server:
// one that cannot be reached ends the program with 3, the record manager
// inactive, before any question; without a place the record manager
// installed stays), the existence test of the three dictionary files with
// the create questions, creation, opening (waiting while another program
// holds a file), seeding, then the editor. Never returns: the program ends
// through ShutDown or an error end. A start that ends otherwise than by a
// refusal (N or Esc) before the files it created are seeded removes those
// files again.
void StartUp(const std::optional<DictionaryPlace>& place = std::nullopt);

// Opens dictionary file n (1 to 3). Returns with Status 0 (open, the file
// laid out as created) or 12 (not found, after a message box). While another
// program holds the file the status line blinks "WAITING FOR FILE " and the
// name, and the open is tried again every 100 ms until it goes through; Esc
// meanwhile ends the program as a refused create question does. A file of
// another layout is reported with ShowLayoutError; it and any other status
// end the program.
void OpenDictionaryFile(std::int16_t n);

// True unless the record manager finds no file of the name (followed by one
// NUL byte): a read-only open that answers anything but 12 (a file it
// cannot open is there, and is reported when opened).
bool FileExists(const std::string& name);

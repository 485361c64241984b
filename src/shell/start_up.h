// The program's entry and its orderly end.
#pragma once

#include <optional>
#include <string>

#include "dictionary/access.h"
#include "dictionary/record_manager.h"
#include "dictionary/shut_down.h"

namespace qw {

// The banner's publisher line, 41 characters.
inline const std::string kPublisherLine = "     Published by Quillwork Software     ";

// Program entry, on a fresh access layer: the title and banner, the
// dictionary's place opened for the record manager when one is given (the
// current directory, or a server: one that cannot be reached ends the
// program with 3, the record manager inactive, before any question;
// without a place the record manager installed stays), the existence test
// of the three dictionary files with the create questions, creation,
// opening (waiting while another program holds a file), seeding, then the
// editor. Never returns: the program ends through ShutDown or an error
// end. A start that ends otherwise than by a refusal (N or Esc) before the
// files it created are seeded removes those files again.
[[noreturn]] void StartUp(DictionaryAccess& access, const std::optional<DictionaryPlace>& place = std::nullopt);

}  // namespace qw

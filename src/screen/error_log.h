// The error log "ERRORS.ERR": an append-only text file in the current
// directory, one CR LF line per reported error. A line is the date
// (MM-DD-YYYY), the time (HH:MM:SS) and the items of the report, each item
// but the last followed by blanks up to the next multiple of 14 columns (1 to
// 14 blanks), so the time starts in column 15 and the third item in column 29.
#pragma once

#include <string>
#include <vector>

#include "screen/toolkit.h"

namespace qw {

inline const std::string kErrorLogName = "ERRORS.ERR";

// The items joined in 14-column zones, with CR LF at the end.
std::string ZonedLine(const std::vector<std::string>& items);

// Marks that an error was reported to the user in this run, which the
// program's exit status then says; ErrorWasReported tells it.
void NoteErrorReported(Toolkit& tk);
bool ErrorWasReported(const Toolkit& tk);

// Appends a line of today's date, the time and `items` to the log. A log
// that cannot be opened or written raises run-time error 75.
void AppendErrorLog(Toolkit& tk, const std::vector<std::string>& items);

}  // namespace qw

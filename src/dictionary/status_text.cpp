/*
 * Turns a status code into its text by looking it up in three tables, one for each unbroken run of
 * codes: 0 to 53, 80 to 92 and 95 to 98. A code's place in its table is the code less the first
 * code of its run, so the entries must stay in order without gaps. Codes outside the runs get a
 * text built from the number itself.
 */
#include "dictionary/status_text.h"

#include <cstddef>

namespace qw {

namespace {

// Codes 0 to 53.
const char* const kLowTexts[] = {
    "0,OK",
    "1,INVALID OPCD",
    "2,I/O ERROR",
    "3,FILE NOT OPEN",
    "4,KEY NOT FOUND",
    "5,DUPLICATE ERROR",
    "6,INVALID KEY NO",
    "7,DIFFERENT KEY NO",
    "8,INVALID POSITION",
    "9,END OF FILE",
    "10,MODIFIABLE ERROR",
    "11,INVALID FILE NAME",
    "12,FILE NOT FOUND",
    "13,EXTENSION ERROR",
    "14,PRE-OPEN ERROR",
    "15,PRE-IMAGE ERROR",
    "16,EXPANSION ERROR",
    "17,CLOSE ERROR",
    "18,DISK FULL",
    "19,UNRECOVERABLE ERROR",
    "20,RECORD MANAGER INACTIVE",
    "21,KEY BUFFER ERROR",
    "22,RECORD BUFFER",
    "23,POSITION BLOCK",
    "24,PAGE SIZE",
    "25,CREATE I/O ERROR",
    "26,NUMBER OF KEYS",
    "27,KEY POSITION",
    "28,RECORD LENGTH",
    "29,KEY LENGTH",
    "30,NOT A RECORD FILE",
    "31,EXTEND ERROR",
    "32,EXTEND I/O ERROR",
    "33,UNKNOWN ERROR",
    "34,EXTEND NAME",
    "35,DIRECTORY ERROR",
    "36,TRANS. ERROR",
    "37,BEGIN TRANS.",
    "38,TRANS. CONTROL FILE",
    "39,END/ABORT TRANSACTION",
    "40,TRANS. MAX FILES",
    "41,TRANS. OPEN/CLOSE",
    "42,INCOMPLETE ACCEL.ACCESS",
    "43,INVALID DATA REC. ADDR.",
    "44,NULL KEY PATH",
    "45,INCONSISTENT KEY FLAGS",
    "46,ACCESS DENIED",
    "47,MAXIMUM OPEN FILES",
    "48,INVALID ALT-SEQ-DEF",
    "49,KEY TYPE ERROR",
    "50,OWNER ALREADY SET",
    "51,INVALID OWNER",
    "52,ERROR WRITING CACHE",
    "53,INVALID INTERFACE",
};

// Codes 80 to 92.
const char* const kHighTexts[] = {
    "80,CONFLICT",
    "81,LOCK FULL",
    "82,LOST POSITION",
    "83,READ OUTSIDE TRANS.",
    "84,RECORD IN USE",
    "85,FILE IN USE",
    "86,FILE FULL",
    "87,HANDLE FULL",
    "88,MODE ERROR",
    "89,NAME ERROR",
    "90,DEVICE FULL",
    "91,SERVER ERROR",
    "92,TRANS. FULL",
};

// The engine's own codes, from 95.
const char* const kEngineTexts[] = {
    "95,INTERRUPTED",
    "96,UNFINISHED WRITE",
    "97,STATEMENT TIMEOUT",
    "98,NOT RUN",
};

constexpr int kHighFirst = 80;
// The counts come from the tables, so an entry appended to one widens the range StatusText accepts
// for it. Each run must still end before the next begins, as the earlier test wins.
constexpr int kLowCount = static_cast<int>(std::size(kLowTexts));
constexpr int kHighCount = static_cast<int>(std::size(kHighTexts));
constexpr int kEngineFirst = 95;
constexpr int kEngineCount = static_cast<int>(std::size(kEngineTexts));

}  // namespace

std::string StatusText(std::int16_t status) {
  if (status >= 0 && status < kLowCount) return kLowTexts[status];
  // Status 84, for example, gives index 84 - 80 = 4, the entry "84,RECORD IN USE"; 93 is already
  // past the table's 13 entries.
  if (status >= kHighFirst && status < kHighFirst + kHighCount) {
    return kHighTexts[status - kHighFirst];
  }
  if (status >= kEngineFirst && status < kEngineFirst + kEngineCount) {
    return kEngineTexts[status - kEngineFirst];
  }
  // Here come negative codes, 54 to 79, 93, 94 and those above 98: 93 gives " 93,UNKNOWN ERROR"
  // and -1 gives "-1,UNKNOWN ERROR".
  const std::string number = std::to_string(status);
  return (status >= 0 ? " " : "") + number + ",UNKNOWN ERROR";
}

}  // namespace qw

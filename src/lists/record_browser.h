// The record browser: lets the user pick one record of any record-manager
// file by looking at it, page by page in the order of a key, through the pick
// list. It opens the file itself, with a position block of its own, and
// closes it again before it returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/toolkit.h"

namespace qw {

// The record area every read fills.
using BrowserBuffer = std::array<char, 2048>;

// Lists the records of `fileName` in the order of key `keyNumber`.
//
// keyBuffer: on entry the search text: records whose key starts with it; with
// a leading "+" those whose key contains it, with "!" those holding it
// anywhere (3 characters at least); a "~" after these positions after the
// text instead of at it. Case is ignored. On return it holds the last key
// read.
//
// layout: "return pairs#display pairs#fixed first line", each pair list
// "offset,length,offset,length..." with 1-based offsets, at most 10 pairs;
// the fixed first line, if any, heads every page.
//
// Returns the return fields of the chosen record, joined by single blanks;
// the character 13 for the fixed first line; the character 27 for Esc, no
// records, a failed open, a bad layout or a too short global search.
//
// title: shown on the first page only.
std::string RecordBrowser(Toolkit& tk, const std::string& fileName, std::int16_t keyNumber, std::string& keyBuffer,
                          const std::string& title, const std::string& layout, BrowserBuffer& recordBuffer);

struct BrowserPair {
  int offset;  // 1-based
  int length;
};

// Parses one field list of a layout. False when it holds no pair, more than
// 10, anything but numbers, or an offset or length below 1. A pair reaching
// past the record area is cut to it.
bool ParseFieldList(const std::string& list, std::vector<BrowserPair>& pairs);

}  // namespace qw

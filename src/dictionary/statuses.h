// The record manager's statuses by name, for the callers of the call layer,
// and the one rule of which statuses a caller acts on itself.
#pragma once

#include <cstdint>

#include "dictionary/record_manager.h"
#include "engine/status.h"

namespace qw {

// The names the engine gives its statuses (status::kOk, status::kNotFound,
// ...): one list for the call layer and everything above it.
namespace status = engine::status;

// 80 to 85: a record or file that another program has in use, or changed
// since this one read it. Worth trying again.
constexpr bool IsBusy(std::int16_t s) { return s >= 80 && s <= 85; }

// 18 disk full, 46 access denied, 97 statement timeout: what refuses a
// write without ending the program (see AccessDictionary).
constexpr bool IsWriteRefusal(std::int16_t s) {
  return s == status::kDiskFull || s == status::kAccessDenied || s == status::kStatementTimeout;
}

// 4 or 9: no record with the key, or the end of the key: the two ways a Get
// finds nothing.
constexpr bool IsEndOrNotFound(std::int16_t s) { return s == status::kNotFound || s == status::kEndOfFile; }

// The statuses a caller of `operation` acts on itself: success, nothing
// found, busy, a duplicate key on an insert, and a file not open on a close.
// Any other is a fault to report.
constexpr bool IsExpected(std::int16_t operation, std::int16_t s) {
  return s == status::kOk || IsEndOrNotFound(s) || IsBusy(s) ||
         (s == status::kDuplicateKey && operation == kOpInsert) || (s == status::kNotOpen && operation == kOpClose);
}

}  // namespace qw

// The record manager's statuses by name, for the callers of the call layer,
// the status the access layer answers with, and the one rule of which
// statuses a caller acts on itself.
#pragma once

#include <cstdint>

#include "dictionary/record_manager.h"
#include "engine/status.h"

namespace qw {

// The names the engine gives its statuses (status::kOk, status::kNotFound,
// ...): one list for the call layer and everything above it.
namespace status = engine::status;

// A status the access layer answers: the record manager's number itself,
// which is what the error log and the messages show ("100,UNKNOWN ERROR").
// Compares with the names above (`s == status::kNotFound`).
class Status {
 public:
  constexpr Status(std::int16_t code = status::kOk) : code_(code) {}
  constexpr std::int16_t Code() const { return code_; }
  constexpr bool Ok() const { return code_ == status::kOk; }
  friend constexpr bool operator==(const Status&, const Status&) = default;

 private:
  std::int16_t code_;
};

// 80 to 85: a record or file that another program has in use, or changed
// since this one read it. Worth trying again.
constexpr bool IsBusy(Status s) { return s.Code() >= 80 && s.Code() <= 85; }

// 18 disk full, 46 access denied, 97 statement timeout: what refuses a
// write without ending the program (see AccessDictionary).
constexpr bool IsWriteRefusal(Status s) {
  return s == status::kDiskFull || s == status::kAccessDenied || s == status::kStatementTimeout;
}

// 4 or 9: no record with the key, or the end of the key: the two ways a Get
// finds nothing.
constexpr bool IsEndOrNotFound(Status s) { return s == status::kNotFound || s == status::kEndOfFile; }

// The statuses a caller of `operation` acts on itself: success, nothing
// found, busy, a duplicate key on an insert, and a file not open on a close.
// Any other is a fault to report.
constexpr bool IsExpected(Operation operation, Status s) {
  return s.Ok() || IsEndOrNotFound(s) || IsBusy(s) || (s == status::kDuplicateKey && operation == kOpInsert) ||
         (s == status::kNotOpen && operation == kOpClose);
}

}  // namespace qw

#include "engine/server/server_session.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/layout.h"
#include "engine/server/server_engine.h"
#include "engine/server/server_status.h"

namespace qw::engine {
namespace {

// How long a statement runs before the interrupt check is asked, and then
// how often.
constexpr int kCheckEveryMs = 50;

// How long a cancelled statement's end is waited for: a server path that
// stalls (a network gone quiet) must not hold the program.
constexpr auto kCancelWait = std::chrono::milliseconds(1000);

}  // namespace

bool Succeeded(const PGresult* result) {
  if (result == nullptr) return false;
  const ExecStatusType s = PQresultStatus(result);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

Session::Session(PGconn* conn) : conn_(conn) {}

Session::~Session() { PQfinish(conn_); }

void Session::Swap(Session& other) {
  std::swap(conn_, other.conn_);
  std::swap(broken_, other.broken_);
  std::swap(abandoned_, other.abandoned_);
  std::swap(cancelled_, other.cancelled_);
  cancelSent_.swap(other.cancelSent_);
  message_.swap(other.message_);
  sqlstate_.swap(other.sqlstate_);
}

bool Session::inTransactionBlock() const {
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

bool Session::inFailedTransaction() const {
  return PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

namespace {

// `text` through one of libpq's quotings, or "" when it cannot be quoted.
template <typename Escape>
std::string Escaped(PGconn* conn, const std::string& text, Escape escape) {
  char* quoted = escape(conn, text.data(), text.size());
  if (quoted == nullptr) return {};
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

}  // namespace

std::string Session::Quote(const std::string& name) const { return Escaped(conn_, name, PQescapeIdentifier); }

std::string Session::Literal(const std::string& text) const { return Escaped(conn_, text, PQescapeLiteral); }

namespace {

// A statement's parameters as libpq takes them, every one in binary: on the
// stack for as many as a record file's statements take (an Update: the
// record, one value per key, the id and the record as read), so that a
// request allocates nothing for them.
class BinaryParams {
 public:
  static constexpr int kInline = 3 + kMaxKeys;

  BinaryParams(const Param* params, int count) {
    if (count > kInline) {
      heapValues_.resize(static_cast<std::size_t>(count));
      heapLengths_.resize(static_cast<std::size_t>(count));
      heapFormats_.assign(static_cast<std::size_t>(count), 1);
      values_ = heapValues_.data();
      lengths_ = heapLengths_.data();
      formats_ = heapFormats_.data();
    }
    for (int i = 0; i < count; ++i) {
      values_[i] = params[i].data;
      lengths_[i] = params[i].length;
      formats_[i] = 1;
    }
  }
  BinaryParams(const BinaryParams&) = delete;
  BinaryParams& operator=(const BinaryParams&) = delete;

  const char* const* values() const { return values_; }
  const int* lengths() const { return lengths_; }
  const int* formats() const { return formats_; }

 private:
  const char* inlineValues_[kInline];
  int inlineLengths_[kInline];
  int inlineFormats_[kInline];
  const char** values_ = inlineValues_;
  int* lengths_ = inlineLengths_;
  int* formats_ = inlineFormats_;
  std::vector<const char*> heapValues_;
  std::vector<int> heapLengths_;
  std::vector<int> heapFormats_;
};

}  // namespace

Result Session::Prepared(const std::string& name, const Param* params, int count) {
  if (broken_) return nullptr;
  const BinaryParams binary(params, count);
  if (!PQsendQueryPrepared(conn_, name.c_str(), count, binary.values(), binary.lengths(),
                           binary.formats(), 1)) {
    broken_ = PQstatus(conn_) == CONNECTION_BAD;
    return nullptr;
  }
  return Wait();
}

Result Session::Params(const std::string& sql, const Param* params, int count) {
  if (broken_) return nullptr;
  const BinaryParams binary(params, count);
  if (!PQsendQueryParams(conn_, sql.c_str(), count, nullptr, binary.values(),
                         binary.lengths(), binary.formats(), 1)) {
    broken_ = PQstatus(conn_) == CONNECTION_BAD;
    return nullptr;
  }
  return Wait();
}

Result Session::Exec(const std::string& sql) {
  if (broken_) return nullptr;
  if (!PQsendQuery(conn_, sql.c_str())) {
    broken_ = PQstatus(conn_) == CONNECTION_BAD;
    return nullptr;
  }
  return Wait();
}

bool Session::EnterPipeline() {
  if (broken_) return false;
  return PQenterPipelineMode(conn_) == 1;
}

bool Session::SendPrepared(const std::string& name, const Param* params, int count) {
  if (broken_) return false;
  const BinaryParams binary(params, count);
  if (PQsendQueryPrepared(conn_, name.c_str(), count, binary.values(), binary.lengths(),
                          binary.formats(), 1) == 1) {
    return true;
  }
  broken_ = PQstatus(conn_) == CONNECTION_BAD;
  return false;
}

bool Session::SendPrepare(const std::string& name, const std::string& sql, int count) {
  if (broken_) return false;
  // Every parameter of the engine's statements is a bytea.
  constexpr Oid kByteaOid = 17;
  const std::vector<Oid> types(static_cast<std::size_t>(count), kByteaOid);
  if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), count, types.data()) == 1) return true;
  broken_ = PQstatus(conn_) == CONNECTION_BAD;
  return false;
}

bool Session::SendText(const std::string& sql) {
  if (broken_) return false;
  if (PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) == 1) return true;
  broken_ = PQstatus(conn_) == CONNECTION_BAD;
  return false;
}

bool Session::SendSync() {
  if (broken_) return false;
  if (PQpipelineSync(conn_) == 1) return true;
  broken_ = PQstatus(conn_) == CONNECTION_BAD;
  return false;
}

void Session::ExitPipeline() {
  if (!broken_) PQexitPipelineMode(conn_);
}

void Session::SendCancel() {
  // PQcancel waits for the server to close the cancel's own connection,
  // without a bound, so it runs on a thread of its own that nobody waits
  // for: it owns its copy of the cancel key and frees it when done. Where
  // the path to the server stalls it is still waiting when the program
  // ends.
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel == nullptr) return;
  auto sent = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([cancel, sent] {
      char error[256];
      PQcancel(cancel, error, sizeof error);
      PQfreeCancel(cancel);
      sent->store(true);
    }).detach();
    cancelSent_ = std::move(sent);
  } catch (const std::system_error&) {
    // No thread to be had: the statement is given up when the wait runs out.
    PQfreeCancel(cancel);
  }
}

bool Session::CancelDelivered(std::chrono::steady_clock::time_point deadline) {
  if (cancelSent_ == nullptr) return true;
  while (!cancelSent_->load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(nullptr, 0, 5);
  }
  cancelSent_.reset();
  return true;
}

void Session::Abandon() {
  // The server undoes the transaction once the connection closes; the
  // goodbye that PQfinish sends must not wait on a full socket.
  broken_ = true;
  abandoned_ = true;
  PQsetnonblocking(conn_, 1);
}

Result Session::Wait() {
  ++roundTrips_;
  cancelled_ = false;
  std::chrono::steady_clock::time_point cancelledAt{};
  Result kept;
  for (;;) {
    // Reads whatever has come, asking the check between waits.
    while (PQisBusy(conn_)) {
      pollfd p{PQsocket(conn_), POLLIN, 0};
      const int ready = ::poll(&p, 1, kCheckEveryMs);
      if (ready < 0 && errno != EINTR) {
        broken_ = true;
        return nullptr;
      }
      if (ready == 0) {
        if (check_ && !cancelled_ && check_()) {
          SendCancel();
          cancelled_ = true;
          cancelledAt = std::chrono::steady_clock::now();
        } else if (cancelled_ && std::chrono::steady_clock::now() - cancelledAt > kCancelWait) {
          Abandon();
          return nullptr;
        }
        continue;
      }
      if (!PQconsumeInput(conn_)) {
        broken_ = true;
        return nullptr;
      }
    }
    PGresult* next = PQgetResult(conn_);
    if (next == nullptr) break;
    // The first failure is kept; after it the server runs nothing more of
    // the text.
    if (kept == nullptr || Succeeded(kept.get())) kept.reset(next);
    else PQclear(next);
  }
  // The statement is over, but the next one waits for the cancel sent
  // during this one: the server ignores a cancel that finds it idle.
  if (cancelled_ && !CancelDelivered(cancelledAt + kCancelWait)) {
    Abandon();
    return nullptr;
  }
  if (PQstatus(conn_) == CONNECTION_BAD) broken_ = true;
  if (kept == nullptr || (broken_ && !Succeeded(kept.get()))) return nullptr;
  return kept;
}

Status Session::Failure(const PGresult* result) {
  if (abandoned_) {
    message_ = "the server did not end the cancelled statement";
    sqlstate_.clear();
    return engine::status::kInterrupted;
  }
  if (result == nullptr || broken_ || PQstatus(conn_) == CONNECTION_BAD) {
    broken_ = true;
    message_ = PQerrorMessage(conn_);
    sqlstate_.clear();
    return engine::status::kServerError;
  }
  const char* text = PQresultErrorMessage(result);
  message_ = text ? text : "";
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  sqlstate_ = state ? state : "";
  // The server ends the session after these, whether or not libpq has seen
  // the end yet.
  if (EndsSession(sqlstate_)) broken_ = true;
  return FromServerStatement(sqlstate_, cancelled_);
}

}  // namespace qw::engine

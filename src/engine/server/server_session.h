// One server session of the server engine: statements sent through libpq
// and their results waited for, with the interrupt check asked while a
// statement runs, and the translation of the server's failures into
// record-manager statuses.
//
// Thread rules: one thread. A cancel runs on a thread of its own that
// touches nothing of the session.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/status.h"

namespace qw::engine {

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// True when `result` is a success of a statement (with or without rows).
bool Succeeded(const PGresult* result);

// A parameter in binary form: bytes as they are (bytea) or an int8.
struct Param {
  const char* data;
  int length;
};

class Session {
 public:
  // Takes `conn`, connected.
  explicit Session(PGconn* conn);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the prepared statement `name` with binary parameters, results in
  // binary. Null when the statement could not be sent or its result not read
  // (the connection broke); otherwise its result, success or failure.
  Result Prepared(const std::string& name, const Param* params, int count);
  // The same for SQL text of one statement.
  Result Params(const std::string& sql, const Param* params, int count);
  // Runs SQL text of one or more statements without parameters: the first
  // failure's result, or else the last result. Null as above.
  Result Exec(const std::string& sql);

  // Pipeline mode, for a batch: statements are sent one after another
  // without waiting, and their results read in order with Next once a sync
  // is sent. False when the connection would not take it (broken).
  bool EnterPipeline();
  bool SendPrepared(const std::string& name, const Param* params, int count);
  bool SendPrepare(const std::string& name, const std::string& sql, int count);
  // SQL text of one statement without parameters (a savepoint's).
  bool SendText(const std::string& sql);
  bool SendSync();
  // The next result of the pipeline (the sync's too), waited for as a
  // statement's; null as above.
  Result Next() { return Wait(); }
  void ExitPipeline();

  // The status of a failed result (null: the connection broke), and its
  // message into message(). kInterrupted (and from then on) once a cancelled
  // statement was given up on.
  Status Failure(const PGresult* result);

  // The SQLSTATE of the last failure; "" when it had none.
  const std::string& sqlstate() const { return sqlstate_; }
  bool broken() const { return broken_; }
  bool inTransactionBlock() const;
  bool inFailedTransaction() const;
  PGconn* conn() const { return conn_; }
  const std::string& message() const { return message_; }
  void ClearMessage() { message_.clear(); }
  // Says why in place of the server's message (one the engine's own check
  // made the server give).
  void SetMessage(std::string text) { message_ = std::move(text); }

  // How many times a statement text or a prepared statement was sent and
  // its results waited for (each is one round trip to the server). Swap
  // leaves it: it counts what this object sent, on whichever connection.
  long roundTrips() const { return roundTrips_; }

  // A quoted identifier (libpq's quoting), or "" when `name` cannot be one.
  std::string Quote(const std::string& name) const;
  // A quoted string literal (libpq's quoting), or "" when `text` cannot be one.
  std::string Literal(const std::string& text) const;

  // While a statement runs, `check` is asked about every 50 ms; once it
  // answers true the statement is cancelled, and its end waited for about
  // a second. Then the session gives it up: the connection counts as
  // broken, the server undoes the transaction when it closes, and every
  // failure answers 95.
  // The check must not throw.
  void SetInterruptCheck(std::function<bool()> check) { check_ = std::move(check); }
  // The check installed, no longer asked.
  std::function<bool()> TakeInterruptCheck() { return std::exchange(check_, {}); }
  // True when the interrupt check asks to stop.
  bool InterruptAsked() const { return check_ && check_(); }

  // Trades connections with `other`, with what each knows of its own
  // (broken, the last failure): for a connection made again, whose session
  // then closes the old one. The interrupt checks stay.
  void Swap(Session& other);

 private:
  // Reads the results of the statements sent; see Exec for which is kept.
  Result Wait();
  // Asks the server to cancel the running statement, without waiting.
  void SendCancel();
  // Waits, until `deadline` at the most, for the cancel request sent to be
  // delivered: one still on its way could cancel the next statement. False
  // when it is still on its way then.
  bool CancelDelivered(std::chrono::steady_clock::time_point deadline);
  // Gives up on the running statement and the connection.
  void Abandon();

  PGconn* conn_;
  std::function<bool()> check_;
  bool broken_ = false;
  bool abandoned_ = false;
  bool cancelled_ = false;  // the last statement was cancelled by the check
  long roundTrips_ = 0;
  // Set by the thread that sends the last cancel request once it is
  // delivered (or failed); null while none is on its way.
  std::shared_ptr<std::atomic<bool>> cancelSent_;
  std::string message_;
  std::string sqlstate_;
};

}  // namespace qw::engine

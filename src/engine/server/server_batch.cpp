// The server engine's batch of writes: every request of it sent in libpq's
// pipeline mode behind a savepoint, and the results read back in order.
// A request that fails without undoing the transaction (a taken value, a
// record not found or not as read) does not stop the server from running
// the ones sent after it: those are undone by going back to the savepoint
// and sending the ones before it again.
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batch_steps.h"
#include "engine/record_steps.h"
#include "engine/server/server_engine_state.h"

namespace qw::engine {
namespace {

constexpr char kSavepoint[] = "SAVEPOINT qw_batch";
constexpr char kRelease[] = "RELEASE SAVEPOINT qw_batch";
constexpr char kBackToSavepoint[] = "ROLLBACK TO SAVEPOINT qw_batch";

std::string Param(std::size_t n) {
  std::string out = "$";
  out += std::to_string(n);
  return out;
}

// The record a Get Equal on `key` would find, as a WITH query "f".
std::string FoundQuery(const std::string& table, const Layout& layout, int key,
                       const std::string& value) {
  const bool duplicates = layout.keys[static_cast<std::size_t>(key)].duplicates();
  return "f AS (SELECT id, " + BoundedText("data", layout.recordLength) + " AS data FROM " +
         table + " WHERE " +
         ServerKeyColumn(static_cast<std::size_t>(key)) + ServerOperator("=") + value +
         (duplicates ? " ORDER BY id" : "") + " LIMIT 1)";
}

// Value $1, record as read $2 (empty: any) -> id, data found, deleted.
std::string DeleteText(const std::string& table, const Layout& layout, int key) {
  const std::string eq = ServerOperator("=");
  return "WITH " + FoundQuery(table, layout, key, "$1") + ", d AS (DELETE FROM " + table +
         " WHERE id" + eq + "(SELECT id FROM f) AND (pg_catalog.length($2)" + eq +
         "0 OR data" + eq + "$2) RETURNING 1) SELECT f.id, f.data, (SELECT pg_catalog.count(*) "
         "FROM d) FROM f";
}

// Record $1, keys $2..., value, record as read -> id, data found, updated,
// a unique value taken by another row.
std::string UpdateText(const std::string& table, const Layout& layout, int key) {
  const std::size_t keys = layout.keys.size();
  const std::string eq = ServerOperator("=");
  const std::string value = Param(keys + 2);
  const std::string old = Param(keys + 3);
  std::string taken;
  for (std::size_t k = 0; k < keys; ++k) {
    if (layout.keys[k].duplicates()) continue;
    if (!taken.empty()) taken += " OR ";
    taken += "EXISTS (SELECT 1 FROM " + table + " WHERE " + ServerKeyColumn(k) + eq + Param(k + 2) +
             " AND id" + ServerOperator("<>") + "(SELECT id FROM f))";
  }
  if (taken.empty()) taken = "false";
  std::string set = "data = $1";
  for (std::size_t k = 0; k < keys; ++k) set += ", " + ServerKeyColumn(k) + " = " + Param(k + 2);
  return "WITH " + FoundQuery(table, layout, key, value) + ", c AS (UPDATE " + table + " SET " +
         set + " WHERE id" + eq + "(SELECT id FROM f) AND data" + eq + old + " AND NOT (" + taken +
         ") RETURNING 1) SELECT f.id, f.data, (SELECT pg_catalog.count(*) FROM c), " + taken +
         " FROM f";
}

// What one request came to on the server.
struct Outcome {
  Status status = status::kNotRun;
  bool found = false;  // an Update or Delete found its record
  std::int64_t id = 0;
  std::string record;  // the record found
};

bool SoftFailure(Status st) { return st != status::kOk && st != status::kNotRun; }

}  // namespace

// One run of a batch: the checks before the server, the pipeline that
// sends the requests that passed and reads what each came to, and, when
// the server ran requests after one that failed, the undoing of those.
class ServerEngine::State::Batch {
 public:
  Batch(State& s, std::vector<BatchRequest>& requests) : s_(s), requests_(requests) {}

  Status Run() {
    MarkNotRun(requests_, 0);
    if (requests_.empty()) return status::kOk;
    if (!s_.inTransaction) return requests_.front().status = status::kNoTransaction;
    if (Status st = s_.Enter(); st != status::kOk) return requests_.front().status = st;
    Check();
    ForgetPreparedOfAnotherBackend();
    if (sent_ == 0) return requests_.front().status = refused_;
    Pipeline(sent_, true);
    const std::size_t soft = FirstSoft();
    if (Undone() && undoneAt_ <= soft) return UndoneEnd(undoneAt_);
    if (soft < sent_ && (soft + 1 < sent_ || Undone())) return Undo(soft);
    ApplyBefore(soft + 1);
    if (soft < sent_) return requests_[soft].status;
    if (sent_ < requests_.size()) return requests_[sent_].status = refused_;
    return status::kOk;
  }

 private:
  // What was sent in a pipeline, in order: the savepoint's statements, and
  // each request after the statement it is the first to need, if any.
  struct Sent {
    std::size_t request;  // the request it belongs to
    bool statement;       // a statement prepared for it (else the request itself)
    std::string name;
  };

  // The checks before the server: the requests up to the first refused
  // (`refused_`) are sent; that one answers its check if all before it
  // succeed.
  void Check() {
    for (sent_ = 0; sent_ < requests_.size(); ++sent_) {
      const BatchRequest& r = requests_[sent_];
      ServerBlock* b = r.block == nullptr ? nullptr : s_.blocks.Lookup(*r.block);
      if (b == nullptr) refused_ = status::kNotOpen;
      else if (b->mode == kReadOnlyMode || s_.readTransaction) refused_ = status::kAccessDenied;
      else refused_ = CheckBatchRequest(r, b->file->layout, s_.raw, s_.encoded, s_.oldEncoded);
      if (refused_ != status::kOk) break;
    }
  }

  // A connection made again has none of the batch statements prepared.
  void ForgetPreparedOfAnotherBackend() {
    if (PQbackendPID(s_.session.conn()) != s_.batchBackend) {
      s_.batchPrepared.clear();
      s_.batchBackend = PQbackendPID(s_.session.conn());
    }
  }

  ServerFile& FileOf(const BatchRequest& r) const { return *s_.blocks.Lookup(*r.block)->file; }

  std::string StatementOf(const BatchRequest& r) const {
    const ServerFile& file = FileOf(r);
    if (r.write == BatchWrite::kInsert) return file.Statement(ServerSql::kInsertKeeping, 0);
    return file.prefix + (r.write == BatchWrite::kUpdate ? "bu" : "bd") + std::to_string(r.key);
  }

  static bool Known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Sends requests [0, count) in one pipeline (behind the batch's savepoint
  // with `savepoint`) and reads what each came to into `outcomes_`. The
  // first failure that undid the transaction is kept in `undoing_` (null
  // with `broke_`: the connection), for request `undoneAt_`.
  void Pipeline(std::size_t count, bool savepoint) {
    outcomes_.assign(count, Outcome{});
    undoing_.reset();
    broke_ = false;
    undoneAt_ = count;
    if (!SendAll(count, savepoint)) {
      broke_ = true;
      undoneAt_ = 0;
      s_.session.ExitPipeline();
      return;
    }
    if (savepoint) s_.batchSavepoint = true;
    ReadAll(count);
  }

  // Sends the pipeline's statements and requests, in `order_`, and its
  // sync. False when the connection took none of them.
  bool SendAll(std::size_t count, bool savepoint) {
    order_.clear();
    preparing_.clear();
    bool ok = s_.session.EnterPipeline();
    if (savepoint && s_.batchSavepoint) {
      ok = ok && s_.session.SendText(kRelease);
      order_.push_back({0, true, {}});
    }
    if (savepoint) {
      ok = ok && s_.session.SendText(kSavepoint);
      order_.push_back({0, true, {}});
    }
    for (std::size_t i = 0; ok && i < count; ++i) {
      const BatchRequest& r = requests_[i];
      const std::string name = StatementOf(r);
      if (r.write != BatchWrite::kInsert && !Known(s_.batchPrepared, name) && !Known(preparing_, name)) {
        // Preparing reads the table's definition under a lock: it belongs
        // to the request that needs it, as the request's own wait would.
        const ServerFile& file = FileOf(r);
        const bool update = r.write == BatchWrite::kUpdate;
        ok = s_.session.SendPrepare(name,
                                    update ? UpdateText(file.table, file.layout, r.key)
                                           : DeleteText(file.table, file.layout, r.key),
                                    update ? static_cast<int>(file.layout.keys.size()) + 3 : 2);
        preparing_.push_back(name);
        order_.push_back({i, true, name});
      }
      ok = ok && Send(r);
      order_.push_back({i, false, {}});
    }
    return ok && s_.session.SendSync();
  }

  // Sends one request of the pipeline.
  bool Send(const BatchRequest& r) {
    const Layout& layout = FileOf(r).layout;
    s_.params.clear();
    if (r.write != BatchWrite::kDelete) {
      EncodeKeys(layout, r.record.data(), s_.raw, s_.encoded);
      s_.params.push_back(Bytes(r.record));
      for (const std::string& e : s_.encoded) s_.params.push_back(Bytes(e));
    }
    if (r.write != BatchWrite::kInsert) {
      value_.clear();
      AppendEncodedKey(layout.keys[static_cast<std::size_t>(r.key)], r.value.data(), value_);
      s_.params.push_back(Bytes(value_));
      s_.params.push_back(Bytes(r.asRead));
    }
    return s_.session.SendPrepared(StatementOf(r), s_.params.data(), static_cast<int>(s_.params.size()));
  }

  // Reads the results of what `order_` sent and the sync's.
  void ReadAll(std::size_t count) {
    for (const Sent& sent : order_) {
      Result r = Next(sent.request);
      if (broke_) return;
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) continue;
      if (!Succeeded(r.get())) {
        Fail(sent.request, std::move(r));
      } else if (sent.statement) {
        if (!sent.name.empty()) s_.batchPrepared.push_back(sent.name);
      } else {
        outcomes_[sent.request] = Take(requests_[sent.request], r.get());
      }
    }
    Next(count);  // the sync's
    if (!broke_) s_.session.ExitPipeline();
    s_.session.ClearMessage();
  }

  // The next result of the pipeline; a connection that broke before the
  // first failure is kept as the failure of request `at`.
  Result Next(std::size_t at) {
    Result r = s_.session.Next();
    if (r == nullptr && !broke_ && undoing_ == nullptr) {
      broke_ = true;
      undoneAt_ = at;
    }
    return r;
  }

  // Keeps `r` as the failure that undid the transaction, at request `at`,
  // unless an earlier one is kept.
  void Fail(std::size_t at, Result r) {
    if (undoing_ != nullptr || broke_ || at > undoneAt_) return;
    undoing_ = std::move(r);
    undoneAt_ = at;
  }

  // What the result `row` of request `r` says.
  Outcome Take(const BatchRequest& r, const PGresult* row) const {
    const Layout& layout = FileOf(r).layout;
    Outcome o;
    if (r.write == BatchWrite::kInsert) {
      o.status = PQntuples(row) == 1 ? status::kOk : status::kDuplicateKey;
      if (o.status == status::kOk) o.id = BigEndian(PQgetvalue(row, 0, 0), 8);
      return o;
    }
    if (PQntuples(row) != 1) {
      o.status = status::kNotFound;
      return o;
    }
    if (PQgetlength(row, 0, 1) != layout.recordLength || PQgetlength(row, 0, 0) != 8) {
      o.status = status::kNotRecordFile;
      return o;
    }
    o.found = true;
    o.id = BigEndian(PQgetvalue(row, 0, 0), 8);
    o.record.assign(PQgetvalue(row, 0, 1), layout.recordLength);
    const bool done = BigEndian(PQgetvalue(row, 0, 2), 8) == 1;
    if (!r.asRead.empty() && o.record != r.asRead) o.status = status::kConflict;
    else if (done) o.status = status::kOk;
    else if (r.write == BatchWrite::kUpdate && *PQgetvalue(row, 0, 3) != 0) o.status = status::kDuplicateKey;
    else o.status = status::kConflict;
    return o;
  }

  // The first request of the last pipeline that failed without undoing the
  // transaction; the pipeline's length when none did.
  std::size_t FirstSoft() const {
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (SoftFailure(outcomes_[i].status)) return i;
    }
    return outcomes_.size();
  }

  bool Undone() const { return broke_ || undoing_ != nullptr; }

  // The server ran requests after request `soft`, which failed: back to
  // the savepoint, and the ones before it once more.
  Status Undo(std::size_t soft) {
    const Outcome failed = outcomes_[soft];
    Result back = s_.session.Exec(kBackToSavepoint);
    if (!Succeeded(back.get())) {
      const Status st = s_.Failed(back.get());
      return requests_[soft].status = st;
    }
    Pipeline(soft, false);
    const std::size_t again = FirstSoft();
    if (Undone() && undoneAt_ <= again) return UndoneEnd(undoneAt_);
    ApplyBefore(again + 1);
    if (again < soft) return requests_[again].status;
    Apply(soft, failed);
    return failed.status;
  }

  // Ends the batch at request `at`, which undid the transaction.
  Status UndoneEnd(std::size_t at) {
    ApplyBefore(at);
    const Status st = s_.Failed(broke_ ? nullptr : undoing_.get());
    return requests_[std::min(at, requests_.size() - 1)].status = st;
  }

  // Applies what the requests of the last pipeline before `end` came to.
  void ApplyBefore(std::size_t end) {
    for (std::size_t i = 0; i < end && i < outcomes_.size(); ++i) Apply(i, outcomes_[i]);
  }

  // What request `i` came to, and its block's position as its calls leave it.
  void Apply(std::size_t i, const Outcome& o) {
    BatchRequest& r = requests_[i];
    r.status = o.status;
    Position& p = s_.blocks.Lookup(*r.block)->position;
    const Layout& layout = FileOf(r).layout;
    const auto length = static_cast<std::uint16_t>(layout.recordLength);
    if (r.write == BatchWrite::kInsert) {
      if (o.status != status::kOk) return;
      EncodeKeys(layout, r.record.data(), s_.raw, s_.encoded);
      Inserted(p, r.key, o.id, r.record.data(), length, s_.encoded);
      return;
    }
    if (o.status == status::kNotFound) {
      p = Position{};
      return;
    }
    if (!o.found) return;
    const Key& key = layout.keys[static_cast<std::size_t>(r.key)];
    p.key = r.key;
    p.current = true;
    p.id = o.id;
    s_.raw.clear();
    AppendRawKey(key, o.record.data(), s_.raw);
    p.value.clear();
    AppendEncodedKey(key, s_.raw.data(), p.value);
    p.record = o.record;
    if (o.status != status::kOk) return;
    if (r.write == BatchWrite::kDelete) {
      p.current = false;
    } else {
      EncodeKeys(layout, r.record.data(), s_.raw, s_.encoded);
      Updated(p, r.record.data(), length, s_.encoded);
    }
  }

  State& s_;
  std::vector<BatchRequest>& requests_;
  std::size_t sent_ = 0;             // the requests that passed their checks
  Status refused_ = status::kOk;     // the check of the first that did not
  std::vector<Sent> order_;          // of the last pipeline
  std::vector<std::string> preparing_;  // statements the last pipeline prepares
  std::vector<Outcome> outcomes_;    // of the last pipeline's requests
  Result undoing_;
  bool broke_ = false;
  std::size_t undoneAt_ = 0;
  std::string value_;  // scratch: a request's encoded key value
};

Status ServerEngine::RunBatch(std::vector<BatchRequest>& requests) {
  return State::Batch(*state_, requests).Run();
}

}  // namespace qw::engine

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
  return "f AS (SELECT id, data FROM " + table + " WHERE " +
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

Status ServerEngine::RunBatch(std::vector<BatchRequest>& requests) {
  State& s = *state_;
  MarkNotRun(requests, 0);
  if (requests.empty()) return status::kOk;
  if (!s.inTransaction) return requests.front().status = status::kNoTransaction;
  if (Status st = s.Enter(); st != status::kOk) return requests.front().status = st;

  // The checks before the server: the requests up to the first refused are
  // sent; that one answers its check if all before it succeed.
  std::size_t sent = 0;
  Status refused = status::kOk;
  for (; sent < requests.size(); ++sent) {
    const BatchRequest& r = requests[sent];
    ServerBlock* b = r.block == nullptr ? nullptr : s.blocks.Lookup(*r.block);
    if (b == nullptr) refused = status::kNotOpen;
    else if (b->mode == kReadOnlyMode || s.readTransaction) refused = status::kAccessDenied;
    else refused = CheckBatchRequest(r, b->file->layout, s.raw, s.encoded, s.oldEncoded);
    if (refused != status::kOk) break;
  }

  if (PQbackendPID(s.session.conn()) != s.batchBackend) {
    s.batchPrepared.clear();
    s.batchBackend = PQbackendPID(s.session.conn());
  }
  auto fileOf = [&](const BatchRequest& r) -> ServerFile& { return *s.blocks.Lookup(*r.block)->file; };
  auto statementOf = [&](const BatchRequest& r) {
    const ServerFile& file = fileOf(r);
    if (r.write == BatchWrite::kInsert) return file.Statement(ServerSql::kInsertKeeping, 0);
    return file.prefix + (r.write == BatchWrite::kUpdate ? "bu" : "bd") + std::to_string(r.key);
  };
  auto known = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  };

  // Sends one request of the pipeline.
  std::string value;
  auto send = [&](const BatchRequest& r) {
    const Layout& layout = fileOf(r).layout;
    s.params.clear();
    if (r.write != BatchWrite::kDelete) {
      EncodeKeys(layout, r.record.data(), s.raw, s.encoded);
      s.params.push_back(Bytes(r.record));
      for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
    }
    if (r.write != BatchWrite::kInsert) {
      value.clear();
      AppendEncodedKey(layout.keys[static_cast<std::size_t>(r.key)], r.value.data(), value);
      s.params.push_back(Bytes(value));
      s.params.push_back(Bytes(r.asRead));
    }
    return s.session.SendPrepared(statementOf(r), s.params.data(), static_cast<int>(s.params.size()));
  };

  // What the result of request `r` says.
  auto take = [&](const BatchRequest& r, const PGresult* row, Outcome& o) {
    const Layout& layout = fileOf(r).layout;
    if (r.write == BatchWrite::kInsert) {
      o.status = PQntuples(row) == 1 ? status::kOk : status::kDuplicateKey;
      if (o.status == status::kOk) o.id = BigEndian(PQgetvalue(row, 0, 0), 8);
      return;
    }
    if (PQntuples(row) != 1) {
      o.status = status::kNotFound;
      return;
    }
    if (PQgetlength(row, 0, 1) != layout.recordLength || PQgetlength(row, 0, 0) != 8) {
      o.status = status::kNotRecordFile;
      return;
    }
    o.found = true;
    o.id = BigEndian(PQgetvalue(row, 0, 0), 8);
    o.record.assign(PQgetvalue(row, 0, 1), layout.recordLength);
    const bool done = BigEndian(PQgetvalue(row, 0, 2), 8) == 1;
    if (!r.asRead.empty() && o.record != r.asRead) o.status = status::kConflict;
    else if (done) o.status = status::kOk;
    else if (r.write == BatchWrite::kUpdate && *PQgetvalue(row, 0, 3) != 0) o.status = status::kDuplicateKey;
    else o.status = status::kConflict;
  };

  // Sends requests [0, count) in one pipeline (behind the batch's savepoint
  // with `savepoint`) and reads what each came to into `outcomes`. The
  // first failure that undid the transaction is kept in `undoing` (null
  // with `broke`: the connection), for request `undoneAt`.
  std::vector<Outcome> outcomes;
  Result undoing;
  bool broke = false;
  std::size_t undoneAt = 0;
  auto pipeline = [&](std::size_t count, bool savepoint) {
    outcomes.assign(count, Outcome{});
    undoing.reset();
    broke = false;
    undoneAt = count;
    auto fail = [&](std::size_t at, Result r) {
      if (undoing != nullptr || broke || at > undoneAt) return;
      undoing = std::move(r);
      undoneAt = at;
    };
    // What was sent, in order: the savepoint's statements, and each
    // request after the statement it is the first to need, if any.
    struct Sent {
      std::size_t request;  // the request it belongs to
      bool statement;       // a statement prepared for it (else the request itself)
      std::string name;
    };
    std::vector<Sent> order;
    std::vector<std::string> preparing;
    bool ok = s.session.EnterPipeline();
    if (savepoint && s.batchSavepoint) {
      ok = ok && s.session.SendText(kRelease);
      order.push_back({0, true, {}});
    }
    if (savepoint) {
      ok = ok && s.session.SendText(kSavepoint);
      order.push_back({0, true, {}});
    }
    for (std::size_t i = 0; ok && i < count; ++i) {
      const BatchRequest& r = requests[i];
      const std::string name = statementOf(r);
      if (r.write != BatchWrite::kInsert && !known(s.batchPrepared, name) && !known(preparing, name)) {
        // Preparing reads the table's definition under a lock: it belongs
        // to the request that needs it, as the request's own wait would.
        const ServerFile& file = fileOf(r);
        const bool update = r.write == BatchWrite::kUpdate;
        ok = s.session.SendPrepare(name,
                                   update ? UpdateText(file.table, file.layout, r.key)
                                          : DeleteText(file.table, file.layout, r.key),
                                   update ? static_cast<int>(file.layout.keys.size()) + 3 : 2);
        preparing.push_back(name);
        order.push_back({i, true, name});
      }
      ok = ok && send(r);
      order.push_back({i, false, {}});
    }
    ok = ok && s.session.SendSync();
    if (!ok) {
      broke = true;
      undoneAt = 0;
      s.session.ExitPipeline();
      return;
    }
    auto next = [&](std::size_t at) {
      Result r = s.session.Next();
      if (r == nullptr && !broke && undoing == nullptr) {
        broke = true;
        undoneAt = at;
      }
      return r;
    };
    if (savepoint) s.batchSavepoint = true;
    for (const Sent& sent : order) {
      Result r = next(sent.request);
      if (broke) return;
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) continue;
      if (!Succeeded(r.get())) {
        fail(sent.request, std::move(r));
      } else if (sent.statement) {
        if (!sent.name.empty()) s.batchPrepared.push_back(sent.name);
      } else {
        take(requests[sent.request], r.get(), outcomes[sent.request]);
      }
    }
    next(count);  // the sync's
    if (!broke) s.session.ExitPipeline();
    s.session.ClearMessage();
  };
  auto firstSoft = [&] {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (SoftFailure(outcomes[i].status)) return i;
    }
    return outcomes.size();
  };
  auto undone = [&] { return broke || undoing != nullptr; };

  // What request `i` came to, and its block's position as its calls leave it.
  auto apply = [&](std::size_t i, const Outcome& o) {
    BatchRequest& r = requests[i];
    r.status = o.status;
    Position& p = s.blocks.Lookup(*r.block)->position;
    const Layout& layout = fileOf(r).layout;
    const auto length = static_cast<std::uint16_t>(layout.recordLength);
    if (r.write == BatchWrite::kInsert) {
      if (o.status != status::kOk) return;
      EncodeKeys(layout, r.record.data(), s.raw, s.encoded);
      Inserted(p, r.key, o.id, r.record.data(), length, s.encoded);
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
    s.raw.clear();
    AppendRawKey(key, o.record.data(), s.raw);
    p.value.clear();
    AppendEncodedKey(key, s.raw.data(), p.value);
    p.record = o.record;
    if (o.status != status::kOk) return;
    if (r.write == BatchWrite::kDelete) {
      p.current = false;
    } else {
      EncodeKeys(layout, r.record.data(), s.raw, s.encoded);
      Updated(p, r.record.data(), length, s.encoded);
    }
  };
  // Ends the batch at request `at`, which undid the transaction.
  auto undoneEnd = [&](std::size_t at) {
    for (std::size_t i = 0; i < at && i < outcomes.size(); ++i) apply(i, outcomes[i]);
    const Status st = s.Failed(broke ? nullptr : undoing.get());
    return requests[std::min(at, requests.size() - 1)].status = st;
  };

  if (sent == 0) return requests.front().status = refused;
  pipeline(sent, true);
  const std::size_t soft = firstSoft();
  if (undone() && undoneAt <= soft) return undoneEnd(undoneAt);
  if (soft < sent && (soft + 1 < sent || undone())) {
    // The server ran requests after the one that failed: back to the
    // savepoint, and the ones before it once more.
    const Outcome failed = outcomes[soft];
    Result back = s.session.Exec(kBackToSavepoint);
    if (!Succeeded(back.get())) {
      const Status st = s.Failed(back.get());
      return requests[soft].status = st;
    }
    pipeline(soft, false);
    const std::size_t again = firstSoft();
    if (undone() && undoneAt <= again) return undoneEnd(undoneAt);
    for (std::size_t i = 0; i < soft && i <= again; ++i) apply(i, outcomes[i]);
    if (again < soft) return requests[again].status;
    apply(soft, failed);
    return failed.status;
  }
  for (std::size_t i = 0; i < outcomes.size() && i <= soft; ++i) apply(i, outcomes[i]);
  if (soft < sent) return requests[soft].status;
  if (sent < requests.size()) return requests[sent].status = refused;
  return status::kOk;
}

}  // namespace qw::engine

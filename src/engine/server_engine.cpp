/*
 * Keeps fixed-length record files as PostgreSQL tables and runs record operations on them through
 * libpq. Connect sets up the session and Create makes a table with its catalog row. Open checks
 * that row, takes an advisory lock, prepares the file's statements and stamps the caller's
 * position block, which later calls turn back into engine state through Lookup. Insert and Get set
 * the block's position, and Update, Delete and a next-record Get work from it. Begin, End and
 * Abort bracket a transaction for the whole engine, and once the server has undone it, record
 * operations are refused until End or Abort.
 */
#include "engine/server_engine.h"

#include <libpq-fe.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "engine/server_session.h"
#include "engine/server_sql.h"

namespace qw::engine {
namespace {

// What Open writes into a position block, as the SQLite engine does: a tag,
// the slot of the block's state, the open's generation (never reused), the
// engine's own random number, and a check word.
constexpr char kTag[4] = {'Q', 'W', 's', 'b'};
// Byte offsets inside the block: tag 0-3, slot 4-7, generation 8-15, nonce 16-23, check word
// 24-27, which gives the 28 bytes of kStampSize. Stamp, Lookup and Close must agree on them.
constexpr std::size_t kSlotAt = 4;
constexpr std::size_t kGenerationAt = 8;
constexpr std::size_t kNonceAt = 16;
constexpr std::size_t kCheckAt = 24;
constexpr std::size_t kStampSize = 28;

std::uint32_t CheckWord(std::uint32_t slot, std::uint64_t generation,
                        std::uint64_t nonce) {
  // Adding 1 keeps slot 0 from turning the product into zero; the last step folds the high half
  // into the low half, so the 32 bits returned depend on both.
  std::uint64_t h = (slot + 1) * 0x9E3779B97F4A7C15ull;
  h ^= generation + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= nonce + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint64_t RandomNonce() {
  std::uint64_t value = 0;
  // GRND_NONBLOCK keeps start-up from waiting for the kernel's random pool. A failed or short read
  // falls back to the clock mixed with the process id, so two processes starting at the same tick
  // still differ.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return value;
}

// Connection settings the engine gives unless the connection string (or, for
// connect_timeout, the environment) does: a dead peer or network is noticed
// within about half a minute instead of hanging.
struct Default {
  const char* keyword;
  const char* value;
  const char* environment;  // libpq's variable for it, if any
};
constexpr Default kDefaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "15", nullptr},
    {"keepalives_interval", "5", nullptr},
    {"keepalives_count", "3", nullptr},
    {"tcp_user_timeout", "30000", nullptr},
    {"fallback_application_name", "quillwork", nullptr},
};

// libpq prints server notices to stderr by default; installing this processor drops them.
void Quiet(void*, const char*) {}

// The password of a URI as written (percent-encoded) between "user:" and
// "@"; "" when there is none.
std::string RawUriPassword(const std::string& conninfo) {
  const std::size_t scheme = conninfo.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t start = scheme + 3;
  const std::size_t at = conninfo.find('@', start);
  if (at == std::string::npos) return {};
  // An '@' after the first '/' or '?' belongs to the path or the query, not to the user part, so
  // it marks no password.
  const std::size_t end = conninfo.find_first_of("/?", start);
  if (end != std::string::npos && end < at) return {};
  const std::size_t colon = conninfo.find(':', start);
  if (colon == std::string::npos || colon > at) return {};
  // With u:a%40b@h/d after the scheme, the colon is at 1 and the '@' at 7 from start, so 5
  // characters, a%40b, are returned still encoded.
  return conninfo.substr(colon + 1, at - colon - 1);
}

void Wipe(std::string& secret) {
  // clear() alone would leave the characters in memory, and a plain memset could be optimized
  // away; explicit_bzero may not be.
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// PostgreSQL's binary integers are in network byte order, so the lowest byte goes last: 258
// becomes six zero bytes, then 1 and 2.
void PutBigEndian(std::int64_t value, char out[8]) {
  auto u = static_cast<std::uint64_t>(value);
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
}

// Reads length bytes, highest first. Only a full 8 bytes can give a negative number: four bytes of
// 0xFF give 4294967295, not -1. The cast to unsigned char keeps bytes above 0x7F from spreading
// their sign bit.
std::int64_t BigEndian(const char* p, int length) {
  std::uint64_t u = 0;
  for (int i = 0; i < length; ++i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<std::int64_t>(u);
}

// The Param points into the string without copying it, so the string must stay alive and unchanged
// until the statement has run.
Param Bytes(const std::string& bytes) {
  return {bytes.data(), static_cast<int>(bytes.size())};
}

// The second key of an open's advisory lock: the table's OID in the range
// of a signed 32-bit integer.
std::int32_t LockKey(std::uint32_t oid) {
  // OID 0 maps to -2147483648, 2147483648 to 0 and 4294967295 to 2147483647, so two OIDs never
  // share a key. Open's query does the same subtraction in SQL; the two must stay equal, or the
  // unlock would miss the lock that was taken.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(oid) - 2147483648LL);
}

// Builds the SQL call that takes or releases a file's lock. The key is SQL text, either a number
// or an expression. Taking uses the try form, which answers false at once instead of waiting.
// Shared and exclusive locks have separate unlock functions, so the release must name the mode
// that was taken.
std::string LockCall(bool exclusive, bool take, const std::string& key) {
  std::string name = take ? "pg_try_advisory_lock" : "pg_advisory_unlock";
  if (!exclusive) name += "_shared";
  return "pg_catalog." + name + "(" + std::to_string(kOpenLockSpace) + ", " + key + ")";
}

}  // namespace

// Where a position block stands.
struct ServerPosition {
  int key = -1;          // key of the Get or Insert that set it; -1 none
  bool current = false;  // a record is current (read, not deleted since)
  std::int64_t id = 0;
  // Kept encoded so that a next-record Get can send it as it is.
  std::string value;     // the position key's encoded value
  std::string record;    // the current record as this block read it
};

// One table open in this engine, shared by every block that opened it.
struct ServerFile {
  std::string name;
  std::string table;   // schema and name, quoted
  std::string prefix;  // of its prepared statements' names
  // Source of the advisory lock's key, needed again when the lock is released.
  std::uint32_t oid = 0;
  // Mode of the advisory lock held; the release must use the same one.
  bool exclusive = false;
  // Position blocks that have this file open. When Close brings it to 0, the prepared statements
  // and the lock are given up.
  int blocks = 0;
  Layout layout;

  // With prefix qw5_ and index 3 the name is qw5_3. Open hands the same prefix to PrepareAll.
  std::string Statement(ServerSql which, int key) const {
    return prefix + std::to_string(StatementIndex(which, key));
  }
};

struct ServerBlock {
  std::uint64_t generation = 0;
  // Points into State::files without owning. The files are held by unique_ptr, so the address
  // stays good when that vector grows.
  ServerFile* file = nullptr;
  std::int8_t mode = kNormalMode;
  ServerPosition position;
};

struct ServerEngine::State {
  explicit State(PGconn* conn) : session(conn) {}

  Session session;
  std::string schemaName;  // as current_schema() gave it
  std::string schema;      // quoted
  std::string catalog;     // qualified, quoted
  std::vector<std::unique_ptr<ServerFile>> files;
  std::vector<std::unique_ptr<ServerBlock>> blocks;  // by slot; null = free
  // Stamped into each block this engine opens, so that a block opened by another engine is not
  // taken for one of its own.
  std::uint64_t nonce = RandomNonce();
  // Numbers the opens, and also supplies the prefix of a newly opened file's statement names.
  std::uint64_t nextGeneration = 1;
  bool inTransaction = false;
  bool readTransaction = false;
  bool doomed = false;  // the server undid the running transaction
  int busyTimeoutMs = kDefaultBusyTimeoutMs;
  // Tells End and Abort that the timeout may have been lost with a rollback and must be sent
  // again.
  bool timeoutSetInTransaction = false;

  // Scratch space, kept to spare allocations.
  std::string raw;
  // Encoded key values by key number. The params built from them point into these strings, so they
  // must not be touched before the statement returns.
  std::vector<std::string> encoded;
  std::vector<std::string> oldEncoded;
  std::vector<Param> params;

  ServerBlock* Lookup(const Block& block) const;
  void Stamp(Block& block, std::uint32_t slot, std::uint64_t generation) const;
  Status CurrentForWrite(const Block& block, ServerBlock*& b) const;
  // The status of a failed statement; inside a transaction the server has
  // then undone it.
  Status Failed(const PGresult* result);
  void EncodeAll(const Layout& layout, const char* record,
                 std::vector<std::string>& out);
  void EndTransaction();
  Status ApplyBusyTimeout();
  Status Unlock(const ServerFile& file);
};

// Turns a caller's block into its state, or null when this engine does not have it open. The
// fields are copied out with memcpy because the block is plain bytes whose alignment is not
// assured.
ServerBlock* ServerEngine::State::Lookup(const Block& block) const {
  if (std::memcmp(block.data(), kTag, sizeof kTag) != 0) return nullptr;
  std::uint32_t slot;
  std::uint64_t generation;
  std::uint64_t blockNonce;
  std::uint32_t check;
  std::memcpy(&slot, block.data() + kSlotAt, sizeof slot);
  std::memcpy(&generation, block.data() + kGenerationAt, sizeof generation);
  std::memcpy(&blockNonce, block.data() + kNonceAt, sizeof blockNonce);
  std::memcpy(&check, block.data() + kCheckAt, sizeof check);
  // The slot is compared with the vector's size before it is used as an index. The generation
  // catches an old copy of a closed block: if slot 0 was opened as generation 1, closed and
  // reopened as 2, a copy still carrying 1 is refused.
  if (blockNonce != nonce || check != CheckWord(slot, generation, blockNonce) ||
      slot >= blocks.size() || blocks[slot] == nullptr ||
      blocks[slot]->generation != generation) {
    return nullptr;
  }
  return blocks[slot].get();
}

// Writes only the caller's bytes; the block is open once Open has also put a state with the same
// generation into that slot.
void ServerEngine::State::Stamp(Block& block, std::uint32_t slot,
                                std::uint64_t generation) const {
  const std::uint32_t check = CheckWord(slot, generation, nonce);
  std::memcpy(block.data(), kTag, sizeof kTag);
  std::memcpy(block.data() + kSlotAt, &slot, sizeof slot);
  std::memcpy(block.data() + kGenerationAt, &generation, sizeof generation);
  std::memcpy(block.data() + kNonceAt, &nonce, sizeof nonce);
  std::memcpy(block.data() + kCheckAt, &check, sizeof check);
}

// The shared gate of Update and Delete. It answers in a fixed order: not open, no write access, no
// current record. It leaves a broken session and a doomed transaction to the callers, which test
// them just before using the server.
Status ServerEngine::State::CurrentForWrite(const Block& block, ServerBlock*& b) const {
  b = Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (b->position.key < 0 || !b->position.current) return status::kNoCurrentRecord;
  return status::kOk;
}

Status ServerEngine::State::Failed(const PGresult* result) {
  const Status st = session.Failure(result);
  // An error that leaves the server's transaction usable does not doom it. It is lost when the
  // connection is gone, when the server has marked it failed, or when the session is no longer in
  // a transaction block. The flag then holds until EndTransaction.
  if (inTransaction && (session.broken() || session.inFailedTransaction() ||
                        !session.inTransactionBlock())) {
    doomed = true;
  }
  return st;
}

// Fills out[k] with the encoded value of key k, taken from the record in two steps: the key's raw
// bytes, then their encoded form. Both helpers append, so the targets are cleared first. It
// overwrites raw, which Get uses too.
void ServerEngine::State::EncodeAll(const Layout& layout, const char* record,
                                    std::vector<std::string>& out) {
  out.resize(layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    raw.clear();
    AppendRawKey(layout.keys[k], record, raw);
    out[k].clear();
    AppendEncodedKey(layout.keys[k], raw.data(), out[k]);
  }
}

void ServerEngine::State::EndTransaction() {
  inTransaction = false;
  readTransaction = false;
  doomed = false;
}

Status ServerEngine::State::ApplyBusyTimeout() {
  // lock_timeout 0 would wait for ever; the shortest wait is a millisecond.
  const int ms = busyTimeoutMs > 0 ? busyTimeoutMs : 1;
  Result r = session.Exec("SET lock_timeout = " + std::to_string(ms));
  if (!Succeeded(r.get())) return Failed(r.get());
  return status::kOk;
}

// Used by Open when it holds the lock but then cannot use the table. Close sends the same call
// joined to its deallocation.
Status ServerEngine::State::Unlock(const ServerFile& file) {
  Result r = session.Exec("SELECT " + LockCall(file.exclusive, false,
                                               std::to_string(LockKey(file.oid))));
  if (!Succeeded(r.get())) return Failed(r.get());
  return status::kOk;
}

// ---------------------------------------------------------------------------

std::string ServerEngine::MaskedConninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  // Text that does not parse gives an empty string rather than being echoed, since it may hold a
  // password.
  if (options == nullptr) return {};
  std::string out;
  std::string password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // Found in a pass of its own because the whole output is searched for it at the end.
    if (o->val != nullptr && std::strcmp(o->keyword, "password") == 0) password = o->val;
  }
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    if (std::strcmp(o->keyword, "password") == 0) {
      out += "********";
      continue;
    }
    std::string value = o->val;
    // A blank, a quote or a backslash would end or change an unquoted value, so such values are
    // quoted with backslash escapes: it's is written as 'it\'s'.
    const bool plain = !value.empty() && value.find_first_of(" '\\") == std::string::npos;
    if (plain) {
      out += value;
      continue;
    }
    out += '\'';
    for (char c : value) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  PQconninfoFree(options);
  // Also where another setting carries the same text.
  out = MaskSecret(std::move(out), password);
  Wipe(password);
  return out;
}

ServerEngine::Connected ServerEngine::Connect(const std::string& conninfo) {
  Connected out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);  // it may quote the password
  if (options == nullptr) {
    out.message = "the server's connection string cannot be read";
    return out;
  }
  std::set<std::string> given;
  std::string password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    given.insert(o->keyword);
    if (std::strcmp(o->keyword, "password") == 0) password = o->val;
  }
  PQconninfoFree(options);
  // A message may show the password decoded or as the URI spells it, so the mask covers both
  // forms.
  std::string rawPassword = RawUriPassword(conninfo);
  auto mask = [&](std::string text) {
    return MaskSecret(MaskSecret(std::move(text), password), rawPassword);
  };

  // Defaults first: the connection string's own settings override them;
  // the encoding last, since the engine's names are passed as UTF-8 bytes.
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const Default& d : kDefaults) {
    if (given.count(d.keyword)) continue;
    // libpq applies a variable only to a setting that is not passed, so passing the default would
    // override the user's environment.
    if (d.environment != nullptr && std::getenv(d.environment) != nullptr) continue;
    keywords.push_back(d.keyword);
    values.push_back(d.value);
  }
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  // The final 1 lets libpq expand the dbname value as a whole connection string. The arrays hold
  // bare pointers, so conninfo must outlive this call.
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn == nullptr) {
    out.message = "cannot start a server connection";
    Wipe(password);
    Wipe(rawPassword);
    return out;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    // The password libpq really used may come from the environment or a password file, and so be
    // unknown to the mask above. It and the error text belong to the connection, so both are used
    // before PQfinish.
    const char* session = PQpass(conn);
    out.message = MaskSecret(mask(PQerrorMessage(conn)), session ? session : "");
    if (PQconnectionNeedsPassword(conn)) {
      out.message = "the server asks for a password and none is given "
                    "(~/.pgpass or PGPASSWORD): " + out.message;
    }
    PQfinish(conn);
    Wipe(password);
    Wipe(rawPassword);
    return out;
  }
  Wipe(password);
  Wipe(rawPassword);
  PQsetNoticeProcessor(conn, &Quiet, nullptr);

  std::unique_ptr<ServerEngine> engine(new ServerEngine());
  engine->state_ = std::make_unique<State>(conn);
  State& s = *engine->state_;
  Result r = s.session.Exec("SET lock_timeout = " + std::to_string(s.busyTimeoutMs) +
                            "; SELECT pg_catalog.current_schema()");
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) {
    s.session.Failure(r.get());
    out.message = s.session.message();
    return out;
  }
  // current_schema() is null when no schema on the search path exists; there would then be nowhere
  // to make or find tables.
  if (PQgetisnull(r.get(), 0, 0)) {
    out.message = "the session has no current schema: no schema on its search "
                  "path exists (make one, or name one with "
                  "options=-csearch_path=NAME)";
    return out;
  }
  // Kept in two forms: the plain name is bound as a parameter in Create and Open, the quoted one
  // is put into SQL text.
  s.schemaName = PQgetvalue(r.get(), 0, 0);
  s.schema = s.session.Quote(s.schemaName);
  s.catalog = Qualified(s.schema, s.session.Quote(kCatalogTable));
  out.engine = std::move(engine);
  out.status = status::kOk;
  return out;
}

ServerEngine::ServerEngine() = default;

ServerEngine::~ServerEngine() {
  if (state_ == nullptr) return;
  State& s = *state_;
  // The server undoes an unfinished transaction when the session ends.
  if (s.inTransaction && !s.session.broken()) s.session.Exec("ROLLBACK");
}

const std::string& ServerEngine::schema() const { return state_->schemaName; }
const std::string& ServerEngine::message() const { return state_->session.message(); }

void ServerEngine::SetInterruptCheck(bool (*check)()) {
  state_->session.SetInterruptCheck(check);
}

void ServerEngine::SetBusyTimeout(int milliseconds) {
  State& s = *state_;
  s.busyTimeoutMs = milliseconds;
  // A setting made inside a transaction goes with its rollback (and an undone
  // transaction takes none): it is made again once the transaction is over.
  if (s.inTransaction) s.timeoutSetInTransaction = true;
  // A doomed transaction would refuse the SET, so the value is only stored; the flag set above
  // makes End or Abort send it.
  if (s.session.broken() || s.doomed) return;
  s.ApplyBusyTimeout();
}

namespace {

Status CheckName(const std::string& name) {
  // A NUL byte cannot be part of a PostgreSQL identifier or text value.
  if (name.empty() || name.size() > ServerEngine::kMaxNameBytes ||
      name.find('\0') != std::string::npos) {
    return status::kBadFileName;
  }
  return status::kOk;
}

}  // namespace

Status ServerEngine::Create(const std::string& name, const char* creation,
                            std::uint16_t length) {
  State& s = *state_;
  // Create runs its own BEGIN and COMMIT, which cannot nest in a transaction the caller has open.
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  Layout layout;
  const Status parsed = ParseCreateSpec(creation, length, layout);
  if (parsed != status::kOk) return parsed;
  if (Status st = CheckName(name); st != status::kOk) return st;
  if (s.session.broken()) return kServerError;
  const std::string quoted = s.session.Quote(name);
  if (quoted.empty()) return status::kBadFileName;
  const std::string table = Qualified(s.schema, quoted);

  // Ends the transaction so that neither the table nor its catalog row remains, then narrows the
  // status: connection loss and interruption pass through, as do lack of access, a full disk, and
  // a bad name or directory. Anything else becomes kCreateIoError.
  auto fail = [&](const PGresult* result) {
    Status st = s.session.Failure(result);
    if (!s.session.broken()) s.session.Exec("ROLLBACK");
    const std::string& code = s.session.sqlstate();
    if (st == kServerError || st == kInterrupted) return st;
    if (code == "42P07") return status::kCreateIoError;  // duplicate_table
    if (st == status::kAccessDenied || st == status::kDiskFull ||
        st == status::kBadFileName || st == status::kDirectoryError) {
      return st;
    }
    return status::kCreateIoError;
  };

  // Creates serialize on one lock: the catalog may be made by the first.
  Result r = s.session.Exec(
      "BEGIN; SELECT pg_catalog.pg_advisory_xact_lock(" + std::to_string(kCreateLockSpace) +
      ", 0); " + CatalogTableText(s.catalog) + ";\n" + RecordTableText(table, layout));
  if (!Succeeded(r.get())) return fail(r.get());

  // A row left by a table dropped without the engine is replaced: the table
  // of that name did not exist.
  const std::string spec = CreateSpecBytes(layout);
  const Param params[] = {Bytes(name), Bytes(s.schemaName), Bytes(spec)};
  // Stores the OID of the table just made, in the same transaction, so table and row appear
  // together. Open compares this OID with the one the name has then: a table dropped and made
  // again by other means has a new OID and is not accepted as a record file.
  r = s.session.Params(
      "INSERT INTO " + s.catalog +
          " (name, relation, format, layout) VALUES ($1::text, "
          "pg_catalog.to_regclass(pg_catalog.format('%I.%I', $2::text, $1::text))::oid, " +
          std::to_string(kFormatVersion) +
          ", $3::bytea) ON CONFLICT (name) DO UPDATE SET relation = EXCLUDED.relation, "
          "format = EXCLUDED.format, layout = EXCLUDED.layout",
      params, 3);
  if (!Succeeded(r.get())) return fail(r.get());
  r = s.session.Exec("COMMIT");
  if (!Succeeded(r.get())) return fail(r.get());
  s.session.ClearMessage();
  return status::kOk;
}

Status ServerEngine::Open(Block& block, const std::string& name, std::int8_t mode) {
  State& s = *state_;
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  if (mode != kNormalMode && mode != kReadOnlyMode && mode != kExclusiveMode) {
    return status::kBadMode;
  }
  if (Status st = CheckName(name); st != status::kOk) return st;
  // Stamping over a block that is still open would leave its old slot occupied with nothing able
  // to close it.
  if (s.Lookup(block) != nullptr) return status::kPositionBlock;
  if (s.session.broken()) return kServerError;
  const bool exclusive = mode == kExclusiveMode;

  ServerFile* file = nullptr;
  for (auto& f : s.files) {
    if (f->name == name) file = f.get();
  }
  // Sharing inside this engine is decided here, without the server: advisory locks never conflict
  // within one session, so a second request would be granted even against an exclusive open.
  if (file != nullptr) {
    if (file->exclusive || exclusive) return status::kFileInUse;
  } else {
    const std::string quoted = s.session.Quote(name);
    if (quoted.empty()) return status::kBadFileName;
    // One round trip: the table, its catalog row, its columns, and the
    // advisory lock (taken whenever the table exists, let go below when it
    // is not a record file).
    const std::string check =
        "SELECT r.oid::oid::bigint, c.format, c.layout, c.relation = r.oid::oid, "
        "(SELECT pg_catalog.string_agg(a.attname || ':' || "
        "pg_catalog.format_type(a.atttypid, NULL) || ':' || a.attnotnull::text, ',' "
        "ORDER BY a.attnum) FROM pg_catalog.pg_attribute a WHERE a.attrelid = r.oid "
        "AND a.attnum > 0 AND NOT a.attisdropped), " +
        LockCall(exclusive, true, "(r.oid::oid::bigint - 2147483648)::integer") +
        " FROM (SELECT pg_catalog.to_regclass(pg_catalog.format('%I.%I', $1::text, "
        "$2::text)) AS oid) r LEFT JOIN " + s.catalog + " c ON c.name = $2::text";
    // Result columns: 0 the OID, 1 the format, 2 the layout, 3 whether the catalog's OID matches,
    // 4 the live columns as name:type:notnull, 5 whether the lock was granted. The LEFT JOIN still
    // gives a row when the catalog has none for the name.
    const Param params[] = {Bytes(s.schemaName), Bytes(name)};
    Result r = s.session.Params(check, params, 2);
    if (!Succeeded(r.get())) {
      const Status st = s.Failed(r.get());
      if (st == kServerError || st == kInterrupted) return st;
      if (st == status::kBadFileName) return st;
      if (s.session.sqlstate() == "3F000") return status::kFileNotFound;
      // 42P01 is PostgreSQL's undefined_table, which here means the catalog; the table itself is
      // looked up by to_regclass, which gives null instead of an error.
      if (s.session.sqlstate() != "42P01") return st;
      // No catalog yet: no record file at all.
      r = s.session.Params(
          "SELECT pg_catalog.to_regclass(pg_catalog.format('%I.%I', $1::text, "
          "$2::text)) IS NOT NULL",
          params, 2);
      if (!Succeeded(r.get())) return s.Failed(r.get());
      s.session.ClearMessage();
      return *PQgetvalue(r.get(), 0, 0) ? status::kNotRecordFile : status::kFileNotFound;
    }
    PGresult* row = r.get();
    // A null OID means no such table. The lock functions give null for a null key, so no lock is
    // held here.
    if (PQntuples(row) != 1 || PQgetisnull(row, 0, 0)) return status::kFileNotFound;
    auto opened = std::make_unique<ServerFile>();
    opened->name = name;
    opened->table = Qualified(s.schema, quoted);
    opened->oid = static_cast<std::uint32_t>(BigEndian(PQgetvalue(row, 0, 0), 8));
    opened->exclusive = exclusive;
    // False means another session holds a conflicting lock. Nothing was taken, so nothing is
    // released.
    if (PQgetisnull(row, 0, 5) || !*PQgetvalue(row, 0, 5)) return status::kFileInUse;

    bool ours = !PQgetisnull(row, 0, 1) && !PQgetisnull(row, 0, 3) &&
                *PQgetvalue(row, 0, 3) &&
                BigEndian(PQgetvalue(row, 0, 1), 4) == kFormatVersion;
    // Each further test runs only while the earlier ones held, so a layout is parsed only from a
    // row of the known format that belongs to this very table.
    if (ours) {
      ours = ParseCreateSpec(PQgetvalue(row, 0, 2),
                             static_cast<std::size_t>(PQgetlength(row, 0, 2)),
                             opened->layout) == status::kOk;
    }
    if (ours) {
      // The live columns must equal those the layout implies, so a table altered outside the
      // engine is refused before statements are prepared on it.
      ours = !PQgetisnull(row, 0, 4) &&
             std::string(PQgetvalue(row, 0, 4),
                         static_cast<std::size_t>(PQgetlength(row, 0, 4))) ==
                 ExpectedColumns(opened->layout);
    }
    if (!ours) {
      if (Status st = s.Unlock(*opened); st != status::kOk) return st;
      return status::kNotRecordFile;
    }
    // Borrows the generation this open takes below, so files open together have different
    // statement names: with nextGeneration at 7 they start with qw7_.
    opened->prefix = "qw" + std::to_string(s.nextGeneration) + "_";
    r = s.session.Exec(PrepareAll(opened->table, opened->layout, opened->prefix));
    if (!Succeeded(r.get())) {
      // The status is saved before the unlock sends another command.
      const Status st = s.Failed(r.get());
      s.Unlock(*opened);
      return st;
    }
    file = opened.get();
    // The file joins the list only after the steps that can fail on the server, so a failed open
    // leaves no entry behind.
    s.files.push_back(std::move(opened));
  }
  s.session.ClearMessage();

  // Takes the lowest free slot, or adds one: with slots 0 and 2 in use it picks 1. Reuse is
  // possible because the new generation tells the blocks apart.
  std::uint32_t slot = 0;
  while (slot < s.blocks.size() && s.blocks[slot] != nullptr) ++slot;
  if (slot == s.blocks.size()) s.blocks.emplace_back();
  auto state = std::make_unique<ServerBlock>();
  state->generation = s.nextGeneration++;
  state->file = file;
  state->mode = mode;
  // Comes before the move below, which leaves state empty.
  s.Stamp(block, slot, state->generation);
  s.blocks[slot] = std::move(state);
  file->blocks++;
  return status::kOk;
}

Status ServerEngine::Close(Block& block) {
  State& s = *state_;
  ServerBlock* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  // Fetched now because b is destroyed by the reset below; the slot is likewise read before the
  // stamp is blanked.
  ServerFile* file = b->file;
  std::uint32_t slot;
  std::memcpy(&slot, block.data() + kSlotAt, sizeof slot);
  s.blocks[slot].reset();
  // Without its tag the block fails in Lookup, so it counts as not open and may be opened again.
  std::memset(block.data(), ' ', kStampSize);
  if (--file->blocks > 0) return status::kOk;
  Status st = status::kOk;
  if (!s.session.broken()) {
    Result r = s.session.Exec(
        DeallocateAll(file->layout, file->prefix) + "SELECT " +
        LockCall(file->exclusive, false, std::to_string(LockKey(file->oid))));
    if (!Succeeded(r.get())) st = s.Failed(r.get());
    // A lost connection has ended the server session, and the prepared statements and the advisory
    // lock went with it, so the close has still done its work.
    if (st == kServerError) st = status::kOk;
  }
  // The file is forgotten whatever the server answered, since no block refers to it any more.
  for (auto it = s.files.begin(); it != s.files.end(); ++it) {
    if (it->get() == file) {
      s.files.erase(it);
      break;
    }
  }
  return st;
}

Status ServerEngine::Insert(Block& block, const char* record, std::uint16_t length,
                            std::int8_t key) {
  State& s = *state_;
  ServerBlock* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || s.readTransaction) return status::kAccessDenied;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (key < 0 || static_cast<std::size_t>(key) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  if (length != layout.recordLength) return status::kDataBuffer;
  if (s.session.broken()) return kServerError;
  if (s.doomed) return status::kTransactionError;

  s.EncodeAll(layout, record, s.encoded);
  // The order is the record first, then one encoded value for each key in key order. The entries
  // point at the caller's record and at s.encoded.
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  const ServerSql insert = s.inTransaction ? ServerSql::kInsertKeeping : ServerSql::kInsert;
  Result r = s.session.Prepared(file.Statement(insert, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  if (!Succeeded(r.get())) return s.Failed(r.get());
  // No row: a unique key's value is taken.
  if (PQntuples(r.get()) != 1) return status::kDuplicateKey;
  s.session.ClearMessage();

  // Set only after the row is in, so a failed insert leaves the block where it stood. The chosen
  // key becomes the one a next-record Get must use.
  ServerPosition& p = b->position;
  p.key = key;
  p.current = true;
  p.id = BigEndian(PQgetvalue(r.get(), 0, 0), 8);
  p.value = s.encoded[static_cast<std::size_t>(key)];
  p.record.assign(record, length);
  return status::kOk;
}

Status ServerEngine::Update(Block& block, const char* record, std::uint16_t length) {
  State& s = *state_;
  ServerBlock* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  ServerPosition& p = b->position;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (length != layout.recordLength) return status::kDataBuffer;

  s.EncodeAll(layout, record, s.encoded);
  // The old values are worked out again from the record this block read. Comparing encoded forms
  // finds a changed non-modifiable key before anything is sent to the server.
  s.EncodeAll(layout, p.record.data(), s.oldEncoded);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!layout.keys[k].modifiable() && s.encoded[k] != s.oldEncoded[k]) {
      return status::kNotModifiable;
    }
  }
  if (s.session.broken()) return kServerError;
  if (s.doomed) return status::kTransactionError;

  char id[8];
  PutBigEndian(p.id, id);
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  // The id and the record as read go along so that the server can tell whether the row is still
  // the one this block saw.
  s.params.push_back({id, 8});
  s.params.push_back(Bytes(p.record));
  Result r = s.session.Prepared(file.Statement(ServerSql::kUpdate, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  if (!Succeeded(r.get())) return s.Failed(r.get());
  if (PQntuples(r.get()) != 1) return status::kIoError;
  // The row holds the number of rows updated, whether a unique value is taken, and whether the row
  // as read is present. Nothing updated with taken and present both true is a duplicate; taken
  // without present is a conflict.
  const bool updated = BigEndian(PQgetvalue(r.get(), 0, 0), 8) == 1;
  const bool taken = *PQgetvalue(r.get(), 0, 1) != 0;
  const bool present = *PQgetvalue(r.get(), 0, 2) != 0;
  s.session.ClearMessage();
  if (!updated) {
    // A taken value counts only for the row as this block read it; any
    // other row is a change since the read.
    return present && taken ? status::kDuplicateKey : status::kConflict;
  }
  // The position follows the record to its new key value, so a next-record Get goes on from there
  // and not from the old place.
  p.value = s.encoded[static_cast<std::size_t>(p.key)];
  p.record.assign(record, length);
  return status::kOk;
}

Status ServerEngine::Delete(Block& block) {
  State& s = *state_;
  ServerBlock* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  ServerPosition& p = b->position;
  if (s.session.broken()) return kServerError;
  if (s.doomed) return status::kTransactionError;
  char id[8];
  PutBigEndian(p.id, id);
  const Param params[] = {{id, 8}, Bytes(p.record)};
  Result r = s.session.Prepared(b->file->Statement(ServerSql::kDelete, 0), params, 2);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  // libpq gives the affected row count as text. Anything but 1 means that no row matched both the
  // id and the record as read.
  if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return status::kConflict;
  // Only the current flag goes. Key, value and id stay, so a next-record Get still continues from
  // the deleted row's place, while Update and Delete are refused.
  p.current = false;
  return status::kOk;
}

Status ServerEngine::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                         std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *state_;
  ServerBlock* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (keyNumber < 0 || static_cast<std::size_t>(keyNumber) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  ServerPosition& p = b->position;
  // Moving on makes sense only along the key that set the position; another key would give the
  // stored value a different meaning.
  if (how == Find::kNext) {
    if (p.key < 0) return status::kNoCurrentRecord;
    if (p.key != keyNumber) return status::kDifferentKeyNumber;
  }
  if (length < layout.recordLength) return status::kDataBuffer;
  const std::size_t keyLength = static_cast<std::size_t>(key.length());
  // Needed even when no key value is searched for, because the found record's key is written back
  // here.
  if (keyBuffer.size() < keyLength) return status::kKeyBufferShort;
  if (s.session.broken()) return kServerError;
  if (s.doomed) return status::kTransactionError;

  std::string& wanted = s.raw;
  if (how == Find::kEqual || how == Find::kGreater || how == Find::kGreaterOrEqual) {
    wanted.clear();
    AppendEncodedKey(key, keyBuffer.data(), wanted);
  } else {
    // A next-record search starts from the stored value; kLast sends no parameter, so this value
    // is not used for it.
    wanted = p.value;
  }
  ServerSql which = ServerSql::kEqual;
  switch (how) {
    case Find::kEqual: which = ServerSql::kEqual; break;
    case Find::kGreater: which = ServerSql::kGreater; break;
    case Find::kGreaterOrEqual: which = ServerSql::kGreaterOrEqual; break;
    case Find::kLast: which = ServerSql::kLast; break;
    case Find::kNext: which = ServerSql::kNext; break;
  }
  char id[8];
  PutBigEndian(p.id, id);
  const Param params[] = {Bytes(wanted), {id, 8}};
  // With duplicates the value alone cannot tell equal keys apart: standing on id 4 when ids 4 and
  // 9 share a value, the id is what lets the search reach 9. A key without duplicates needs just
  // the value, and kLast needs nothing.
  const int count = which == ServerSql::kLast ? 0
                    : which == ServerSql::kNext && key.duplicates() ? 2
                                                                    : 1;
  Result r = s.session.Prepared(file.Statement(which, keyNumber), params, count);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  PGresult* row = r.get();
  if (PQntuples(row) == 0) {
    // Running off the end keeps the position, so the call can be repeated. The other searches
    // clear it on a miss, and a next-record Get after that gives kNoCurrentRecord.
    if (how == Find::kNext) return status::kEndOfFile;
    p = ServerPosition{};
    return how == Find::kEqual ? status::kNotFound : status::kEndOfFile;
  }
  // Guards the copies below, which take exactly recordLength bytes and an 8-byte id from the
  // result.
  if (PQgetlength(row, 0, 1) != layout.recordLength || PQgetlength(row, 0, 0) != 8) {
    return status::kNotRecordFile;
  }
  const char* data = PQgetvalue(row, 0, 1);
  std::memcpy(buffer, data, layout.recordLength);
  length = layout.recordLength;
  // Reuses the buffer that held the search value, which the finished statement no longer needs.
  std::string& foundRaw = s.raw;
  foundRaw.clear();
  AppendRawKey(key, data, foundRaw);
  std::memcpy(keyBuffer.data(), foundRaw.data(), keyLength);
  p.key = keyNumber;
  p.current = true;
  p.id = BigEndian(PQgetvalue(row, 0, 0), 8);
  p.value.clear();
  // Encoded from the record found, not from the search value, since a greater-than search lands on
  // another value.
  AppendEncodedKey(key, foundRaw.data(), p.value);
  p.record.assign(data, layout.recordLength);
  return status::kOk;
}

Status ServerEngine::Begin(TransactionMode mode) {
  State& s = *state_;
  if (s.inTransaction) return status::kTransactionActive;
  if (s.session.broken()) return kServerError;
  const bool read = mode == TransactionMode::kRead;
  Result r = s.session.Exec(read ? "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY"
                                 : "BEGIN ISOLATION LEVEL SERIALIZABLE");
  if (!Succeeded(r.get())) {
    const Status st = s.session.Failure(r.get());
    // Connection loss and interruption keep their own status; other failures to begin become
    // kTransactionError.
    return st == kServerError || st == kInterrupted ? st : status::kTransactionError;
  }
  s.session.ClearMessage();
  s.inTransaction = true;
  s.readTransaction = read;
  s.doomed = false;
  s.timeoutSetInTransaction = false;
  return status::kOk;
}

Status ServerEngine::End() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  // Committing is not tried when the server has already undone the work; the ROLLBACK only takes
  // the session out of the failed state.
  const bool undone = s.doomed || s.session.inFailedTransaction();
  Status st = status::kOk;
  if (s.session.broken()) {
    st = kServerError;
  } else if (undone) {
    s.session.Exec("ROLLBACK");
    st = status::kTransactionError;
  } else {
    Result r = s.session.Exec("COMMIT");
    if (!Succeeded(r.get())) {
      st = s.session.Failure(r.get());
    } else if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
      st = status::kTransactionError;  // the server had undone it
    } else {
      s.session.ClearMessage();
    }
  }
  // The transaction is over for the engine whatever the status, so after a failed End there is
  // nothing to abort. It also comes before the timeout is sent, so that a failure there cannot
  // mark a finished transaction as doomed.
  s.EndTransaction();
  // After a successful COMMIT a SET made inside the transaction stays in force, so it is sent
  // again only when the commit did not happen.
  if (st != status::kOk && s.timeoutSetInTransaction && !s.session.broken()) {
    s.ApplyBusyTimeout();
  }
  return st;
}

Status ServerEngine::Abort() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  // With a broken session nothing need be sent: the server undoes the transaction when the session
  // ends, so the result is still kOk.
  if (!s.session.broken()) s.session.Exec("ROLLBACK");
  s.EndTransaction();
  if (s.timeoutSetInTransaction && !s.session.broken()) s.ApplyBusyTimeout();
  return status::kOk;
}

Status ServerEngine::Describe(const Block& block, Layout& layout) const {
  const ServerBlock* b = state_->Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  // Answered from the layout read at open, so it works without the server, even in a doomed
  // transaction.
  layout = b->file->layout;
  return status::kOk;
}

}  // namespace qw::engine

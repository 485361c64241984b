// The record manager engine on a PostgreSQL server (the contract of every
// engine is in record_engine.h). A record file is one table of the
// connection's current schema, named by the file name; the engine reaches
// the server only through libpq.
//
//   "quillwork_catalog"(name text PRIMARY KEY, relation oid, format integer,
//                       layout bytea)                 one row per record file
//   "NAME"(id bigint identity PRIMARY KEY, data bytea, k0 bytea, k1 bytea, ...)
//
// `data` holds the record as written and column kN key N's encoded value
// (see layout.h), with a unique index on kN for a key without duplicates and
// an index on (kN, id) otherwise; ids only grow, so equal values keep their
// insertion order and every walk runs in the SQLite engine's order. The
// catalog row (the table's OID, the format version and the creation layout)
// is what makes a table a record file: any other table is foreign and left
// alone. Every value travels as a statement parameter or a literal of
// libpq's quoting; file names reach SQL text only through libpq's identifier
// quoting.
//
// The schema's owner is the one role the engine trusts (server_shape.h): a
// session that may act as it runs as it; a schema where another role may
// create is refused at Connect; the catalog and a table are checked for the
// engine's own shape, in statements that read only the server's catalogs,
// before anything names them, and each transaction checks its open tables
// again under its locks. A table found changed since its open shuts the
// engine: every later call answers kAccessDenied.
//
// An engine is one server session. Between operations it holds no row lock;
// the lock of an open is a session advisory key of its own (the table's OID
// and a number drawn for the open), which the server drops with the
// session, so a client that dies leaves no file locked. Whether other opens
// keep it out (mode -4 keeps every other out) is read from the keys that
// sessions hold whose user may read the table: a role without rights
// cannot keep anyone out.
//
// A transaction first locks the tables of every open file: a write
// transaction the oldest of them in a mode that one writer holds at a time
// (SHARE UPDATE EXCLUSIVE, which needs the rights to write it), so the
// writers of one dictionary take turns and two of them never wait on each
// other's rows. Read transactions and operations outside a transaction
// never wait for it.
//
// Outside a transaction every operation is one statement. Each operation is
// one round trip to the server (its statements are prepared at open), but
// for Open (two: the checks, then the lock, the check again, the key and the
// statements prepared) and Create (four). Inside a transaction a Get Next fetches
// the rows that follow as well, more with each fetch of one walk (2, 4, ...
// up to 2,048, fewer for long records), and the walk's later Gets Next take theirs from them without a
// round trip while the transaction writes nothing to that file: the server
// shows a transaction one state, so each answers as it would alone.
// A transaction is a server transaction at SERIALIZABLE over
// every open file. A serialization failure, a deadlock or a lock held longer
// than the busy timeout undoes the whole server transaction: the call that
// met it answers kRecordInUse (serialization failure, deadlock) or
// kFileInUse (lock timeout), every later call of the transaction
// kTransactionError, End kTransactionError (where the SQLite engine's End
// kFileInUse lets the transaction go on). Any other failure inside a
// transaction undoes it the same way: that call answers its status, later
// ones kTransactionError.
//
// A statement that the server cancels (its statement_timeout, another
// session's cancel) answers kStatementTimeout; inside a transaction that
// undoes it as above.
//
// A connection that breaks inside a transaction answers kServerError to every
// later call of it but Close and Abort; the server has undone whatever was
// unfinished. Outside a transaction the next call makes the connection again,
// once: Connect's string, schema and settings, the open files' locks taken and
// their statements prepared again, every block's position kept
// (TakeReconnected then answers true). A call that changes nothing when it
// fails (Open, Get, Begin) and met the break runs again on the new connection;
// a write (Insert, Update, Delete, Create, Remove) answers kServerError, since
// whether it reached the server is unknown. When the connection cannot be made
// again (the server still down, a file another client took exclusively
// meanwhile, the schema gone from the search path) every later call answers
// kServerError. It never answers kTooManyFiles (no limit on open files).
//
// A child made by fork must not use its parent's engines; it connects on its
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/layout.h"
#include "engine/record_engine.h"
#include "engine/status.h"

namespace qw::engine {

class ServerEngine final : public RecordEngine {
 public:
  // The name of the catalog table in the dictionary's schema.
  static constexpr char kCatalogTable[] = "quillwork_catalog";
  // The format version the catalog gives each of this engine's tables.
  static constexpr int kFormatVersion = 1;
  // The longest file name: PostgreSQL's identifier limit, in bytes.
  static constexpr std::size_t kMaxNameBytes = 63;

  struct Connected {
    std::unique_ptr<ServerEngine> engine;  // null unless status is 0
    Status status = status::kInactive;
    std::string message;  // why not, for the user; no password where the string's stood
  };

  // Connects to the server named by `conninfo` (a libpq connection string or
  // URI; libpq's environment and password file apply as for psql) and
  // resolves the schema of the dictionary: the session's current_schema(). TCP
  // keepalives, tcp_user_timeout and connect_timeout are set unless `conninfo`
  // sets them; no password is ever asked for. Answers kOk and the engine;
  // kInactive when the server cannot be reached or refuses the session (a
  // missing password among them), when `conninfo` cannot be read, or when the
  // session has no current schema (no schema on the search path exists; none
  // is created).
  //
  // The connection is made without blocking: while the server has not answered
  // for a moment, `giveUp` (when given) is asked about every 50 ms; once it
  // answers true the attempt is dropped and Connect answers kInterrupted. It
  // may also throw, the attempt dropped the same way. connect_timeout (set,
  // from PGCONNECT_TIMEOUT, or the engine's) bounds the wait for each host as
  // libpq's own wait does, at least 2 s; when it runs out the attempt ends
  // with kInactive (the later hosts of a list are not tried). The process is
  // made non-dumpable first (see HoldPassword). A URI whose user-info libpq
  // would read otherwise than as meant (an unencoded "/" or a second "@" in
  // its password, say) is refused as unreadable before any connection, with
  // a message that quotes none of it.
  static Connected Connect(const std::string& conninfo, const std::function<bool()>& giveUp = {});

  // `conninfo` with its password replaced by asterisks, keyword form, for
  // messages. "" when it cannot be read, or when libpq would read its URI's
  // user-info otherwise than as meant (see Connect).
  static std::string MaskedConninfo(const std::string& conninfo);

  // Overwrites the password in the connection string `conninfo` (NUL
  // ended, such as a program's argument or its environment's string) with
  // asterisks, byte for byte where it stands; every other setting stays as
  // written. In a URI the whole user-info is overwritten, up to the last "@"
  // when it holds a ":": a password with an unencoded "/" or "@" is then
  // hidden whole, though libpq would read part of it as a host or a port.
  // A string that cannot be read is overwritten whole. Where ps and
  // /proc/PID/cmdline show the program's arguments they then show no
  // password.
  static void HidePassword(char* conninfo);

  // Makes the process non-dumpable (no core file, no debugger of the same
  // user, /proc/PID/environ and mem closed to it) for the rest of its run: a
  // process that may connect may hold a password, from the connection
  // string, PGPASSWORD or the password file.
  static void HoldPassword();

  ~ServerEngine() override;  // rolls back a running transaction and disconnects
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;

  // Creates the table `name` and its catalog row (making the catalog on
  // first use) in one server transaction; inside a kCreate transaction in
  // that one instead, so that the table is there only once it commits (a
  // failure then undoes the transaction). kBadFileName empty name, longer
  // than kMaxNameBytes or not valid in the server's encoding; kCreateIoError
  // a table, view or other relation of that name exists; kFileInUse another
  // client's create ran meanwhile and made the table, or still runs past the
  // busy timeout (this one waited for it); kDirectoryError the
  // schema is gone; kAccessDenied this role is not the schema's owner and
  // may not act as it;
  // kDiskFull the server's disk is full; kServerError.
  Status Create(const std::string& name, const char* creation, std::uint16_t length) override;

  // Opens the table `name`, also inside a kCreate transaction (a table it
  // created among them; closes still wait for its end). kFileNotFound no
  // such table; kBadFileName as Create; kNotRecordFile a table without its
  // catalog row, of another format, or not of the engine's shape, or a
  // catalog not of its shape (LastOpenFault says what was found); kFileInUse
  // another client's open keeps this one out; kServerError.
  Status Open(Block& block, const std::string& name, std::int8_t mode) override;

  // Never names a journal.
  const OpenFault& LastOpenFault() const override;

  // Drops the table `name` and its catalog row in one server transaction.
  // kNotRecordFile not a record file (left alone); kFileInUse another
  // client has it open; kOpenCloseInTransaction also when it is open in this
  // engine; kServerError.
  Status Remove(const std::string& name) override;

  // After the connection broke it only forgets the open: kOk (the server
  // dropped its lock with the session).
  Status Close(Block& block) override;

  // The record operations also answer kRecordInUse and kServerError (see
  // above); Get kNotRecordFile for a row whose record is not of the
  // layout's length.
  Status Insert(Block& block, const char* record, std::uint16_t length,
                std::int8_t key) override;
  Status Update(Block& block, const char* record, std::uint16_t length) override;
  Status Delete(Block& block) override;
  Status Get(Find how, Block& block, char* buffer, std::uint16_t& length,
             std::string& key, std::int8_t keyNumber) override;

  // A server transaction at SERIALIZABLE (kRead: READ ONLY; kCreate: one
  // that Create and Open may run in). kFileInUse another client's write
  // transaction kept its lock past the busy timeout (kWrite and kCreate);
  // kAccessDenied an open table is no longer as its open found it (or this
  // role may not write it); kServerError.
  Status Begin(TransactionMode mode = TransactionMode::kWrite) override;
  // kRecordInUse or kFileInUse the commit met a serialization failure (the
  // transaction is undone and over); kServerError the connection broke
  // (whether the commit reached the server is unknown).
  Status End() override;
  // kOk also when the connection broke: the server undid the transaction.
  Status Abort() override;
  Running RunningTransaction() const override;
  // In pipeline mode: the whole batch is one round trip (two when a
  // request but the last fails, to undo the ones sent after it), and the
  // first batch of a session on a file and key prepares its statements.
  Status RunBatch(std::vector<BatchRequest>& requests) override;

  Status Describe(const Block& block, Layout& layout) const override;

  // kAccessDenied also when the session may not insert, update and delete
  // rows of the table, or the server takes no writes (a standby, a
  // read-only default); kServerError.
  Status CheckWritable(const Block& block) override;

  // The session's lock_timeout; 0 or less waits a millisecond.
  void SetBusyTimeout(int milliseconds) override;

  // While a statement runs longer than a moment, `check` is asked about
  // every 50 ms; once it answers true the statement is cancelled on the
  // server (inside a transaction the transaction is undone, as above).
  void SetInterruptCheck(std::function<bool()> check) override;
  std::function<bool()> TakeInterruptCheck() override;

  bool TakeReconnected() override;

  // The dictionary's schema, as current_schema() named it at connect.
  const std::string& schema() const;

  // The server's or libpq's text of the last failure; "" after a success.
  const std::string& message() const;

  // How many round trips to the server the engine made since Connect (its
  // own two among them; a connection made again's setup too), for benches
  // and tests.
  long RoundTrips() const;

 private:
  ServerEngine();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::engine

// Get Next inside a transaction: the rows after the position fetched several
// at a time, in a window that doubles with each fetch of one walk (2, 4, ...
// up to kMostAhead rows, and no more than kMostAheadBytes of rows), so
// that a walk of n records takes about log2(n) round trips, n / kMostAhead
// once long, and a single Get Next costs what it did.
// A window serves only the block that fetched it, while its position is
// still the row it last gave, the transaction has not written to the file
// since, and the transaction runs; each call answers exactly what the Get
// Next alone would.
#include <algorithm>

#include "engine/record_steps.h"
#include "engine/server/server_engine_state.h"

namespace qw::engine {
namespace {

constexpr int kFirstAhead = 2;
constexpr int kMostAhead = 2048;
// A window of long records stays small: the program keeps little memory.
constexpr int kMostAheadBytes = 256 * 1024;

// The most bytes a row of the window holds: the statement gives of a
// record and of each key's column at most a byte more than their length,
// and the id.
int RowBytes(const Layout& layout) {
  int bytes = int{layout.recordLength} + 1 + 8;
  for (const Key& key : layout.keys) bytes += key.length() + 1;
  return bytes;
}

// True when `ahead` follows the position `p` on key `keyNumber` of `file`.
bool Follows(const ReadAhead& ahead, const ServerFile& file, const Position& p, int keyNumber) {
  return ahead.rows != nullptr && ahead.key == keyNumber && p.key == keyNumber &&
         ahead.fileWrites == file.writes && p.id == ahead.afterId && p.value == ahead.afterValue;
}

}  // namespace

Status ServerEngine::State::NextAhead(ServerBlock& b, char* buffer, std::uint16_t& length,
                                      std::string& keyBuffer, int keyNumber) {
  ServerFile& file = *b.file;
  const Layout& layout = file.layout;
  Position& p = b.position;
  ReadAhead& ahead = readAhead[b.generation];
  const bool follows = Follows(ahead, file, p, keyNumber);
  if (!follows || ahead.next == PQntuples(ahead.rows.get())) {
    if (follows && ahead.last) {
      session.ClearMessage();
      return NotFound(Find::kNext, p);
    }
    const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
    const int most = std::max(kFirstAhead, std::min(kMostAhead, kMostAheadBytes / RowBytes(layout)));
    const int asked = follows ? std::min(ahead.asked * 2, most) : kFirstAhead;
    char id[8];
    PutBigEndian(p.id, id);
    char count[8];
    PutBigEndian(asked, count);
    const Param withId[] = {Bytes(p.value), {id, 8}, {count, 8}};
    const Param withoutId[] = {Bytes(p.value), {count, 8}};
    Result r = session.Prepared(file.Statement(ServerSql::kNextRows, keyNumber),
                                key.duplicates() ? withId : withoutId, key.duplicates() ? 3 : 2);
    if (!Succeeded(r.get())) {
      ahead = ReadAhead{};
      return Failed(r.get());
    }
    session.ClearMessage();
    ahead.key = keyNumber;
    ahead.afterId = p.id;
    ahead.afterValue = p.value;
    ahead.fileWrites = file.writes;
    ahead.asked = asked;
    ahead.last = PQntuples(r.get()) < asked;
    ahead.next = 0;
    ahead.rows = std::move(r);
    if (PQntuples(ahead.rows.get()) == 0) return NotFound(Find::kNext, p);
  }
  const PGresult* rows = ahead.rows.get();
  const int row = ahead.next;
  session.ClearMessage();
  if (Status st = FoundRow(layout, rows, row); st != status::kOk) {
    ahead = ReadAhead{};
    return st;
  }
  TakeFound(layout, keyNumber, BigEndian(PQgetvalue(rows, row, 0), 8), PQgetvalue(rows, row, 1),
            buffer, length, keyBuffer, raw, p);
  ++ahead.next;
  ahead.afterId = p.id;
  ahead.afterValue = p.value;
  return status::kOk;
}

}  // namespace qw::engine

// A batch of writes as a loop of the single calls: what an engine without
// a way of its own runs.
#include "engine/batch_steps.h"

namespace qw::engine {

// The sizes are checked before anything reads the bytes: EncodeKeys gets bare pointers into
// `record` and `asRead`, so both must be a full record long by then.
Status CheckBatchRequest(const BatchRequest& request, const Layout& layout, std::string& raw,
                         std::vector<std::string>& encoded, std::vector<std::string>& old) {
  const int key = request.key;
  if (key < 0 || static_cast<std::size_t>(key) >= layout.keys.size()) return status::kBadKeyNumber;
  const std::size_t length = layout.recordLength;
  const bool writes = request.write != BatchWrite::kDelete;
  if (writes && request.record.size() != length) return status::kDataBuffer;
  // An update must bring the record as read, for the key comparison below; a delete may leave it
  // empty and then removes whatever record its key value finds. An insert's is ignored.
  const bool asRead = request.write == BatchWrite::kUpdate || !request.asRead.empty();
  if (request.write != BatchWrite::kInsert && asRead && request.asRead.size() != length) {
    return status::kDataBuffer;
  }
  if (request.write == BatchWrite::kInsert) return status::kOk;
  if (request.value.size() < static_cast<std::size_t>(layout.keys[static_cast<std::size_t>(key)].length())) {
    return status::kKeyBufferShort;
  }
  if (request.write == BatchWrite::kUpdate) {
    EncodeKeys(layout, request.record.data(), raw, encoded);
    EncodeKeys(layout, request.asRead.data(), raw, old);
    for (std::size_t k = 0; k < layout.keys.size(); ++k) {
      if (!layout.keys[k].modifiable() && encoded[k] != old[k]) return status::kNotModifiable;
    }
  }
  return status::kOk;
}

namespace {

// One request through the single calls.
Status RunOne(RecordEngine& engine, BatchRequest& r, const Layout& layout, std::string& buffer,
              std::string& key) {
  const auto length = static_cast<std::uint16_t>(layout.recordLength);
  if (r.write == BatchWrite::kInsert) return engine.Insert(*r.block, r.record.data(), length, r.key);
  buffer.assign(layout.recordLength, '\0');
  // A copy, because Get writes the found record's key back into its buffer; `got` goes in as the
  // room in `buffer` and comes back as the length read.
  key = r.value;
  std::uint16_t got = length;
  if (Status st = engine.Get(Find::kEqual, *r.block, buffer.data(), got, key, r.key); st != status::kOk) {
    return st;
  }
  if (!r.asRead.empty() && buffer != r.asRead) return status::kConflict;
  if (r.write == BatchWrite::kUpdate) return engine.Update(*r.block, r.record.data(), length);
  return engine.Delete(*r.block);
}

}  // namespace

Status RecordEngine::RunBatch(std::vector<BatchRequest>& requests) {
  // Marked up front, so a stop at any request leaves the later ones as not run: if the third of
  // five fails, two hold kOk, the third its error and two kNotRun.
  MarkNotRun(requests, 0);
  if (requests.empty()) return status::kOk;
  if (RunningTransaction() == Running::kNone) return requests.front().status = status::kNoTransaction;
  const bool read = RunningTransaction() == Running::kRead;
  Layout layout;
  std::string raw, buffer, key;
  std::vector<std::string> encoded, old;
  for (BatchRequest& r : requests) {
    Status st = r.block == nullptr ? status::kNotOpen : Describe(*r.block, layout);
    if (st == status::kOk && read) st = status::kAccessDenied;
    if (st == status::kOk) st = CheckWritable(*r.block);
    if (st == status::kOk) st = CheckBatchRequest(r, layout, raw, encoded, old);
    if (st == status::kOk) st = RunOne(*this, r, layout, buffer, key);
    r.status = st;
    // Nothing is undone here: the writes of earlier requests stay in the running transaction, and
    // the caller decides whether to abort it.
    if (st != status::kOk) return st;
  }
  return status::kOk;
}

}  // namespace qw::engine

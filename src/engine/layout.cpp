/*
 * Turns creation layout bytes into a checked Layout and back, and turns a record's key fields into
 * values whose byte order is key order. Parsing and CheckLayout share one set of key rules in
 * CheckKeys. The encoding functions test nothing themselves: they trust the positions and lengths
 * those rules let through and read the record directly. A key value is built in two steps, first
 * the raw bytes gathered from the record, then their encoded form, so a raw value that comes from
 * a caller's key buffer can go through the second step alone.
 */
#include "engine/layout.h"

#include <algorithm>

namespace qw::engine {
namespace {

constexpr std::uint16_t kKnownFlags =
    kDuplicates | kModifiable | kSegmentFollows | kTypeValid;

// Reads two bytes, low byte first: 00 02 gives 512. The casts to unsigned char keep a byte of 0x80
// or more from being sign-extended into the high half.
std::uint16_t Word(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}

void PutWord(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

bool IsIntegerLength(int length) {
  return length == 1 || length == 2 || length == 4 || length == 8;
}

Status CheckKeys(const Layout& layout) {
  if (layout.keys.empty() || layout.keys.size() > kMaxKeys) {
    return status::kBadKeyCount;
  }
  for (const Key& key : layout.keys) {
    if (key.segments.empty()) return status::kBadKeyCount;
    // Key::duplicates and Key::modifiable look at the first segment only, so the other segments
    // must carry the same two flags.
    const std::uint16_t shared = key.segments.front().flags &
                                 (kDuplicates | kModifiable);
    int total = 0;
    for (std::size_t i = 0; i < key.segments.size(); ++i) {
      const Segment& s = key.segments[i];
      const bool last = i + 1 == key.segments.size();
      // The last comparison refuses "segment follows" on a key's last segment and its absence on
      // an earlier one. Otherwise CreateSpecBytes would write bytes that parse back into
      // differently grouped keys.
      if ((s.flags & ~kKnownFlags) != 0 ||
          (s.flags & (kDuplicates | kModifiable)) != shared ||
          ((s.flags & kSegmentFollows) != 0) == last) {
        return status::kBadKeyFlags;
      }
      if ((s.flags & kTypeValid) && s.type != kString &&
          s.type != kSignedInteger && s.type != kUnsignedInteger) {
        return status::kBadKeyType;
      }
      // Kind returns the given type unfiltered when kTypeValid is set, so the type test has to
      // come first. A string may have any length above zero.
      if (s.length == 0 || (Kind(s) != kString && !IsIntegerLength(s.length))) {
        return status::kBadKeyLength;
      }
      // Positions count from 1, hence the minus one: in a record of 100 bytes, 4 bytes at position
      // 97 end at 100 and pass, at 98 they do not. The sum is made in int, so it cannot wrap at 16
      // bits.
      if (s.position < 1 || s.position + s.length - 1 > layout.recordLength) {
        return status::kBadKeyPosition;
      }
      total += s.length;
    }
    if (total > kMaxKeyLength) return status::kBadKeyLength;
  }
  return status::kOk;
}

}  // namespace

int Key::length() const {
  int total = 0;
  for (const Segment& s : segments) total += s.length;
  return total;
}

std::uint8_t Kind(const Segment& segment) {
  if (!(segment.flags & kTypeValid)) return kString;
  return segment.type;
}

Status CheckLayout(const Layout& layout) {
  if (layout.recordLength < 1 || layout.recordLength > kMaxRecordLength) {
    return status::kBadRecordLength;
  }
  if (layout.pageSize < kMinPageSize || layout.pageSize > kMaxPageSize ||
      layout.pageSize % kMinPageSize != 0) {
    return status::kBadPageSize;
  }
  return CheckKeys(layout);
}

// Fills a local Layout and moves it out only at the end, so `layout` is unchanged on every
// failure.
Status ParseCreateSpec(const char* creation, std::size_t length, Layout& layout) {
  if (length < kSpecFileBlock) return status::kDataBuffer;
  Layout parsed;
  parsed.recordLength = Word(creation);
  parsed.pageSize = Word(creation + 2);
  const int keyCount = Word(creation + 4);
  if (parsed.recordLength < 1 || parsed.recordLength > kMaxRecordLength) {
    return status::kBadRecordLength;
  }
  if (parsed.pageSize < kMinPageSize || parsed.pageSize > kMaxPageSize ||
      parsed.pageSize % kMinPageSize != 0) {
    return status::kBadPageSize;
  }
  if (keyCount < 1 || keyCount > kMaxKeys) return status::kBadKeyCount;

  // Segments belong to the current key until one without "segment follows".
  std::size_t at = kSpecFileBlock;
  for (int k = 0; k < keyCount; ++k) {
    Key key;
    bool more = true;
    while (more) {
      // Tested before each block is read, so a chain of "segment follows" flags that runs past the
      // buffer ends in kDataBuffer. One key of two segments needs 16 + 2 * 16 = 48 bytes.
      if (at + kSpecSegmentBlock > length) return status::kDataBuffer;
      Segment s;
      s.position = Word(creation + at);
      s.length = Word(creation + at + 2);
      s.flags = Word(creation + at + 4);
      s.type = static_cast<std::uint8_t>(creation[at + 10]);
      key.segments.push_back(s);
      more = (s.flags & kSegmentFollows) != 0;
      at += kSpecSegmentBlock;
    }
    parsed.keys.push_back(std::move(key));
  }
  if (at != length) return status::kDataBuffer;
  const Status checked = CheckKeys(parsed);
  if (checked != status::kOk) return checked;
  layout = std::move(parsed);
  return status::kOk;
}

// Bytes that ParseCreateSpec does not read stay zero. The type is written even without kTypeValid,
// so that the parsed layout compares equal to this one.
std::string CreateSpecBytes(const Layout& layout) {
  std::string out(kSpecFileBlock, '\0');
  PutWord(out, 0, layout.recordLength);
  PutWord(out, 2, layout.pageSize);
  PutWord(out, 4, static_cast<std::uint16_t>(layout.keys.size()));
  for (const Key& key : layout.keys) {
    for (const Segment& s : key.segments) {
      const std::size_t at = out.size();
      out.append(kSpecSegmentBlock, '\0');
      PutWord(out, at, s.position);
      PutWord(out, at + 2, s.length);
      PutWord(out, at + 4, s.flags);
      out[at + 10] = static_cast<char>(s.type);
    }
  }
  return out;
}

void AppendRawKey(const Key& key, const char* record, std::string& out) {
  for (const Segment& s : key.segments) {
    out.append(record + s.position - 1, s.length);
  }
}

void AppendEncodedKey(const Key& key, const char* raw, std::string& out) {
  for (const Segment& s : key.segments) {
    const std::uint8_t kind = Kind(s);
    if (kind == kString) {
      out.append(raw, s.length);
    } else {
      // Little-endian in the record, big-endian in the index.
      const std::size_t at = out.size();
      for (int i = s.length - 1; i >= 0; --i) out.push_back(raw[i]);
      // Flipping the sign bit puts negative values first. In two bytes, -2 is FE FF in the record
      // and becomes 7F FE; 1 is 01 00 and becomes 80 01. `at` marks this segment's first byte,
      // since `out` may already hold earlier ones.
      if (kind == kSignedInteger) out[at] = static_cast<char>(out[at] ^ 0x80);
    }
    raw += s.length;
  }
}

void EncodeKey(const Key& key, const char* record, std::string& raw,
               std::string& out) {
  raw.clear();
  AppendRawKey(key, record, raw);
  out.clear();
  AppendEncodedKey(key, raw.data(), out);
}

void EncodeKeys(const Layout& layout, const char* record, std::string& raw,
                std::vector<std::string>& out) {
  out.resize(layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    EncodeKey(layout.keys[k], record, raw, out[k]);
  }
}

std::string LowestRawKey(const Key& key) {
  std::string raw;
  for (const Segment& s : key.segments) {
    const std::size_t at = raw.size();
    raw.append(s.length, '\0');
    // The sign bit sits in the last byte of a little-endian integer. Two bytes 00 80, the value
    // -32768, encode to 00 00, the lowest bytes there are; for strings and unsigned integers plain
    // zeros already are.
    if (Kind(s) == kSignedInteger) raw[at + s.length - 1] = '\x80';
  }
  return raw;
}

}  // namespace qw::engine

// Terminal bytes to key values. Escape sequences are parsed by their general
// shape first (so an unknown one is dropped whole, however long) and only
// then looked up.
#include "platform/key_decoder.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/keys.h"

namespace qw {
namespace {

constexpr unsigned char kEscByte = 0x1B;
constexpr unsigned char kDelByte = 0x7F;

// Longer escape sequences are no key; KeyDecoder stops storing their middle.
constexpr std::size_t kMaxSequence = 32;

unsigned char At(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }

std::string Char(unsigned char c) { return std::string(1, static_cast<char>(c)); }

std::string FunctionKey(int n) {
  // F1 to F10 are scan codes 59 to 68, F11 and F12 133 and 134.
  return ExtendedKey(static_cast<std::uint8_t>(n <= 10 ? 58 + n : 122 + n));
}

// --- UTF-8 ---------------------------------------------------------------

// The bytes a decoded character takes from the pending ones: 0 while they
// end inside one that more bytes may complete (unless `atEnd`); 1 for a bad
// byte, dropped alone.
std::size_t Utf8Length(const Utf8Char& c, bool atEnd) { return c.cut && !atEnd ? 0 : c.length; }

std::size_t DecodeCharacter(std::string_view bytes, bool atEnd, std::string& key) {
  const Utf8Char c = DecodeUtf8(bytes, 0);
  if (!c.broken) {
    int code = UnicodeToCp437(c.codePoint);
    if (code >= 0) key = Char(static_cast<unsigned char>(code));
  }
  return Utf8Length(c, atEnd);
}

// --- Escape sequences ----------------------------------------------------

// Numeric parameters of a sequence: up to three, -1 where one is left out.
struct Params {
  bool ok = true;  // only digits and ';', no private marker, no sub-parameters
  int count = 0;
  int value[3] = {-1, -1, -1};
};

Params ParseParams(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  p.count = 1;
  for (char c : text) {
    if (c == ';') {
      if (p.count == 3) return {false};
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      int& v = p.value[p.count - 1];
      v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 10000);
    } else {
      return {false};
    }
  }
  return p;
}

// The keys of ESC [ n ~, n being the first parameter.
std::string TildeKey(int n) {
  switch (n) {
    case 1: case 7: return ExtendedKey(kScanHome);
    case 2: return ExtendedKey(kScanIns);
    case 3: return ExtendedKey(kScanDel);
    case 4: case 8: return ExtendedKey(kScanEnd);
    case 5: return ExtendedKey(kScanPgUp);
    case 6: return ExtendedKey(kScanPgDn);
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: case 24: return FunctionKey(n - 12);
    default: return "";
  }
}

// The keys named by a final letter, in CSI and SS3 alike.
std::string LetterKey(unsigned char final) {
  switch (final) {
    case 'A': return ExtendedKey(kScanUp);
    case 'B': return ExtendedKey(kScanDown);
    case 'C': return ExtendedKey(kScanRight);
    case 'D': return ExtendedKey(kScanLeft);
    case 'H': return ExtendedKey(kScanHome);
    case 'F': return ExtendedKey(kScanEnd);
    case 'P': case 'Q': case 'R': case 'S': return FunctionKey(final - 'P' + 1);
    default: return "";
  }
}

// Lower-case arrows: rxvt's Shift (CSI) and Ctrl (SS3) arrows.
std::string ShiftedArrow(unsigned char final) {
  if (final >= 'a' && final <= 'd') return LetterKey(final - 'a' + 'A');
  return "";
}

// A letter key takes no parameter or the modifier form 1;m.
bool LetterParams(const Params& p) {
  return p.ok && p.count <= 2 && (p.value[0] == -1 || p.value[0] == 1);
}

// ESC [ params intermediates final. Modifiers (the second parameter, rxvt's
// $ ^ @ finals) are ignored: Ctrl-Up is Up.
std::string CsiKey(std::string_view params, std::string_view intermediates,
                   unsigned char final) {
  if (!intermediates.empty()) return "";
  Params p = ParseParams(params);
  if (!p.ok) return "";
  switch (final) {
    case '~': case '$': case '^': case '@':
      if (p.count == 1 || (p.count == 2 && final == '~')) return TildeKey(p.value[0]);
      return "";
    case 'a': case 'b': case 'c': case 'd':
      return p.count == 0 ? ShiftedArrow(final) : "";
    default:
      return LetterParams(p) ? LetterKey(final) : "";
  }
}

// ESC O final, with the modifier digits of older terminals allowed before
// the final. Also the application keypad: Enter, = * + , - . / and digits.
std::string Ss3Key(std::string_view params, unsigned char final) {
  Params p = ParseParams(params);
  if (!p.ok) return "";
  if (p.count == 0) {
    if (final == 'M') return Char(kEnter);
    if (final == 'X') return Char('=');
    if (final >= 'j' && final <= 'y') return Char(final - 'j' + '*');
  }
  if (std::string key = ShiftedArrow(final); !key.empty()) return p.count == 0 ? key : "";
  // Older terminals put the modifier alone before the final: ESC O 5 A.
  return p.count == 1 || LetterParams(p) ? LetterKey(final) : "";
}

// ESC [ ...: the Linux console's ESC [ [ letter, X10 mouse reports and the
// general form. `bytes` starts with ESC [.
std::size_t DecodeCsi(std::string_view bytes, bool atEnd, std::string& key) {
  std::size_t size = bytes.size();
  if (size == 2) return atEnd ? 2 : 0;
  if (At(bytes, 2) == '[') {
    if (size == 3) return atEnd ? 3 : 0;
    unsigned char letter = At(bytes, 3);
    if (!IsFinal(letter)) return 3;  // not a sequence; that byte is a key again
    if (letter >= 'A' && letter <= 'E') key = FunctionKey(letter - 'A' + 1);
    return 4;
  }
  std::size_t i = 2;
  std::size_t paramEnd = 0;  // where the intermediates begin, once they do
  for (; i < size; ++i) {
    unsigned char c = At(bytes, i);
    // rxvt ends Shift forms with $ (ESC [ 3 $), which is otherwise an
    // intermediate; taken as final only right after plain digits.
    bool rxvtShift = c == '$' && paramEnd == 0 && i > 2 &&
                     std::all_of(bytes.begin() + 2, bytes.begin() + i,
                                 [](char d) { return d >= '0' && d <= '9'; });
    if (IsFinal(c) || rxvtShift) break;
    if (IsIntermediate(c)) {
      if (paramEnd == 0) paramEnd = i;
    } else if (!IsParameter(c)) {
      return i;  // a control or 8-bit byte cuts the sequence short
    }
  }
  if (i == size) return atEnd ? size : 0;
  std::size_t length = i + 1;
  unsigned char final = At(bytes, i);
  if (length > kMaxSequence) return length;
  if (final == 'M' && i == 2) {
    // X10 mouse report: three raw bytes of button and position follow.
    if (size < length + 3) return atEnd ? size : 0;
    return length + 3;
  }
  if (paramEnd == 0) paramEnd = i;
  key = CsiKey(bytes.substr(2, paramEnd - 2), bytes.substr(paramEnd, i - paramEnd),
               final);
  return length;
}

// ESC O ...; `bytes` starts with ESC O.
std::size_t DecodeSs3(std::string_view bytes, bool atEnd, std::string& key) {
  std::size_t size = bytes.size();
  std::size_t i = 2;
  while (i < size && IsParameter(At(bytes, i))) ++i;
  if (i == size) return atEnd ? size : 0;
  unsigned char final = At(bytes, i);
  if (!IsFinal(final)) return i;  // Alt-O and what was typed with it
  if (i + 1 > kMaxSequence) return i + 1;
  key = Ss3Key(bytes.substr(2, i - 2), final);
  return i + 1;
}

// ESC ] (OSC), ESC P (DCS) and ESC _ (APC) open a control string: a title,
// a status report, an application's message. It is no key, however long.
bool OpensString(unsigned char c) { return c == ']' || c == 'P' || c == '_'; }

// A control string up to its end: BEL, or ST (ESC \). Any other ESC ends it
// too and starts what follows. `bytes` starts with the ESC that opens it.
std::size_t DecodeString(std::string_view bytes, bool atEnd) {
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const unsigned char c = At(bytes, i);
    if (c == 0x07) return i + 1;
    if (c != kEscByte) continue;
    if (i + 1 == bytes.size()) return atEnd ? bytes.size() : 0;
    return At(bytes, i + 1) == '\\' ? i + 2 : i;
  }
  return atEnd ? bytes.size() : 0;
}

std::size_t DecodeEscape(std::string_view bytes, bool atEnd, std::string& key) {
  if (bytes.size() == 1) {
    if (!atEnd) return 0;
    key = Char(kEsc);
    return 1;
  }
  unsigned char next = At(bytes, 1);
  if (next == '[') return DecodeCsi(bytes, atEnd, key);
  if (next == 'O') return DecodeSs3(bytes, atEnd, key);
  if (OpensString(next)) return DecodeString(bytes, atEnd);
  if (next == kEscByte) {
    // The first ESC stands alone; the second starts whatever follows.
    key = Char(kEsc);
    return 1;
  }
  if (next >= 0x80) {
    // Alt with a UTF-8 character: dropped with the whole character.
    const std::size_t used = Utf8Length(DecodeUtf8(bytes, 1), atEnd);
    return used == 0 ? 0 : 1 + used;
  }
  return 2;  // Alt with an ASCII key: dropped
}

// When `pending` ends in an unfinished escape sequence that has reached
// kMaxSequence bytes, its further parameter bytes need not be kept: it is
// dropped whole when its final byte comes, whatever it held.
bool EndsInOverlongSequence(std::string_view pending) {
  if (pending.size() < kMaxSequence) return false;
  std::string_view tail = pending.substr(pending.size() - kMaxSequence);
  if (At(tail, 0) != kEscByte) return false;
  std::string key;
  return DecodeKey(tail, false, key) == 0;
}

// The same for a control string: only the bytes that can end it (BEL, ESC)
// need keeping once its first kMaxSequence bytes are stored.
bool EndsInOverlongString(std::string_view pending) {
  return EndsInOverlongSequence(pending) &&
         OpensString(At(pending, pending.size() - kMaxSequence + 1));
}

}  // namespace

std::size_t DecodeKey(std::string_view bytes, bool atEnd, std::string& key) {
  key.clear();
  if (bytes.empty()) return 0;
  unsigned char first = At(bytes, 0);
  if (first == kEscByte) return DecodeEscape(bytes, atEnd, key);
  if (first >= 0x80) return DecodeCharacter(bytes, atEnd, key);
  if (first == kDelByte || first == 0x08) {
    key = Char(kBackspace);
  } else if (first != 0) {
    // NUL (Ctrl-Space) is dropped: alone it would read as half an extended key.
    key = Char(first);
  }
  return 1;
}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t nowMs) {
  if (bytes.empty()) return;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((IsParameter(u) || IsIntermediate(u)) && EndsInOverlongSequence(pending_)) {
      continue;
    }
    if (u != 0x07 && u != kEscByte && EndsInOverlongString(pending_)) continue;
    pending_.push_back(c);
  }
  pendingSince_ = nowMs;
}

std::string KeyDecoder::Next(std::int64_t nowMs) {
  std::string key;
  while (!pending_.empty()) {
    std::size_t used = DecodeKey(pending_, false, key);
    if (used == 0) {
      if (nowMs - pendingSince_ < escDelayMs_) return "";
      used = DecodeKey(pending_, true, key);
    }
    pending_.erase(0, std::max<std::size_t>(used, 1));
    if (!key.empty()) return key;
  }
  return "";
}

std::int64_t KeyDecoder::Deadline() const {
  if (pending_.empty()) return -1;
  std::string key;
  if (DecodeKey(pending_, false, key) > 0) return pendingSince_;  // due now
  return pendingSince_ + escDelayMs_;
}

}  // namespace qw

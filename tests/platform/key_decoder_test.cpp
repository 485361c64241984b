/*
 * Tests the decoder that turns a terminal's byte stream into program keys: single characters, or
 * extended keys that carry a scan code. Most tests run tables through DecodeAll, which feeds a
 * KeyDecoder and drains it, and compare the keys as readable text. Others step the clock by hand,
 * because a lone ESC can only be told from the start of a sequence by waiting. Time is passed in
 * as milliseconds, so nothing sleeps. The last tests call DecodeKey directly, the single step that
 * reports how many bytes it used.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "test_keys.h"

namespace qw {
namespace {

using Keys = std::vector<std::string>;

using namespace qw::testing;  // the named keys

// Function keys have two separate scan code ranges: 1 to 10 give 59 to 68, and 11 and 12 give 133
// and 134. F(5) is 63.
std::string F(int n) {
  return ExtendedKey(static_cast<std::uint8_t>(n <= 10 ? 58 + n : 122 + n));
}

// Codes above 127 are allowed: Ch(130) is the one byte 0x82, the key for e acute.
std::string Ch(int code) { return std::string(1, static_cast<char>(code)); }

// The bytes as a C string literal would write them: "\x1b[15~".
std::string Escaped(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, C3 would be negative and print as ffffffc3 without this.
    unsigned char u = static_cast<unsigned char>(c);
    // Quotes and backslashes also go out as hex, so the text cannot be misread as ending early or
    // holding another escape.
    if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out + "\"";
}

// Gives failures a readable key, and gives the comparisons their text. Different keys must
// therefore get different names, or a wrong key would pass.
std::string KeyName(const std::string& key) {
  if (key.empty()) return "no key";
  if (IsExtendedKey(key)) {
    int scan = static_cast<unsigned char>(key[1]);
    switch (scan) {
      case kScanUp: return "Up";
      case kScanDown: return "Down";
      case kScanLeft: return "Left";
      case kScanRight: return "Right";
      case kScanHome: return "Home";
      case kScanEnd: return "End";
      case kScanPgUp: return "PgUp";
      case kScanPgDn: return "PgDn";
      case kScanIns: return "Ins";
      case kScanDel: return "Del";
      // The inverse of F for the upper range: 133 - 122 is 11.
      case 133: case 134: return "F" + std::to_string(scan - 122);
      default:
        if (scan >= 59 && scan <= 68) return "F" + std::to_string(scan - 58);
        return "scan " + std::to_string(scan);
    }
  }
  if (key.size() == 1) {
    unsigned char u = static_cast<unsigned char>(key[0]);
    // The blank is left to the numeric form, where #32 is easier to see than a quoted space.
    if (u > 0x20 && u < 0x7F) return "'" + key + "'";
    return "#" + std::to_string(u);
  }
  // A key has one byte or is an extended key, so anything else is shown raw and matches no
  // expected name.
  return "bad key " + Escaped(key);
}

std::string Show(const Keys& keys) {
  std::string out = "[";
  // The text already holds the opening bracket, so a length above 1 means that a key came before.
  for (const std::string& key : keys) out += (out.size() > 1 ? ", " : "") + KeyName(key);
  return out + "]";
}

// Stops at the first empty result, which means that nothing is ready at this time. Next must
// therefore pass over dropped sequences itself and not return empty for them while a key is
// waiting behind.
void Drain(KeyDecoder& decoder, std::int64_t nowMs, Keys& keys) {
  for (std::string key; !(key = decoder.Next(nowMs)).empty();) keys.push_back(key);
}

// All bytes in one read, then long enough a wait to finish a trailing ESC.
Keys DecodeAll(std::string_view bytes) {
  KeyDecoder decoder;
  Keys keys;
  decoder.Feed(bytes, 0);
  Drain(decoder, 0, keys);
  // The default delay is 50 ms, so at 1000 a trailing ESC becomes a key and unfinished input is
  // dropped. Tables run this way can't show when a key came, only which keys and in what order.
  Drain(decoder, 1000, keys);
  return keys;
}

struct Case {
  const char* name;
  std::string input;
  Keys keys;
};

void ExpectDecodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Comparing the shown text instead of the raw bytes makes a failure print key names.
    EXPECT_EQ(Show(DecodeAll(c.input)), Show(c.keys))
        << c.name << ", input " << Escaped(c.input);
  }
}

TEST(KeyDecoder, OrdinaryKeys) {
  // A control byte stays a key of its own, so Ctrl-C and Ctrl-Z reach the program. The exceptions
  // are NUL, which is dropped, and DEL, which joins BS as Backspace. CR and LF stay different
  // keys.
  ExpectDecodes({
      {"letter", "a", {"a"}},
      {"capital", "Z", {"Z"}},
      {"tilde", "~", {"~"}},
      {"blank", " ", {" "}},
      {"several in one read", "ab\r", {"a", "b", kEnterKey}},
      {"Enter sends CR", "\r", {kEnterKey}},
      {"LF is Ctrl-J, not Enter", "\n", {Ch(10)}},
      {"Tab", "\t", {Ch(9)}},
      {"Backspace as BS", "\b", {Ch(kBackspace)}},
      {"Backspace as DEL", "\x7f", {Ch(kBackspace)}},
      {"Ctrl-A", "\x01", {Ch(1)}},
      {"Ctrl-C is a key", "\x03", {Ch(3)}},
      {"Ctrl-E", "\x05", {Ch(5)}},
      {"Ctrl-R", "\x12", {Ch(18)}},
      {"Ctrl-X", "\x18", {Ch(24)}},
      {"Ctrl-Z is a key", "\x1a", {Ch(26)}},
      {"Ctrl-_", "\x1f", {Ch(31)}},
      {"NUL dropped", std::string("\0a", 2), {"a"}},
  });
}

const std::vector<Case>& TerminalCases() {
  // Built once and shared by two tests. Each input must be complete in itself, because the split
  // test also joins them all into one stream.
  static const std::vector<Case> cases = {
      // xterm, normal cursor mode.
      {"xterm Up", "\x1b[A", {kUp}},
      {"xterm Down", "\x1b[B", {kDown}},
      {"xterm Right", "\x1b[C", {kRight}},
      {"xterm Left", "\x1b[D", {kLeft}},
      {"xterm Home", "\x1b[H", {kHome}},
      {"xterm End", "\x1b[F", {kEnd}},
      {"xterm Ins", "\x1b[2~", {kIns}},
      {"xterm Del", "\x1b[3~", {kDel}},
      {"xterm PgUp", "\x1b[5~", {kPgUp}},
      {"xterm PgDn", "\x1b[6~", {kPgDn}},
      {"xterm F1", "\x1bOP", {F(1)}},
      {"xterm F2", "\x1bOQ", {F(2)}},
      {"xterm F3", "\x1bOR", {F(3)}},
      {"xterm F4", "\x1bOS", {F(4)}},
      {"xterm F5", "\x1b[15~", {F(5)}},
      {"xterm F6", "\x1b[17~", {F(6)}},
      {"xterm F7", "\x1b[18~", {F(7)}},
      {"xterm F8", "\x1b[19~", {F(8)}},
      {"xterm F9", "\x1b[20~", {F(9)}},
      {"xterm F10", "\x1b[21~", {F(10)}},
      {"xterm F11", "\x1b[23~", {F(11)}},
      {"xterm F12", "\x1b[24~", {F(12)}},
      // xterm, application cursor mode and application keypad.
      {"xterm app Up", "\x1bOA", {kUp}},
      {"xterm app Down", "\x1bOB", {kDown}},
      {"xterm app Right", "\x1bOC", {kRight}},
      {"xterm app Left", "\x1bOD", {kLeft}},
      {"xterm app Home", "\x1bOH", {kHome}},
      {"xterm app End", "\x1bOF", {kEnd}},
      {"keypad Enter", "\x1bOM", {kEnterKey}},
      {"keypad 0", "\x1bOp", {"0"}},
      {"keypad 9", "\x1bOy", {"9"}},
      {"keypad *", "\x1bOj", {"*"}},
      {"keypad +", "\x1bOk", {"+"}},
      {"keypad ,", "\x1bOl", {","}},
      {"keypad -", "\x1bOm", {"-"}},
      {"keypad .", "\x1bOn", {"."}},
      {"keypad /", "\x1bOo", {"/"}},
      {"keypad =", "\x1bOX", {"="}},
      // xterm with the VT220 keyboard.
      {"vt220 Home", "\x1b[1~", {kHome}},
      {"vt220 End", "\x1b[4~", {kEnd}},
      {"vt220 F1", "\x1b[11~", {F(1)}},
      {"vt220 F4", "\x1b[14~", {F(4)}},
      // tmux and screen.
      {"tmux Home", "\x1b[1~", {kHome}},
      {"tmux End", "\x1b[4~", {kEnd}},
      {"tmux keypad-mode Up", "\x1bOA", {kUp}},
      {"tmux keypad-mode Down", "\x1bOB", {kDown}},
      {"tmux Up", "\x1b[A", {kUp}},
      {"tmux F1", "\x1bOP", {F(1)}},
      {"tmux F5", "\x1b[15~", {F(5)}},
      {"tmux F9", "\x1b[20~", {F(9)}},
      {"tmux F10", "\x1b[21~", {F(10)}},
      {"tmux Ctrl-Up", "\x1b[1;5A", {kUp}},
      // rxvt.
      {"rxvt Home", "\x1b[7~", {kHome}},
      {"rxvt End", "\x1b[8~", {kEnd}},
      {"rxvt F1", "\x1b[11~", {F(1)}},
      {"rxvt F2", "\x1b[12~", {F(2)}},
      {"rxvt F3", "\x1b[13~", {F(3)}},
      {"rxvt F4", "\x1b[14~", {F(4)}},
      {"rxvt Shift-Home", "\x1b[7$", {kHome}},
      {"rxvt Shift-PgUp", "\x1b[5$", {kPgUp}},
      {"rxvt Ctrl-Del", "\x1b[3^", {kDel}},
      {"rxvt Ctrl-Shift-Ins", "\x1b[2@", {kIns}},
      {"rxvt Shift-Up", "\x1b[a", {kUp}},
      {"rxvt Ctrl-Left", "\x1bOd", {kLeft}},
      // The Linux console.
      {"linux F1", "\x1b[[A", {F(1)}},
      {"linux F2", "\x1b[[B", {F(2)}},
      {"linux F3", "\x1b[[C", {F(3)}},
      {"linux F4", "\x1b[[D", {F(4)}},
      {"linux F5", "\x1b[[E", {F(5)}},
      {"linux F6", "\x1b[17~", {F(6)}},
      {"linux F9", "\x1b[20~", {F(9)}},
      {"linux F10", "\x1b[21~", {F(10)}},
      {"linux F12", "\x1b[24~", {F(12)}},
      {"linux Home", "\x1b[1~", {kHome}},
      {"linux End", "\x1b[4~", {kEnd}},
      {"linux Ins", "\x1b[2~", {kIns}},
      {"linux Del", "\x1b[3~", {kDel}},
      {"linux PgUp", "\x1b[5~", {kPgUp}},
      {"linux PgDn", "\x1b[6~", {kPgDn}},
      {"linux Up", "\x1b[A", {kUp}},
      {"linux app Up", "\x1bOA", {kUp}},
      // Modified keys are the plain key.
      {"Ctrl-Up", "\x1b[1;5A", {kUp}},
      {"Shift-Down", "\x1b[1;2B", {kDown}},
      {"Alt-Right", "\x1b[1;3C", {kRight}},
      {"Ctrl-Left", "\x1b[1;5D", {kLeft}},
      {"Ctrl-Home", "\x1b[1;5H", {kHome}},
      {"Shift-End", "\x1b[1;2F", {kEnd}},
      {"Shift-Del", "\x1b[3;2~", {kDel}},
      {"Ctrl-Ins", "\x1b[2;5~", {kIns}},
      {"Ctrl-PgDn", "\x1b[6;5~", {kPgDn}},
      {"Shift-F1", "\x1b[1;2P", {F(1)}},
      {"Ctrl-F4", "\x1b[1;5S", {F(4)}},
      {"Shift-F5", "\x1b[15;2~", {F(5)}},
      {"Ctrl-F9", "\x1b[20;5~", {F(9)}},
      {"Alt-F10", "\x1b[21;3~", {F(10)}},
      {"Ctrl-Shift-F12", "\x1b[24;6~", {F(12)}},
      {"old SS3 Ctrl-Up", "\x1bO5A", {kUp}},
      {"old SS3 Shift-F1", "\x1bO2P", {F(1)}},
      {"leading zeros", "\x1b[003~", {kDel}},
  };
  return cases;
}

TEST(KeyDecoder, TerminalSequences) { ExpectDecodes(TerminalCases()); }

// Each of these is dropped whole; the keys around it survive.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  const struct {
    const char* name;
    std::string sequence;
  } cases[] = {
      {"unknown tilde key", "\x1b[99~"},
      {"F13", "\x1b[25~"},
      {"paste start", "\x1b[200~"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"SGR mouse press", "\x1b[<0;12;5M"},
      {"SGR mouse release", "\x1b[<0;12;5m"},
      {"X10 mouse", "\x1b[M !!"},
      {"X10 mouse with 8-bit positions", "\x1b[M#\xff\xa0"},
      {"urxvt mouse", "\x1b[32;10;5M"},
      {"cursor position report", "\x1b[12;40R"},
      {"device attributes", "\x1b[?64;1;2c"},
      {"Shift-Tab", "\x1b[Z"},
      {"keypad 5", "\x1b[E"},
      {"app keypad 5", "\x1bOE"},
      {"linux keypad 5", "\x1b[G"},
      {"linux unknown letter", "\x1b[[F"},
      {"CSI u key", "\x1b[97;5u"},
      {"sub-parameters", "\x1b[1;5:1A"},
      {"intermediate byte", "\x1b[2 q"},
      {"three parameters", "\x1b[1;5;1A"},
      {"letter with a count", "\x1b[2A"},
      {"modifyOtherKeys", "\x1b[27;5;13~"},
      {"SS3 with a count", "\x1bO5M"},
      {"huge parameter", "\x1b[99999999999999999999~"},
      {"more than 32 bytes", "\x1b[" + std::string(40, '1') + "A"},
      {"Alt-x", "\x1bx"},
      {"Alt-X", "\x1bX"},
      {"Alt-Enter", "\x1b\r"},
      {"Alt-Backspace", "\x1b\x7f"},
      {"Alt-e-acute", "\x1b\xc3\xa9"},
      {"title report ended by BEL", "\x1b]0;title\x07"},
      {"title report ended by ST", "\x1b]0;title\x1b\\"},
      {"colour report", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"empty OSC", "\x1b]\x07"},
      {"DCS status report", "\x1bP1$r0m\x1b\\"},
      {"DCS ended by BEL", "\x1bP+r\x07"},
      {"APC", "\x1b_Gi=1;OK\x1b\\"},
      {"control string holding key bytes", "\x1b]2;[A\r~\x7f\t\x07"},
      {"control string longer than 32 bytes", "\x1b]2;" + std::string(500, 'x') + "\x07"},
  };
  for (const auto& c : cases) {
    // The letters on both sides catch both kinds of error: a sequence that takes too much swallows
    // the b, and one that ends too soon leaks its middle. If ESC [ 99 ~ stopped after the bracket,
    // two 9s and a tilde would appear.
    std::string input = "a" + c.sequence + "b";
    EXPECT_EQ(Show(DecodeAll(input)), Show({"a", "b"}))
        << c.name << ", input " << Escaped(input);
  }
}

// A sequence cut short by a byte that cannot be in it: the cut part is
// dropped and that byte decodes as usual.
TEST(KeyDecoder, SequenceCutShortKeepsTheKeyThatCutIt) {
  // Within a control string, ESC and a backslash are the proper end, while ESC and anything else
  // starts a new sequence. So the title cut by ESC [ A still gives Up.
  ExpectDecodes({
      {"CSI cut by CR", "\x1b[1\r", {kEnterKey}},
      {"CSI cut by a sequence", "\x1b[1;\x1b[A", {kUp}},
      {"CSI cut by UTF-8", "\x1b[1\xc3\xa9", {Ch(130)}},
      {"SS3 cut by CR", "\x1bO\r", {kEnterKey}},
      {"title report cut by a sequence", "\x1b]0;ti\x1b[A", {kUp}},
      {"DCS cut by a sequence", "\x1bPq\x1b[B", {kDown}},
      {"linux F-key cut by CR", "\x1b[[\r", {kEnterKey}},
  });
}

TEST(KeyDecoder, Utf8Characters) {
  // A character becomes the one-byte code that shows it, so C3 A9 gives 130. One without a code is
  // used up whole and gives no key, which the x behind it proves.
  ExpectDecodes({
      {"e acute", "\xc3\xa9", {Ch(130)}},
      {"u umlaut", "\xc3\xbc", {Ch(129)}},
      {"light shade", "\xe2\x96\x91", {Ch(176)}},
      {"full block", "\xe2\x96\x88", {Ch(219)}},
      {"pound", "\xc2\xa3", {Ch(156)}},
      {"alpha", "\xce\xb1", {Ch(224)}},
      {"no-break space", "\xc2\xa0", {Ch(255)}},
      {"word", "Caf\xc3\xa9", {"C", "a", "f", Ch(130)}},
      {"euro has no code", "\xe2\x82\xacx", {"x"}},
      {"smiley glyph is a control position", "\xe2\x98\xbax", {"x"}},
      {"four-byte character", "\xf0\x9f\x98\x80x", {"x"}},
      {"C1 control", "\xc2\x85x", {"x"}},
  });
}

TEST(KeyDecoder, MalformedUtf8IsDroppedByteByByte) {
  // Only the first bad byte goes and decoding resumes at the next: in E2 96 C3 A9 the first two
  // are dropped one by one and the rest is e acute. 9B does not start a sequence, so the A after
  // it is typed.
  ExpectDecodes({
      {"lone continuation byte", "\x80" "a", {"a"}},
      {"lead byte then ASCII", "\xc3" "a", {"a"}},
      {"truncated character then a good one", "\xe2\x96\xc3\xa9", {Ch(130)}},
      {"lead byte then a sequence", "\xc3\x1b[A", {kUp}},
      {"overlong two-byte", "\xc0\xaf" "a", {"a"}},
      {"overlong three-byte", "\xe0\x80\xaf" "a", {"a"}},
      {"surrogate", "\xed\xa0\x80" "a", {"a"}},
      {"past U+10FFFF", "\xf4\x90\x80\x80" "a", {"a"}},
      {"byte F5", "\xf5" "a", {"a"}},
      {"byte FF", "\xff" "a", {"a"}},
      {"8-bit CSI byte", "\x9b" "A", {"A"}},
      {"truncated at the end", "a\xe2\x96", {"a"}},
  });
}

// However the terminal's bytes are cut into reads, the keys are the same.
TEST(KeyDecoder, SequenceSplitAcrossReadsDecodesAsOne) {
  std::vector<Case> cases = {
      {"F5", "\x1b[15~", {F(5)}},
      {"F1 SS3", "\x1bOP", {F(1)}},
      {"linux F5", "\x1b[[E", {F(5)}},
      {"Ctrl-Up", "\x1b[1;5A", {kUp}},
      {"Shift-Del", "\x1b[3;2~", {kDel}},
      {"rxvt Shift-Home", "\x1b[7$", {kHome}},
      {"e acute", "\xc3\xa9", {Ch(130)}},
      {"light shade", "\xe2\x96\x91", {Ch(176)}},
      {"four-byte then x", "\xf0\x9f\x98\x80x", {"x"}},
      {"X10 mouse then x", "\x1b[M !!x", {"x"}},
      {"SGR mouse then x", "\x1b[<0;12;5Mx", {"x"}},
      {"title report then x", "\x1b]0;title\x07x", {"x"}},
      {"DCS then x", "\x1bP1$r0m\x1b\\x", {"x"}},
      {"APC then Up", "\x1b_abc\x1b\\\x1b[A", {kUp}},
  };
  // All the terminal cases back to back, as a burst of keys.
  Case stream{"burst", "", {}};
  // Joining works only because no case needs the delay to finish. One that ended in a lone ESC
  // would swallow the start of the next.
  for (const Case& c : TerminalCases()) {
    stream.input += c.input;
    stream.keys.insert(stream.keys.end(), c.keys.begin(), c.keys.end());
  }
  cases.push_back(stream);

  for (const Case& c : cases) {
    // From 1 to one less than the size, so that neither read is empty.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      KeyDecoder decoder;
      Keys keys;
      decoder.Feed(c.input.substr(0, cut), 0);
      Drain(decoder, 10, keys);
      // The gap of 40 ms stays under the 50 ms delay. A longer one would let the first half
      // expire, which is right for the decoder but not what this test is about.
      decoder.Feed(c.input.substr(cut), 40);
      Drain(decoder, 40, keys);
      Drain(decoder, 1000, keys);
      EXPECT_EQ(Show(keys), Show(c.keys))
          << c.name << ", read 1 " << Escaped(c.input.substr(0, cut)) << ", read 2 "
          << Escaped(c.input.substr(cut));
    }
    // Bytes come 30 ms apart and are drained 29 ms after each. The five bytes of F5 take 120 ms,
    // more than the delay, so this passes only if each byte starts the wait anew.
    KeyDecoder decoder;
    Keys keys;
    for (std::size_t i = 0; i < c.input.size(); ++i) {
      decoder.Feed(c.input.substr(i, 1), static_cast<std::int64_t>(i) * 30);
      Drain(decoder, static_cast<std::int64_t>(i) * 30 + 29, keys);
    }
    // Far beyond the last byte even of the burst, so whatever is still waiting comes out now.
    Drain(decoder, 100000, keys);
    EXPECT_EQ(Show(keys), Show(c.keys)) << c.name << " a byte at a time, input "
                                        << Escaped(c.input);
  }
}

TEST(KeyDecoder, LoneEscIsEscOnceTheDelayHasPassed) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 100);
  // Nothing yet, because the next byte could still make this the start of a sequence.
  EXPECT_EQ(decoder.Next(100), "");
  // The time of the byte plus the default delay of 50.
  EXPECT_EQ(decoder.Deadline(), 150);
  EXPECT_EQ(decoder.Next(149), "");
  // The deadline itself counts as passed: 149 is too early, 150 is enough.
  EXPECT_EQ(decoder.Next(150), kEscKey);
  // -1 means that nothing is waiting, so there is no time to wake up for.
  EXPECT_EQ(decoder.Deadline(), -1);
  EXPECT_EQ(decoder.Next(150), "");
}

TEST(KeyDecoder, EscDelayIsTheConstructorsDelay) {
  KeyDecoder decoder(10);
  decoder.Feed("\x1b", 0);
  EXPECT_EQ(decoder.Deadline(), 10);
  EXPECT_EQ(decoder.Next(9), "");
  EXPECT_EQ(decoder.Next(10), kEscKey);
}

TEST(KeyDecoder, EscAfterKeysInTheSameRead) {
  KeyDecoder decoder;
  Keys keys;
  decoder.Feed("ab\x1b", 0);
  Drain(decoder, 0, keys);
  // A pending ESC holds back only itself, not the keys in front of it.
  EXPECT_EQ(Show(keys), Show({"a", "b"}));
  EXPECT_EQ(decoder.Next(50), kEscKey);
}

TEST(KeyDecoder, EscEscIsEscThenWhatTheSecondStarts) {
  // No sequence has ESC as its second byte, so the first ESC is settled by the second. The second
  // then starts afresh, which is why Esc with Alt-x gives one key: the Alt-x is dropped.
  ExpectDecodes({
      {"two Esc keys", "\x1b\x1b", {kEscKey, kEscKey}},
      {"Esc then Up", "\x1b\x1b[A", {kEscKey, kUp}},
      {"Esc then Alt-x", "\x1b\x1bx", {kEscKey}},
      {"three Esc keys", "\x1b\x1b\x1b", {kEscKey, kEscKey, kEscKey}},
  });
  // The table above would also accept a late first Esc, so the times are checked here.
  KeyDecoder decoder;
  decoder.Feed("\x1b\x1b", 0);
  EXPECT_EQ(decoder.Next(0), kEscKey) << "the first ESC is whole at once";
  EXPECT_EQ(decoder.Next(0), "");
  EXPECT_EQ(decoder.Next(50), kEscKey);
}

TEST(KeyDecoder, KeyAfterTheDelayIsNotJoinedToEsc) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  // Taken before the x is fed, so the letter finds nothing pending to join.
  EXPECT_EQ(decoder.Next(60), kEscKey);
  decoder.Feed("x", 60);
  EXPECT_EQ(decoder.Next(60), "x");
}

TEST(KeyDecoder, KeyWithinTheDelayMakesAnAltKey) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  EXPECT_EQ(decoder.Next(10), "");
  decoder.Feed("x", 20);
  EXPECT_EQ(decoder.Next(20), "");
  // The pair was dropped as an Alt key, and no Esc may turn up later from its first byte.
  EXPECT_EQ(decoder.Next(1000), "");
  EXPECT_EQ(decoder.Deadline(), -1);
}

TEST(KeyDecoder, DelayCountsFromTheLastByte) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[", 0);
  EXPECT_EQ(decoder.Next(40), "");
  decoder.Feed("1", 40);
  // 40 + 50. Counted from the first byte it would be 50, and the sequence would be gone before the
  // last byte at 80.
  EXPECT_EQ(decoder.Deadline(), 90);
  EXPECT_EQ(decoder.Next(80), "");
  decoder.Feed("~", 80);
  EXPECT_EQ(decoder.Next(80), kHome);
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAfterTheDelay) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1", 0);
  // An unfinished sequence gives no key at all, unlike a lone ESC.
  EXPECT_EQ(decoder.Next(50), "");
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("A", 60);
  // With the start forgotten, A is a letter. Joined to it, it would have been part of ESC [ 1 A.
  EXPECT_EQ(decoder.Next(60), "A");

  // A character cut within its UTF-8 bytes waits and expires in the same way: fed at 100, dropped
  // at 150.
  decoder.Feed("\xe2\x96", 100);
  EXPECT_EQ(decoder.Next(150), "");
  decoder.Feed("a", 160);
  EXPECT_EQ(decoder.Next(160), "a");
}

// A control string that never ends is dropped when the delay runs out; its
// text is never typed, and the keys after the delay are.
TEST(KeyDecoder, UnterminatedControlStringIsDroppedAfterTheDelay) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"title report", "\x1b]0;title"},
      {"DCS", "\x1bP1$r"},
      {"APC", "\x1b_Gi=1"},
      {"string ending in a lone ESC", "\x1b]0;title\x1b"},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    Keys keys;
    decoder.Feed(c.bytes, 0);
    // One millisecond before the deadline the string must still be held, and no part of it may
    // have come out.
    Drain(decoder, 49, keys);
    EXPECT_EQ(decoder.Deadline(), 50) << c.name;
    // For the string that ends in ESC, that byte might have been half of the terminator. It goes
    // with the string and does not become an Esc key.
    Drain(decoder, 50, keys);
    EXPECT_EQ(decoder.Deadline(), -1) << c.name;
    decoder.Feed("ab", 60);
    Drain(decoder, 60, keys);
    EXPECT_EQ(Show(keys), Show({"a", "b"})) << c.name << ", input " << Escaped(c.bytes);
  }
}

TEST(KeyDecoder, DeadlineIsDueWhenAKeyIsWhole) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("a\x1b", 7);
  // A whole key is due at the time it was fed, so a caller that sleeps until the deadline doesn't
  // wait.
  EXPECT_EQ(decoder.Deadline(), 7);
  EXPECT_EQ(decoder.Next(7), "a");
  // With the letter gone, the ESC decides: 7 + 50, counted from its arrival and not from the call
  // to Next.
  EXPECT_EQ(decoder.Deadline(), 57);
}

// A sequence that never ends keeps neither growing nor leaking its middle as
// keys.
TEST(KeyDecoder, EndlessSequenceIsDroppedWhole) {
  KeyDecoder decoder;
  std::int64_t now = 0;
  decoder.Feed("\x1b[", now);
  for (int i = 0; i < 10000; ++i) {
    // One millisecond per step keeps the delay from running out, so what is tested is length
    // alone. The sequence is long past 32 bytes and must still be recognised as the same one.
    decoder.Feed("1;", ++now);
    EXPECT_EQ(decoder.Next(now), "") << "after " << i << " parameters";
  }
  // The A ends the sequence and is dropped with it, and the same call to Next goes on to the x.
  decoder.Feed("Ax", ++now);
  EXPECT_EQ(decoder.Next(now), "x");

  decoder.Feed("\x1bO", ++now);
  decoder.Feed(std::string(1000, '5'), ++now);
  // This time the run has no final byte and ends by the delay.
  EXPECT_EQ(decoder.Next(now + 50), "");
  decoder.Feed("5", now + 60);
  EXPECT_EQ(decoder.Next(now + 60), "5") << "the dropped run must not swallow later keys";

  // Moves the clock past the times used above, so that it never runs backwards.
  now += 100;
  decoder.Feed("\x1b]2;", now);
  for (int i = 0; i < 10000; ++i) {
    decoder.Feed("a long title, ", ++now);
    EXPECT_EQ(decoder.Next(now), "") << "after " << i << " pieces of text";
  }
  // ESC and the backslash end the control string, however long it was, and y is a key again.
  decoder.Feed("\x1b\\y", ++now);
  EXPECT_EQ(decoder.Next(now), "y");
}

TEST(DecodeKey, ReportsWhatItUsed) {
  const struct {
    const char* name;
    std::string bytes;
    // True says that no more bytes will come, so a lone ESC is a key and an unfinished sequence is
    // dropped. False lets the decoder ask for more.
    bool atEnd;
    // 0 means wait for more bytes or, as in the first case, that there are none. A positive count
    // with an empty key means that those bytes were dropped. The limit is 32 bytes with ESC
    // included: 2 + 28 + 2 still gives Del, while one zero more is used whole but gives no key.
    std::size_t used;
    std::string key;
  } cases[] = {
      {"nothing", "", true, 0, ""},
      {"lone ESC, more may come", "\x1b", false, 0, ""},
      {"lone ESC at the end", "\x1b", true, 1, kEscKey},
      {"CSI start at the end", "\x1b[", true, 2, ""},
      {"unfinished CSI at the end", "\x1b[1", true, 3, ""},
      {"unfinished X10 mouse", "\x1b[M !", false, 0, ""},
      {"key before more bytes", "\x1b[Ax", false, 3, kUp},
      {"one character of several", "ab", false, 1, "a"},
      {"UTF-8 start, more may come", "\xc3", false, 0, ""},
      {"UTF-8 start at the end", "\xc3", true, 1, ""},
      {"surrogate drops its first byte only", "\xed\xa0\x80", true, 1, ""},
      {"euro dropped whole", "\xe2\x82\xac", true, 3, ""},
      {"32 bytes", "\x1b[" + std::string(28, '0') + "3~", false, 32, kDel},
      {"33 bytes", "\x1b[" + std::string(29, '0') + "3~", false, 33, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand to prove that DecodeKey clears it, even when it uses nothing.
    std::string key = "stale";
    EXPECT_EQ(DecodeKey(c.bytes, c.atEnd, key), c.used) << c.name << " " << Escaped(c.bytes);
    EXPECT_EQ(KeyName(key), KeyName(c.key)) << c.name;
  }
}

// Every ESC and two bytes: each step uses at least one byte and no more than
// it has, and every key it gives is one the program can receive.
TEST(DecodeKey, AnyThreeBytesAfterEscDecodeToValidKeys) {
  // The second bytes an extended key may have: 59 to 68, 133 and 134 are the function keys as F
  // builds them, the others the cursor and editing keys.
  const std::set<int> scans = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72,
                               73, 75, 77, 79, 80, 81, 82, 83, 133, 134};
  for (int b1 = 0; b1 < 256; ++b1) {
    for (int b2 = 0; b2 < 256; ++b2) {
      // The closing tilde completes sequences such as ESC [ 5 ~, which three bytes alone would
      // leave unfinished.
      std::string input = {'\x1b', static_cast<char>(b1), static_cast<char>(b2), '~'};
      std::string_view rest = input;
      while (!rest.empty()) {
        std::string key;
        std::size_t used = DecodeKey(rest, true, key);
        // ASSERT rather than EXPECT, because a step that used nothing would repeat this loop for
        // ever.
        ASSERT_GE(used, 1u) << Escaped(input);
        // Has to hold before remove_prefix, which is undefined for more bytes than the view has.
        ASSERT_LE(used, rest.size()) << Escaped(input);
        // Empty is valid, since dropped bytes give no key. A single NUL is not, as it is no key
        // the decoder may give.
        bool valid = key.empty() || (key.size() == 1 && key[0] != '\0') ||
                     (IsExtendedKey(key) && scans.count(static_cast<unsigned char>(key[1])));
        ASSERT_TRUE(valid) << Escaped(input) << " gave " << Escaped(key);
        rest.remove_prefix(used);
      }
    }
  }
}

}  // namespace
}  // namespace qw

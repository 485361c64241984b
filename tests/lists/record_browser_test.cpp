// The record browser over real record files: paging with and without the
// fixed first line, the three search modes and "~", the failure messages,
// the layout table, the results, the exact restore of the screen and the
// close before it returns.
#include "lists/record_browser.h"

#include <cstdio>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/system.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "test_files.h"
#include "test_keys.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

// F9 is the test's probe: its handler records the list on the screen.
const std::string& kProbe = kF9;
const std::string kEscResult(1, '\x1b');
const std::string kFixedResult(1, '\r');

const std::string kNames = "NAMES.DAT";
const std::string kErrorLog = "ERRORS.ERR";

constexpr unsigned char kVertical = 179, kTopRight = 191, kDoubleVertical = 186;
// A top edge without a title: corners and horizontal lines only.
const char* const kPlainTopEdge = "\xDA\xC4\xBF";

// 32-byte records: a two-byte id, a 20-byte name (key 0), a 10-byte town.
std::string NamesSpec() { return Spec(32, 512, {{{3, 20, 0, 0}}}); }
std::string Person(std::uint16_t id, const std::string& name, const std::string& town) {
  return Le16(id) + Padded(name, 20) + Padded(town, 10);
}

std::string Numbered(int n) { return "NAME" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The list window as the screen shows it.
struct Page {
  std::string frameTop;            // the frame's top row, where a title goes
  std::vector<std::string> raw;    // each line as wide as the window
  std::vector<std::string> lines;  // the same without trailing blanks
  int width = 0;
};

class RecordBrowserTest : public ToolkitTest {
 protected:
  RecordBrowserTest() {
    tk.platform.files = &systemFiles;
    ArmHotKeys(tk);
    SetEventHandler(tk, Event::kF9HotKey, [this] { pages.push_back(ReadPage()); });
    keys.OnWait([this] { NoteMessage(); });
    buffer.fill('.');
  }

  static void MakeFile(const std::string& name, const std::string& creation,
                       const std::vector<std::string>& records) {
    ASSERT_EQ(CreateFile(name, creation), 0);
    PositionBlock block = FreshBlock();
    ASSERT_EQ(OpenFile(block, name), 0);
    for (const std::string& record : records) ASSERT_EQ(Insert(block, record), 0) << Printable(record);
    ASSERT_EQ(CloseFile(block), 0);
  }
  // Records NAME01.. NAMEnn, inserted last first so that only the key
  // gives their order.
  static void MakeNumbered(int count) {
    std::vector<std::string> records;
    for (int n = count; n >= 1; --n) {
      records.push_back(Person(static_cast<std::uint16_t>(n), Numbered(n), "TOWN" + std::to_string(n)));
    }
    MakeFile(kNames, NamesSpec(), records);
  }

  // Runs the browser with `script`, each key due a moment after the one
  // before, so that every key finds the list or box it is meant for open.
  std::string Run(const std::string& search, const std::string& layout,
                  const std::vector<std::string>& script, const std::string& file = kNames,
                  std::int16_t keyNumber = 0) {
    TypeScript(keys, 100, script);
    std::string keyBuffer = search;
    const std::string result = RecordBrowser(tk, file, keyNumber, keyBuffer, "Names", layout, buffer);
    EXPECT_TRUE(keys.Empty()) << "keys left unread";
    ExpectClosed(file);
    return result;
  }

  // An exclusive open succeeds only when no block of the process has the
  // file open.
  static void ExpectClosed(const std::string& file) {
    if (!Exists(file)) return;
    PositionBlock block = FreshBlock();
    EXPECT_NE(OpenFile(block, file, -4), 85) << "the browser left " << file << " open";
    CloseFile(block);
  }

  Page ReadPage() const {
    Page page;
    const auto at = [this](int row, int column) {
      return static_cast<unsigned char>(CellChar(tk, static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)));
    };
    if (at(4, 79) != kTopRight) {
      ADD_FAILURE() << "no list window open";
      return page;
    }
    int frame = 78;
    while (frame > 1 && at(5, frame) != kVertical) --frame;
    page.frameTop = Text(4, frame, 79);
    page.width = 76 - frame;
    for (int row = 5; row <= 24 && at(row, 79) == kVertical; ++row) {
      page.raw.push_back(Text(row, frame + 2, 77));
      page.lines.push_back(TrimRight(page.raw.back()));
    }
    return page;
  }

  // The text of the message box in the middle of the screen, noted once
  // each time it changes.
  void NoteMessage() {
    const std::string row = RowText(12);
    const auto left = row.find(static_cast<char>(kDoubleVertical));
    const auto right = row.rfind(static_cast<char>(kDoubleVertical));
    if (left == std::string::npos || right == left) return;
    const std::string text = TrimRight(row.substr(left + 1, right - left - 1));
    if (messages.empty() || messages.back() != text) messages.push_back(text);
  }

  static std::string ErrorLog() { return ReadBytes(kErrorLog); }

  InWorkDir work;
  SystemFiles systemFiles;
  BrowserBuffer buffer;
  std::vector<Page> pages;
  std::vector<std::string> messages;
};

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

// Page after page until the last, each probed, then Esc.
std::vector<std::string> ProbePages(int count) {
  std::vector<std::string> script;
  for (int i = 1; i < count; ++i) {
    script.insert(script.end(), {kProbe, kEnd, kEnterKey});
  }
  script.insert(script.end(), {kProbe, kEscKey});
  return script;
}

const std::string kMoreLine = "-------  MORE  -----";  // 7 dashes each side, cut to 20

TEST_F(RecordBrowserTest, PagesOfFifteenLinesWithTheFixedLineOnEach) {
  struct Case {
    const char* name;
    int records;
    bool fixed;
    std::vector<std::pair<int, int>> pages;  // first and last record of each
  };
  const Case cases[] = {
      {"30 records and a fixed line", 30, true, {{1, 14}, {15, 28}, {29, 30}}},
      {"exactly 14 records and a fixed line", 14, true, {{1, 14}}},
      {"15 records and a fixed line", 15, true, {{1, 14}, {15, 15}}},
      {"30 records, no fixed line", 30, false, {{1, 15}, {16, 30}}},
      {"exactly 15 records, no fixed line", 15, false, {{1, 15}}},
      {"16 records, no fixed line", 16, false, {{1, 15}, {16, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InWorkDir fresh;
    MakeNumbered(c.records);
    pages.clear();
    const std::string layout = c.fixed ? "1,2#3,20#* Add Record *" : "1,2#3,20";
    const int pageCount = static_cast<int>(c.pages.size());
    EXPECT_EQ(Run("", layout, ProbePages(pageCount)), kEscResult);
    ASSERT_EQ(pages.size(), c.pages.size());
    for (int p = 0; p < pageCount; ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      std::vector<std::string> expected;
      if (c.fixed) expected.push_back("* Add Record *");
      for (int n = c.pages[p].first; n <= c.pages[p].second; ++n) expected.push_back(Numbered(n));
      if (p + 1 < pageCount) expected.push_back(kMoreLine);
      EXPECT_EQ(pages[p].lines, expected);
      EXPECT_EQ(pages[p].width, 20) << "as wide as the first line, padded to the records' width";
      if (p == 0) {
        EXPECT_NE(pages[p].frameTop.find("Names"), std::string::npos) << Printable(pages[p].frameTop);
      }
    }
    for (std::size_t p = 1; p < pages.size(); ++p) {
      EXPECT_EQ(pages[p].frameTop.find_first_not_of(kPlainTopEdge), std::string::npos)
          << "page " << p + 1 << " has a plain frame: " << Printable(pages[p].frameTop);
    }
  }
}

class SearchTest : public RecordBrowserTest {
 protected:
  SearchTest() {
    MakeFile(kNames, NamesSpec(),
             {Person(1, "BAKER", "Keithley"), Person(2, "SMALL", "Whitby"), Person(3, "SMALLEY", "Hull"),
              Person(4, "SMITH", "York"), Person(5, "STONE", "Bath"), Person(6, "Whitaker", "Leeds"),
              Person(7, "Smyth", "Ely")});  // sorts after STONE
  }
};

TEST_F(SearchTest, PrefixContainsAndGlobalModes) {
  const std::string dots(32, '.');  // the record area past the 32 bytes read
  struct Case {
    const char* search;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {"BAKER", "SMALL", "SMALLEY", "SMITH", "STONE", "Smyth", "Whitaker"}},
      {"SM", {"SMALL", "SMALLEY", "SMITH"}},  // stops at STONE: not Smyth
      {"sm   ", {"SMALL", "SMALLEY", "SMITH"}},  // any case; trailing blanks go
      {"SMALL", {"SMALL", "SMALLEY"}},
      {"~SMALL", {"SMALLEY"}},                  // starts after SMALL
      {"SMITHS", {}},
      {" SM", {}},                              // a leading blank stays
      {"+IT", {"SMITH", "Whitaker"}},           // the key only: not Whitby
      {"+it", {"SMITH", "Whitaker"}},
      {"+LL", {"SMALL", "SMALLEY"}},
      {"+sm", {"SMALL", "SMALLEY", "SMITH", "Smyth"}},
      {"+XY", {}},
      // The first display field, a blank, 40 bytes from the match as stored.
      {"!ITH",
       {Padded("BAKER", 20) + " ithley  " + dots,
        Padded("SMITH", 20) + " ITH" + std::string(15, ' ') + "York      " + dots.substr(0, 12)}},
      {"!whit", {Padded("SMALL", 20) + " Whitby    " + dots.substr(0, 30),
                 Padded("Whitaker", 20) + " Whitaker" + std::string(12, ' ') + "Leeds     " + dots.substr(0, 10)}},
      {"!....", {}},  // the bytes past the record are not searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("search '") + c.search + "'");
    pages.clear();
    messages.clear();
    buffer.fill('.');
    if (c.lines.empty()) {
      EXPECT_EQ(Run(c.search, "1,2#3,20", {"x"}), kEscResult);
      EXPECT_EQ(messages, Lines({"NO RECORDS FOUND - PRESS ANY KEY"}));
      EXPECT_TRUE(pages.empty());
      continue;
    }
    EXPECT_EQ(Run(c.search, "1,2#3,20", {kProbe, kEscKey}), kEscResult);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(TrimRight(line));
    EXPECT_EQ(pages[0].lines, expected);
    EXPECT_TRUE(messages.empty()) << messages.front();
  }
}

// A search that skips thousands of records before its matches reads them in
// short read transactions of its own: it finds the same lines and leaves no
// transaction behind.
TEST_F(RecordBrowserTest, ALongSearchFindsTheLastRecordsAndLeavesNoTransaction) {
  ASSERT_EQ(CreateFile(kNames, NamesSpec()), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, kNames), 0);
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  for (int n = 1; n <= 2500; ++n) {
    const std::string number = std::to_string(10000 + n).substr(1);
    ASSERT_EQ(Insert(block, Person(static_cast<std::uint16_t>(n), "R" + number + (n > 2497 ? " END" : ""), "T")), 0);
  }
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(CloseFile(block), 0);
  const std::vector<std::string> expected = {"R2498 END", "R2499 END", "R2500 END"};
  for (const char* search : {"+END", "!END"}) {
    SCOPED_TRACE(search);
    pages.clear();
    EXPECT_EQ(Run(search, "1,2#3,20", {kProbe, kEscKey}), kEscResult);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> lines;
    for (const std::string& line : pages[0].lines) lines.push_back(line.substr(0, 9));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Transaction(kOpEndTransaction), 39) << "no transaction left running";
  }
}

TEST_F(SearchTest, GlobalSearchNeedsThreeLetters) {
  for (const char* search : {"!IT", "!", "+!IT", "!IT   "}) {
    SCOPED_TRACE(std::string("search '") + search + "'");
    pages.clear();
    messages.clear();
    EXPECT_EQ(Run(search, "1,2#3,20", {}), kEscResult);
    EXPECT_EQ(messages, Lines({"YOU MUST SUPPLY AT LEAST 3 LETTERS FOR A GLOBAL SEARCH"}));
  }
}

// A record that fills the 2048-byte area to its last byte.
class FullRecordTest : public RecordBrowserTest {
 protected:
  FullRecordTest() {
    std::string record = Padded("FULL", 20);
    record.resize(2039, '-');
    record += "NEEDLEXYZ";
    MakeFile(kFull, Spec(2048, 4096, {{{1, 20, 0, 0}}}), {record});
  }
  const std::string kFull = "FULL.DAT";
};

TEST_F(FullRecordTest, NothingIsReadPastTheRecordArea) {
  struct Case {
    const char* search;
    const char* layout;
    std::string line;
  };
  const Case cases[] = {
      {"!needle", "1,4#1,20", Padded("FULL", 20) + " NEEDLEXYZ"},  // 9 of the 40 bytes
      {"", "1,4#2040,100", "NEEDLEXYZ"},                           // the pair is cut
      {"!XYZ", "1,4#2047,1,1,4", "Y XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " with " + c.layout);
    pages.clear();
    EXPECT_EQ(Run(c.search, c.layout, {kProbe, kEscKey}, kFull), kEscResult);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lines, Lines({c.line}));
  }
  EXPECT_EQ(Run("", "2046,10#1,20", {kEnterKey}, kFull), "XYZ") << "a return pair is cut too";
}

TEST_F(RecordBrowserTest, ResultsOfTheChosenLine) {
  std::vector<std::string> records;
  for (int n = 1; n <= 30; ++n) {
    records.push_back(Person(static_cast<std::uint16_t>(0x0100 * n + 0x0D), Numbered(n), "TOWN" + std::to_string(n)));
  }
  MakeFile(kNames, NamesSpec(), records);
  const auto returned = [&](int n) { return records[static_cast<std::size_t>(n - 1)].substr(0, 2) + " " + Padded("TOWN" + std::to_string(n), 10); };
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::string result;
  };
  const Case cases[] = {
      {"the fixed line", {kEnterKey}, kFixedResult},
      {"the second record", {kDown, kDown, kEnterKey}, returned(2)},
      {"the last record of page 1", {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown,
                                     kDown, kDown, kDown, kDown, kEnterKey}, returned(14)},
      {"the first record of page 2", {kEnd, kEnterKey, kDown, kEnterKey}, returned(15)},
      {"the fixed line of page 3", {kEnd, kEnterKey, kEnd, kEnterKey, kEnterKey}, kFixedResult},
      {"the last record", {kEnd, kEnterKey, kEnd, kEnterKey, kEnd, kEnterKey}, returned(30)},
      {"Esc on page 2", {kEnd, kEnterKey, kEscKey}, kEscResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(Run("", "1,2,23,10#3,20#* New *", c.script)), Printable(c.result));
  }
}

TEST_F(RecordBrowserTest, TheEditorsCallOverFileDdf) {
  const std::string layout = "1,2#3,20#* Add Indexed File *";
  const auto entry = [](std::uint16_t id, const std::string& name) {
    return Le16(id) + Padded(name, 20) + Padded("", 64) + std::string(1, '\0') + Padded("", 10);
  };
  MakeFile("FILE.DDF", FileDdfSpec(), {});
  EXPECT_EQ(Run("", layout, {kProbe, kEnterKey}, "FILE.DDF", 1), kFixedResult) << "over an empty FILE.DDF";
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].lines, Lines({"* Add Indexed File *"}));

  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FILE.DDF"), 0);
  for (const auto& [id, name] : std::vector<std::pair<std::uint16_t, std::string>>{{1, "X$File"}, {2, "X$Field"}, {3, "X$Index"}}) {
    ASSERT_EQ(Insert(block, entry(id, name)), 0);
  }
  ASSERT_EQ(CloseFile(block), 0);
  pages.clear();
  EXPECT_EQ(Printable(Run("", layout, {kProbe, kDown, kEnterKey}, "FILE.DDF", 1)), Printable(Le16(2)));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].lines, Lines({"* Add Indexed File *", "X$Field", "X$File", "X$Index"}));
}

TEST_F(RecordBrowserTest, NoRecordsWithAndWithoutTheFixedLine) {
  MakeFile(kNames, NamesSpec(), {});
  EXPECT_EQ(Run("", "1,2#3,20", {"x"}), kEscResult);
  EXPECT_EQ(messages, Lines({"NO RECORDS FOUND - PRESS ANY KEY"}));
  EXPECT_TRUE(pages.empty());

  messages.clear();
  EXPECT_EQ(Run("", "1,2#3,20#AB", {kProbe, kEnterKey}), kFixedResult);
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].lines, Lines({"AB"}));
  EXPECT_EQ(pages[0].width, 2);
}

TEST_F(RecordBrowserTest, BadLayoutsAreRefused) {
  MakeNumbered(3);
  const char* layouts[] = {
      "1,2",               // no display list
      "1,2#",              //
      "#3,20",             // no return list
      "1#3,20",            // no pair
      "1,,2#3,20",         // the list ends at the empty item
      "A,2#3,20",          // letters
      "1,2#3,2O",          //
      "1,2#3,20x",         //
      "0,2#3,20",          // zero
      "1,2#3,0",           //
      "0.4,2#3,20",        // rounds to zero
      "-1,2#3,20",         // negative
      "1,2#3,-20",         //
      "2049,1#3,20",       // an offset past the record area
      "1,2#3,20,32767,1",  //
      "1,1,2,1,3,1,4,1,5,1,6,1,7,1,8,1,9,1,10,1,11,1#3,20",  // 11 pairs
      "1,2#1,1,2,1,3,1,4,1,5,1,6,1,7,1,8,1,9,1,10,1,11",    // 10 pairs and a half
  };
  for (const char* layout : layouts) {
    SCOPED_TRACE(std::string("layout '") + layout + "'");
    messages.clear();
    pages.clear();
    EXPECT_EQ(Run("", layout, {}), kEscResult);
    EXPECT_EQ(messages, Lines({"PARAMETERS INVALID !!!"}));
  }
}

TEST_F(RecordBrowserTest, LayoutsThatAreTaken) {
  const std::string record = Person(0x4241, "SMITH", "York");
  MakeFile(kNames, NamesSpec(), {record});
  std::string tenBytes;
  for (std::size_t i = 0; i < 10; ++i) tenBytes += (i > 0 ? " " : "") + record.substr(i, 1);
  struct Case {
    std::string layout;
    std::vector<std::string> lines;
    std::string result;
  };
  const Case cases[] = {
      {"1,2#3,20", {"SMITH"}, "AB"},
      {"1.5,1.5#3.4,2.5", {"SM"}, "BS"},  // rounded, halves to even
      {"1,1,2,1,3,1,4,1,5,1,6,1,7,1,8,1,9,1,10,1#3,5,23,4", {"SMITH York"}, tenBytes},  // 10 pairs
      {" 23 , 4 #3,2,5,2,7,1", {"SM IT H"}, "York"},
      {"1,2#3,20#" + std::string(80, 'F'), {std::string(74, 'F'), "SMITH"}, "AB"},  // the fixed line is cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("layout '" + c.layout + "'");
    pages.clear();
    EXPECT_EQ(Run("", c.layout, {kProbe, kEnd, kEnterKey}), c.result);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lines, c.lines);
  }
}

TEST_F(RecordBrowserTest, MoreLineOverAShortFirstLine) {
  // d = length / 2 - 3, halves to even, never below 0; cut to the window.
  struct Case {
    int length;
    std::string more;
  };
  const Case cases[] = {
      {1, " "},     {2, "  "},          {4, "  MO"},         {5, "  MOR"},         {6, "  MORE"},
      {7, "  MORE "}, {8, "-  MORE "},  {9, "--  MORE "},    {11, "--  MORE  -"},  {13, "----  MORE  -"},
  };
  MakeNumbered(16);
  for (const Case& c : cases) {
    SCOPED_TRACE("first line of " + std::to_string(c.length));
    pages.clear();
    const std::string layout = "1,2#3," + std::to_string(c.length);
    EXPECT_EQ(Run("", layout, {kProbe, kEnd, kEnterKey, kProbe, kEscKey}), kEscResult);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].width, c.length);
    ASSERT_EQ(pages[0].raw.size(), 16u);
    EXPECT_EQ(pages[0].raw[15], c.more);
    EXPECT_EQ(pages[1].lines, Lines({TrimRight(Numbered(16).substr(0, static_cast<std::size_t>(c.length)))}))
        << "the MORE line leads on";
  }
}

TEST_F(RecordBrowserTest, EscRestoresTheScreenExactly) {
  MakeNumbered(30);
  for (int cell = 0; cell < kCells; ++cell) {
    VideoWrite(tk, std::string(1, static_cast<char>(1 + cell % 254)), static_cast<std::int16_t>(cell / kColumns + 1),
               static_cast<std::int16_t>(cell % kColumns + 1), static_cast<std::int16_t>(cell * 7 % 256));
  }
  const Frame before = Snapshot();
  EXPECT_EQ(Run("", "1,2#3,20#* Add Record *", ProbePages(2)), kEscResult);
  ASSERT_EQ(pages.size(), 2u);
  const Frame after = Snapshot();
  for (int row = 1; row <= kRows; ++row) {
    if (row == 24) continue;  // the status line
    for (int column = 1; column <= kColumns; ++column) {
      const int cell = (row - 1) * kColumns + column - 1;
      ASSERT_EQ(after.cells[cell], before.cells[cell]) << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(TrimRight(RowText(24)), "USE ARROW KEYS TO SELECT");
}

TEST_F(RecordBrowserTest, FilesThatDoNotOpen) {
  WriteBytes("JUNK.DAT", std::string(4096, 'J'));
  struct Case {
    std::string file;
    std::vector<std::string> script;
    std::vector<std::string> messages;
    bool logged;
  };
  const Case cases[] = {
      {"NOFILE.DAT", {}, {"CANNOT OPEN NOFILE.DAT", "COULD NOT OPEN SEARCH FILE NOFILE.DAT"}, false},
      {"JUNK.DAT", {"x"}, {"ISAM ERROR - 30,NOT A RECORD FILE IN JUNK.DAT  - PRESS ANY KEY", "COULD NOT OPEN SEARCH FILE JUNK.DAT"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    messages.clear();
    std::remove(kErrorLog.c_str());
    EXPECT_EQ(Run("", "1,2#3,20", c.script, c.file), kEscResult);
    EXPECT_EQ(messages, c.messages);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(Exists(kErrorLog), c.logged) << "the close after a failed open is not reported";
    if (c.logged) {
      EXPECT_NE(ErrorLog().find("30,NOT A RECORD FILE"), std::string::npos) << ErrorLog();
      EXPECT_NE(ErrorLog().find(c.file), std::string::npos) << "the log names the file: " << ErrorLog();
    }
  }
}

TEST_F(RecordBrowserTest, ReadErrorsAreReportedAndEndTheList) {
  MakeNumbered(3);
  // Key 2 does not exist: the first read fails.
  EXPECT_EQ(Run("", "1,2#3,20", {"x", "x"}, kNames, 2), kEscResult);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "ISAM ERROR - 6,INVALID KEY NO IN " + std::string(kNames) + "  - PRESS ANY KEY");
  EXPECT_EQ(messages[1], "NO RECORDS FOUND - PRESS ANY KEY");
  EXPECT_NE(ErrorLog().find("6,INVALID KEY NO"), std::string::npos) << ErrorLog();
}

TEST_F(RecordBrowserTest, AFailingCloseIsReported) {
  MakeNumbered(3);
  // A transaction begun while the list is open makes the close answer 41.
  // The browser's open then stays behind in the engine for the rest of the
  // run, on a file in a directory that is removed.
  SetEventHandler(tk, Event::kF9HotKey, [] { EXPECT_EQ(Transaction(kOpBeginTransaction), 0); });
  keys.TypeAfter(100, kProbe);
  keys.TypeAfter(100, kEscKey);
  keys.TypeAfter(100, "x");
  std::string keyBuffer;
  const std::string result = RecordBrowser(tk, kNames, 0, keyBuffer, "", "1,2#3,20", buffer);
  EXPECT_EQ(Transaction(kOpAbortTransaction), 0);
  EXPECT_EQ(result, kEscResult);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("ISAM ERROR - 41,", 0), 0u) << messages[0];
  EXPECT_NE(ErrorLog().find("41,"), std::string::npos) << ErrorLog();
}

// A quit signal while the browser opens a file cuts the open short: the
// program ends as the signal asks, with no message and no log line, and the
// file is left closed.
TEST_F(RecordBrowserTest, AQuitSignalDuringTheOpenEndsTheProgramWithoutAReport) {
  // Enough records that the check at open runs a while.
  ASSERT_EQ(CreateFile(kNames, NamesSpec()), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, kNames), 0);
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  for (int n = 1; n <= 3000; ++n) {
    ASSERT_EQ(Insert(block, Person(static_cast<std::uint16_t>(n), "NAME" + std::to_string(n), "TOWN")), 0);
  }
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(CloseFile(block), 0);
  const std::string before = ReadBytes(kNames);
  SetRecordManagerInterrupt([this] { return keys.EndRequested(); });
  keys.endRequested = true;
  keys.OnCheckForEnd([] { throw ProgramEnd{128 + 15}; });
  std::string keyBuffer;
  int status = -1;
  try {
    RecordBrowser(tk, kNames, 0, keyBuffer, "", "1,2#3,20", buffer);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  SetRecordManagerInterrupt(nullptr);
  EXPECT_EQ(status, 128 + 15);
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(Exists(kErrorLog));
  ExpectClosed(kNames);
  EXPECT_EQ(ReadBytes(kNames), before);
}

}  // namespace
}  // namespace qw::testing

// The dictionary records, creation layouts and seeds, and the access layer
// with its pass-through statuses, fatal reports and spinner.
#include "dictionary/access.h"
#include "dictionary/records.h"

#include <cstring>

#include "dictionary/seeding.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/text_screen.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

// The size is passed explicitly because records contain zero bytes, at which a string built from
// the pointer alone would stop.
std::string Bytes(const char* data, std::size_t size) { return std::string(data, size); }

TEST(DictionaryRecords, FileRecordPadsCutsAndKeepsBlanks) {
  // The offsets below follow the stored layout: id in bytes 0 and 1, name from 2, 64 bytes from
  // 22, the one-byte flags at 86 and ten reserved bytes from 87. The 70 letters are cut to 64 so
  // that they do not run into the flags.
  FileRecordBuffer record = PackFileRecord({3, "X$File", std::string(70, 'L'), 300, "reserved__"});
  EXPECT_EQ(Bytes(record.data(), 2), std::string("\x03\x00", 2));
  EXPECT_EQ(Bytes(&record[2], 20), "X$File" + std::string(14, ' '));
  EXPECT_EQ(Bytes(&record[22], 64), std::string(64, 'L'));
  EXPECT_EQ(record[86], 44) << "a one-byte field keeps the low byte of 300";
  EXPECT_EQ(Bytes(&record[87], 10), "reserved__");

  FileRecordValues values = UnpackFileRecord(record);
  EXPECT_EQ(values.FileId, 3);
  EXPECT_EQ(values.FileName, "X$File" + std::string(14, ' '));
  EXPECT_EQ(values.FileFlags, 44);
  EXPECT_EQ(values.FileReserved, "reserved__");

  // The second record covers the other ends: a negative id must come back signed, and empty texts
  // must be stored as blanks.
  record = PackFileRecord({-2, "", "", 16, ""});
  values = UnpackFileRecord(record);
  EXPECT_EQ(values.FileId, -2);
  EXPECT_EQ(values.FileFlags, 16);
  EXPECT_EQ(static_cast<unsigned char>(record[86]), 0x10);
  EXPECT_EQ(values.FileReserved, std::string(10, ' '));
}

TEST(DictionaryRecords, FieldRecordMatchesItsLayout) {
  const FieldRecordBuffer record = PackFieldRecord({17, 3, "Xi$Flags", 1, 8, 2, 255, -1});
  // Byte 29 is the last of the one-byte fields. The expected record is cut just before it and ends
  // in 0xFF for the value 255; the two flag bytes follow and are checked separately.
  EXPECT_EQ(Bytes(record.data(), 30), FieldRecord(17, 3, "Xi$Flags", 1, 8, 2).substr(0, 29) + "\xFF");
  EXPECT_EQ(Bytes(&record[30], 2), "\xFF\xFF");
  const FieldRecordValues values = UnpackFieldRecord(record);
  EXPECT_EQ(values.Id, 17);
  EXPECT_EQ(values.Name, "Xi$Flags" + std::string(12, ' '));
  EXPECT_EQ(values.Dec, 255) << "a one-byte field reads 0 to 255";
  EXPECT_EQ(values.Flags, -1) << "a two-byte field reads signed";
}

TEST(DictionaryRecords, IndexRecordFieldsInTheirPlaces) {
  struct Case {
    const char* name;
    IndexRecordValues segment;
    std::string stored;
  };
  // Texts with zero bytes need the explicit length of 10, or they would end at the first zero. In
  // the last row -32768 is stored as 00 80 and -32767 as 01 80, low byte first.
  const Case cases[] = {
      {"a seed segment", {2, 7, 3, 1, 34}, std::string("\x02\0\x07\0\x03\0\x01\0\x22\0", 10)},
      {"each field low byte first", {0x0102, 0x0304, 0x0506, 0x0708, 0x090A},
       "\x02\x01\x04\x03\x06\x05\x08\x07\x0A\x09"},
      {"the ends of the signed range", {-1, -32768, 32767, 0, -32767},
       std::string("\xFF\xFF\x00\x80\xFF\x7F\x00\x00\x01\x80", 10)},
  };
  for (const Case& c : cases) {
    const IndexRecordBuffer packed = PackIndexRecord(c.segment);
    EXPECT_EQ(Hex(Bytes(packed.data(), packed.size())), Hex(c.stored)) << c.name;
    // Unpacking starts from the expected bytes and not from the packed record, so matching
    // mistakes in the two directions cannot hide each other.
    EXPECT_TRUE(UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(c.stored)) == c.segment) << c.name;
  }
}

TEST(DictionaryRecords, CreationSpecsByteForByte) {
  // The empty first entry lets the file numbers 1 to 3 serve as indexes. The lengths are written
  // out as well, so they do not rest on the helpers that build the expected layouts.
  const std::string expected[] = {"", FileDdfSpec(), FieldDdfSpec(), IndexDdfSpec()};
  const std::size_t lengths[] = {0, 48, 96, 48};
  for (std::int16_t n = 1; n <= 3; ++n) {
    const std::string creation = CreateSpec(n);
    EXPECT_EQ(creation.size(), lengths[n]) << n;
    EXPECT_EQ(creation, expected[n]) << n;
  }
}

class AccessTest : public ToolkitTest {
 protected:
  // Record files need a real file system, so the platform's files are replaced here, while the
  // tests still move the clock and type the keys themselves.
  AccessTest() {
    tk.platform.files = &systemFiles;
    WatchBoxes();
  }
  // The body runs before the members are destroyed, so the files are closed while the working
  // directory still exists. Slots that were not opened just answer 3, which is ignored.
  ~AccessTest() override {
    for (std::size_t n = 1; n <= 3; ++n) {
      std::string key;
      std::uint16_t length = 0;
      CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
    }
  }
  void CreateAndOpen(std::int16_t n) {
    CreateDictionaryFile(access, n);
    FileSlot& slot = access.FileTable[static_cast<std::size_t>(n)];
    // The name is passed in the key buffer and ended by a zero byte. The open goes to the record
    // manager directly, so a failure stops this helper instead of going through the access layer's
    // error report.
    std::string key = slot.name + '\0';
    ASSERT_EQ(CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0), 0);
  }
  // The request's status, as its number.
  std::int16_t Request(std::int16_t file, Operation op, std::int16_t key = 0,
                       std::string keyBuf = std::string(22, ' ')) {
    // The default of 22 blanks is long enough for the longest key of FIELD.DDF, the two-byte file
    // id with the 20-byte name.
    return access.AccessDictionary({file, op, key, std::move(keyBuf)}).Code();
  }
  // The last message box shown.
  std::string BoxText() const { return boxes.empty() ? "" : boxes.back(); }

  InWorkDir work;
  SystemFiles systemFiles;
  DictionaryAccess access{tk};
};

// Whatever length a call gave back, a write goes out with the file's own
// record length.
TEST_F(AccessTest, AWriteCarriesTheFilesOwnRecordLength) {
  CreateAndOpen(kFieldDdf);
  // This plants the length of an index record, 10, where a field record needs 32. If it went out
  // with the Insert, the record manager would refuse the call for its length.
  access.FileTable[kFieldDdf].dataLength = kIndexRecordLength;
  access.XFieldRecord = PackFieldRecord({1, 1, "Xf$Id", 1, 0, 2, 0, 0});
  EXPECT_EQ(Request(kFieldDdf, kOpInsert), 0);
  EXPECT_TRUE(boxes.empty()) << BoxText();
  const std::vector<std::string> stored = Walk("FIELD.DDF");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].size(), kFieldRecordLength);
}

TEST_F(AccessTest, ExpectedStatusesComeBack) {
  CreateAndOpen(kFileDdf);
  EXPECT_EQ(Request(kFileDdf, kOpGetLast), 4) << "end of file comes back as not found";
  SeedDictionaryFile(access, kFileDdf);
  EXPECT_EQ(Request(kFileDdf, kOpGetLast), 0);
  EXPECT_EQ(access.XFileRecord[0], 3);
  // The buffer still holds record 3 from the Get Last above, so inserting it again meets a taken
  // key.
  EXPECT_EQ(Request(kFileDdf, kOpInsert), 5) << "a duplicate key on Insert comes back";
  EXPECT_EQ(Request(kFieldDdf, kOpClose), 3) << "closing a file that is not open passes quietly";
  EXPECT_FALSE(Exists(kErrorLogName));
}

TEST_F(AccessTest, SeedingTwiceShowsTheLoadingMessageAndGoesOn) {
  CreateAndOpen(kFieldDdf);
  SeedDictionaryFile(access, kFieldDdf);
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
  EXPECT_EQ(Walk("FIELD.DDF")[0], FieldRecord(1, 1, "Xf$Id", 1, 0, 2));
  EXPECT_EQ(Walk("FIELD.DDF")[16], FieldRecord(17, 3, "Xi$Flags", 1, 8, 2));
  // The second seeding meets a duplicate for each of the 17 records. The clock must move on by at
  // least 17 seconds in all, and the file must still hold 17 records.
  const std::int64_t before = clock.MonotonicMillis();
  SeedDictionaryFile(access, kFieldDdf);
  EXPECT_GE(clock.MonotonicMillis() - before, 17 * 1000) << "one timed box per refused record";
  EXPECT_EQ(BoxText(), "Loading Field.ddf");
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
}

// The bar turns by the clock, not by the requests; a line written over
// meanwhile shows the spinner again at the next request.
TEST_F(AccessTest, SpinnerTurnsEveryTenthOfASecond) {
  CreateAndOpen(kIndexDdf);
  access.SpinnerOn = true;
  auto spinner = [](char bar) {
    // The text has 31 characters, so with the bar and 48 blanks it fills a row of 80.
    return "Please Wait - Updating DDF....." + std::string(1, bar) + std::string(48, ' ');
  };
  // At 99 ms the bar stands still and 1 ms more turns it. A wait of 250 ms gives one turn, not
  // two, and the count starts again from there. When the line was written over, the request draws
  // the same bar again, even after 100 ms.
  const struct {
    std::int64_t advanceMs;  // before the request
    bool writtenOver;        // another message on the line before it
    char bar;
  } steps[] = {
      {0, false, '|'},  {0, false, '|'},  {99, false, '|'}, {1, false, '/'}, {100, false, '-'},
      {250, false, '\\'}, {0, true, '\\'}, {99, false, '\\'}, {1, false, '|'}, {100, true, '|'},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("request " + std::to_string(++n));
    clock.Advance(step.advanceMs);
    if (step.writtenOver) StatusMessage(tk, "SOMETHING ELSE", 0);
    // The file is empty, so Get Last comes back quietly as not found and the request only serves
    // to move the spinner.
    Request(kIndexDdf, kOpGetLast);
    EXPECT_EQ(RowText(24), spinner(step.bar));
  }
}

TEST_F(AccessTest, UnexpectedStatusIsReportedLoggedAndEndsTheProgram) {
  struct Case {
    std::string name;
    std::int16_t file;
    Operation op;
    std::string box;
  };
  // Both statuses are accepted elsewhere: 5 comes back from an Insert and 3 from a Close. With an
  // Update and a Get the same numbers must end the program.
  const Case cases[] = {
      {"duplicate key on update", kFileDdf, kOpUpdate, "ISAM ERROR - 5,DUPLICATE ERROR IN FILE.DDF  - PRESS ANY KEY"},
      {"read of a file not open", kFieldDdf, kOpGetEqual, "ISAM ERROR - 3,FILE NOT OPEN IN FIELD.DDF  - PRESS ANY KEY"},
  };
  CreateAndOpen(kFileDdf);
  SeedDictionaryFile(access, kFileDdf);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.op == kOpUpdate) {
      // The read makes record 1 current; giving it the name of record 2 then turns the Update into
      // a duplicate.
      ASSERT_EQ(Request(kFileDdf, kOpGetEqual, 0, std::string("\x01\x00", 2)), 0);
      std::memcpy(&access.XFileRecord[2], "X$Field             ", 20);  // the name of record 2
    }
    // The error box waits for a key, so one is queued to arrive 500 ms later, before the request
    // that shows the box.
    keys.TypeAfter(500, " ");
    EXPECT_THROW(Request(c.file, c.op, 0, std::string("\x01\x00", 2)), ProgramEnd);
    EXPECT_EQ(BoxText(), c.box);
  }
  const std::string log = ReadBytes(kErrorLogName);
  EXPECT_NE(log.find("      UILLWRK    5,DUPLICATE ERROR" + std::string(14, ' ') + "FILE.DDF \r\n"),
            std::string::npos)
      << "module, status text, then the place in its own zone:\n" << log;
}

TEST_F(AccessTest, RecordManagerErrorTextAndLogLine) {
  struct Case {
    std::int16_t status;
    std::string context, box, logTail;
  };
  // The context is split at its first blank. In the first row the blank is character 10: the place
  // runs up to it and the module starts at character 12, giving UILLWRK. With no blank the place
  // is empty and the module starts at character 2, giving ILE.DDF.
  const Case cases[] = {
      {100, "FIELD.DDF QUILLWRK", "ISAM ERROR -  100,UNKNOWN ERROR IN FIELD.DDF  - PRESS ANY KEY",
       "UILLWRK     100,UNKNOWN ERROR" + std::string(13, ' ') + "FIELD.DDF \r\n"},
      {24, " QUILLWRK", "ISAM ERROR - 24,PAGE SIZE IN   - PRESS ANY KEY",
       "UILLWRK    24,PAGE SIZE" + std::string(5, ' ') + " \r\n"},
      {12, "FILE.DDF", "ISAM ERROR - 12,FILE NOT FOUND IN  - PRESS ANY KEY",
       "ILE.DDF    12,FILE NOT FOUND" + std::string(14, ' ') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // The log is removed before each case so that the comparison below sees the line of this case
    // alone.
    std::remove(kErrorLogName.c_str());
    keys.TypeAfter(100, " ");
    ShowRecordManagerError(tk, c.status, c.context);
    EXPECT_EQ(BoxText(), c.box);
    const std::string log = ReadBytes(kErrorLogName);
    ASSERT_GE(log.size(), 28u);
    // The first 28 characters are left out of the comparison. The blanks bring the place to a
    // multiple of 14: PAGE SIZE ends at column 51 and gets 5 to reach 56, while FILE NOT FOUND
    // ends at 56 and gets a full 14.
    EXPECT_EQ(log.substr(28), c.logTail);
  }
}

}  // namespace
}  // namespace qw::testing

// An update or a removal that the files refuse: a full disk, or a file
// replaced under the program (access denied). Nothing is written, a box
// names the cause, the prompt comes back with the edit as it was, and U or
// R can be pressed again. Files the program may only read are told at the
// load, and U and R refuse at once.
#include <fcntl.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "editor_fixture.h"
#include "full_disk.h"

namespace qw::testing {
namespace {

class WriteFaultsTest : public EditorTest {};

TEST_F(WriteFaultsTest, AFullDiskRefusesTheWriteAndKeepsTheEdit) {
  struct Case {
    const char* name;
    std::string command;
    std::size_t fieldsAfter;  // once the second command went through
  };
  const Case cases[] = {
      {"update", "U", 16},   // X$Field with its first line deleted
      {"removal", "R", 9},   // X$Field gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAll();
    const std::string files = ReadBytes("FILE.DDF"), fields = ReadBytes("FIELD.DDF");
    boxes.clear();
    std::optional<FullDisk> full;
    full.emplace();
    std::string filesAtBox, fieldsAtBox;
    keys.OnWait([&] {
      RecordBox();
      if (full && !boxes.empty()) {
        full.reset();  // room again
        filesAtBox = ReadBytes("FILE.DDF");
        fieldsAtBox = ReadBytes("FIELD.DDF");
      }
    });
    Keys({kDown, kEnterKey,  // X$Field
          kEnd, kUp, kDel, c.command, "y"});
    keys.TypeAfter(3000, c.command);
    Keys({"y", kEscKey});
    RunEditor();
    EXPECT_EQ(boxes, std::vector<std::string>{"DISK FULL - NOTHING WRITTEN"});
    EXPECT_EQ(filesAtBox, files) << "nothing written";
    EXPECT_EQ(fieldsAtBox, fields) << "nothing written";
    EXPECT_EQ(Fields().size(), c.fieldsAfter) << "the second command wrote the edit, kept since the first";
    EXPECT_EQ(Fields()[c.command == "U" ? 11 : 4].name, "Xi$File") << "X$Index's fields moved down after the write";
    EXPECT_FALSE(Exists("ERRORS.ERR"));
    // Back to the seeded dictionary for the next case.
    for (std::size_t n = 1; n <= 3; ++n) {
      std::string key;
      std::uint16_t length = 0;
      CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
    }
    for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"}) std::remove(name);
    for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access, n);
    OpenAll();
    for (std::int16_t n = 1; n <= 3; ++n) SeedDictionaryFile(access, n);
  }
}

// Another program put new files where the open ones were (a copy, renamed
// over them): the program's opens still name the old ones, which may no
// longer be written.
TEST_F(WriteFaultsTest, AFileReplacedUnderTheProgramRefusesTheWriteAndKeepsTheEdit) {
  const std::string files = ReadBytes("FILE.DDF"), fields = ReadBytes("FIELD.DDF");
  for (const char* name : {"FILE.DDF", "FIELD.DDF"}) {
    const std::string copy = std::string(name) + ".NEW";
    WriteBytes(copy, ReadBytes(name));
    ASSERT_EQ(std::rename(copy.c_str(), name), 0);
  }
  std::string firstLine;
  int lines = 0;
  keys.OnWait([&] {
    RecordBox();
    if (!boxes.empty() && lines == 0) {
      firstLine = Trim(Editor.Line(1).Name);
      lines = Editor.NumLines;
    }
  });
  Keys({kDown, kEnterKey,  // X$Field
        kEnd, kUp, kDel, "U", "y"});
  keys.TypeAfter(3000, kEscKey);
  Keys({"y", kEscKey});
  RunEditor();
  EXPECT_EQ(firstLine, "Xe$Id") << "the edit is kept";
  EXPECT_EQ(lines, 7);
  EXPECT_EQ(boxes, std::vector<std::string>{"ACCESS DENIED - NOTHING WRITTEN"});
  EXPECT_EQ(ReadBytes("FILE.DDF"), files);
  EXPECT_EQ(ReadBytes("FIELD.DDF"), fields);
}

// While it lives, SQLite's file layer may open the dictionary files for
// reading only, as for a user without the right to write them (which root,
// who runs the tests here, always has).
class ReadOnlyDictionary {
 public:
  ReadOnlyDictionary() : vfs_(sqlite3_vfs_find(nullptr)) {
    vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&Open));
  }
  ~ReadOnlyDictionary() { vfs_->xSetSystemCall(vfs_, "open", nullptr); }
  ReadOnlyDictionary(const ReadOnlyDictionary&) = delete;
  ReadOnlyDictionary& operator=(const ReadOnlyDictionary&) = delete;

 private:
  static int Open(const char* path, int flags, int mode) {
    const std::size_t length = std::strlen(path);
    if ((flags & O_ACCMODE) != O_RDONLY && length >= 4 && std::strcmp(path + length - 4, ".DDF") == 0) {
      errno = EACCES;
      return -1;
    }
    return ::open(path, flags, mode);
  }

  sqlite3_vfs* vfs_;
};

TEST_F(WriteFaultsTest, FilesThatMayOnlyBeReadAreToldAtTheLoadAndRefuseEveryWrite) {
  for (std::size_t n = 1; n <= 3; ++n) {
    std::string key;
    std::uint16_t length = 0;
    ASSERT_EQ(CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0), 0);
  }
  const std::string files = ReadBytes("FILE.DDF"), fields = ReadBytes("FIELD.DDF");
  ReadOnlyDictionary readOnly;
  OpenAll();
  const std::string box = "READ ONLY - CHANGES CANNOT BE WRITTEN";
  std::vector<std::string> questions;
  int shown = 0;  // times the box came up
  bool up = false;
  keys.OnWait([&] {
    RecordBox();
    const bool now = RowText(12).find(box) != std::string::npos;
    if (now && !up) ++shown;
    up = now;
    const std::string status = Trim(RowText(24));
    if (status.find("(Y/N)") != std::string::npos &&
        (questions.empty() || questions.back() != status)) {
      questions.push_back(status);
    }
  });
  Keys({kDown, kEnterKey});  // X$Field
  keys.TypeAfter(2000, kDel);
  Keys({"U"});
  keys.TypeAfter(2000, "R");
  keys.TypeAfter(2000, kEscKey);
  Keys({"y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, std::vector<std::string>{box});
  EXPECT_EQ(shown, 3) << "at the load, at U and at R";
  EXPECT_EQ(questions, std::vector<std::string>{"ABORT DDF EDIT ? (Y/N)"}) << "no write was asked about";
  EXPECT_EQ(ReadBytes("FILE.DDF"), files);
  EXPECT_EQ(ReadBytes("FIELD.DDF"), fields);
  EXPECT_FALSE(Exists("ERRORS.ERR"));
}

}  // namespace
}  // namespace qw::testing

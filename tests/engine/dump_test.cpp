// quillwork-dump: its exact output, and its failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

// exitStatus stays -1 when the tool could not be started or was ended by a signal, so neither case
// can pass for the 0 or 1 the tests expect.
struct DumpRun {
  int exitStatus = -1;
  std::string out;
};

// Runs the tool on `path`, standard error joined to standard output.
DumpRun Dump(const std::string& path) {
  DumpRun run;
  // The single quotes carry blanks in the path through the shell; a path holding a single quote
  // itself would end them early.
  const std::string command = std::string(QW_DUMP) + " '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  // Reading to the end comes first: closing the pipe sooner could stop a tool that is still
  // writing. pclose then waits for it and gives a wait status, not yet an exit code.
  const int status = ::pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(DumpTest, PrintsLayoutAndRecordsInKeyOrder) {
  TempDir dir;
  const std::string path = dir.File("FIELD.DDF");
  ASSERT_EQ(CreateFile(path, FieldDdfSpec()), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, path), 0);
  // The higher number goes in first, so output in insertion order would fail the comparison below.
  ASSERT_EQ(Insert(block, FieldRecord(2, 1, "B", 0, 2, 20)), 0);
  ASSERT_EQ(Insert(block, FieldRecord(1, 1, "A", 1, 0, 2)), 0);
  ASSERT_EQ(CloseFile(block), 0);

  const DumpRun run = Dump(path);
  EXPECT_EQ(run.exitStatus, 0);
  // A record is its 32 bytes as 64 hex digits, numbers low byte first. Record 2 starts 0200 0100,
  // then 42 and nineteen blanks (20), and its last arguments 0, 2 and 20 come out as 00 0200 1400.
  EXPECT_EQ(run.out,
            "record length 32, page size 1024, keys 4\n"
            "key 0 segment 0: position 1 length 2 flags 257 type 14\n"
            "key 1 segment 0: position 3 length 2 flags 257 type 14\n"
            "key 2 segment 0: position 5 length 20 flags 259 type 0\n"
            "key 3 segment 0: position 3 length 2 flags 274 type 14\n"
            "key 3 segment 1: position 5 length 20 flags 258 type 0\n"
            "0100010041202020202020202020202020202020202020200100000200000000\n"
            "0200010042202020202020202020202020202020202020200002001400000000\n");
}

TEST(DumpTest, AnEmptyFilePrintsItsLayoutOnly) {
  TempDir dir;
  const std::string path = dir.File("FILE.DDF");
  ASSERT_EQ(CreateFile(path, FileDdfSpec()), 0);
  const DumpRun run = Dump(path);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out,
            "record length 97, page size 512, keys 2\n"
            "key 0 segment 0: position 1 length 2 flags 256 type 14\n"
            "key 1 segment 0: position 3 length 20 flags 258 type 0\n");
}

TEST(DumpTest, FailuresPrintTheStatusText) {
  TempDir dir;
  WriteBytes(dir.File("text.txt"), "hello\n");
  const struct {
    const char* name;
    std::string path;
    std::string out;
  } cases[] = {
      {"missing file", dir.File("NONE.DDF"), "12,FILE NOT FOUND\n"},
      {"text file", dir.File("text.txt"), "30,NOT A RECORD FILE\n"},
      {"directory", dir.path(), "30,NOT A RECORD FILE\n"},
  };
  // The whole output is compared, so a failing run may print no layout line before its status.
  for (const auto& c : cases) {
    const DumpRun run = Dump(c.path);
    EXPECT_EQ(run.exitStatus, 1) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace qw::testing

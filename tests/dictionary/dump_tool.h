// quillwork-dump run as a script runs it, and the dictionary it is run on.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

namespace qw::testing {

struct ToolRun {
  int exitStatus = -1;
  std::string out, err;
  double seconds = 0;
};

// Runs quillwork-dump with `args` (a shell word list), its output and error
// apart, under a time limit that turns a hang into a failure.
inline ToolRun RunTool(const std::string& args) {
  ToolRun run;
  TempDir scratch;
  const std::string command = "timeout -s KILL 20 " + std::string(QW_DUMP) + " " + args + " >'" +
                              scratch.File("out") + "' 2>'" + scratch.File("err") + "'";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadBytes(scratch.File("out"));
  run.err = ReadBytes(scratch.File("err"));
  return run;
}

// The dictionary's three record files holding these records, built through
// the call layer wherever the record manager keeps them: `place` gives the
// name to create each file under (a path, or a server's table name).
inline void BuildDictionary(const std::function<std::string(const char* file)>& place,
                            const std::vector<std::string>& files, const std::vector<std::string>& fields,
                            const std::vector<std::string>& segments) {
  const struct {
    const char* name;
    std::string creation;
    const std::vector<std::string>& records;
  } dictionary[] = {
      {"FILE.DDF", FileDdfSpec(), files},
      {"FIELD.DDF", FieldDdfSpec(), fields},
      {"INDEX.DDF", IndexDdfSpec(), segments},
  };
  for (const auto& file : dictionary) {
    ASSERT_EQ(CreateFile(place(file.name), file.creation), 0) << file.name;
    PositionBlock block = FreshBlock();
    ASSERT_EQ(OpenFile(block, place(file.name)), 0);
    for (const std::string& record : file.records) ASSERT_EQ(Insert(block, record), 0) << file.name;
    ASSERT_EQ(CloseFile(block), 0);
  }
}

// The same with a few seed records.
inline void BuildSeededDictionary(const std::function<std::string(const char* file)>& place) {
  BuildDictionary(place,
                  {Le16(1) + Padded("X$File", 20) + Padded("file.ddf", 64) + '\x10' + "reserved__",
                   Le16(2) + Padded("X$Field", 20) + Padded("field.ddf", 64) + '\x10' + "reserved__"},
                  {FieldRecord(1, 1, "Xf$Id", 1, 0, 2), FieldRecord(2, 2, "Xe$Id", 1, 0, 2)},
                  {Le16(1) + Le16(1) + Le16(0) + Le16(0) + Le16(4)});
}

}  // namespace qw::testing

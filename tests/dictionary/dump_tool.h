// The tools run as a script runs them, and the dictionaries they are run on.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/creation_layout.h"
#include "dictionary/records.h"
#include "test_files.h"

namespace qw::testing {

struct ToolRun {
  int exitStatus = -1;
  std::string out, err;
  double seconds = 0;
};

// Runs the shell command line `command` (a pipeline too), its output and
// error apart.
inline ToolRun RunShell(const std::string& command) {
  ToolRun run;
  TempDir scratch;
  const std::string line = "( " + command + " ) >'" + scratch.File("out") + "' 2>'" + scratch.File("err") + "'";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadBytes(scratch.File("out"));
  run.err = ReadBytes(scratch.File("err"));
  return run;
}

// `program` under a time limit that turns a hang into a failure, as the
// start of a command line.
inline std::string Bounded(const std::string& program) { return "timeout -s KILL 20 " + program; }

// Runs quillwork-dump with `args` (a shell word list).
inline ToolRun RunTool(const std::string& args) { return RunShell(Bounded(QW_DUMP) + " " + args); }

#ifdef QW_LOAD
// Runs quillwork-load with `args`.
inline ToolRun RunLoad(const std::string& args) { return RunShell(Bounded(QW_LOAD) + " " + args); }
#endif

// A wrong command line and the line that says why, after "PROGRAM: ".
struct UsageError {
  std::string args;
  std::string why;
};

// Each of `commandLines`, run by `program` through `run`, is refused as a
// wrong command line: status 64, nothing on standard output, on standard
// error "PROGRAM: why" and then `usage`.
inline void ExpectUsageErrors(const std::function<ToolRun(const std::string&)>& run, const std::string& program,
                              const std::vector<UsageError>& commandLines, const std::string& usage) {
  for (const UsageError& c : commandLines) {
    const ToolRun refused = run(c.args);
    EXPECT_EQ(refused.exitStatus, 64) << "arguments: " << c.args;
    EXPECT_EQ(refused.out, "") << "arguments: " << c.args;
    EXPECT_EQ(refused.err, program + ": " + c.why + "\n" + usage) << "arguments: " << c.args;
  }
}

// The records of each dictionary file stored through the call layer
// wherever the record manager keeps them: `place` gives the name to create
// each file under (a path, or a server's table name).
inline void StoreDictionary(const std::function<std::string(const char* file)>& place,
                            const DictionaryRecords& records) {
  const struct {
    const char* name;
    std::int16_t number;
    const std::vector<std::string>& records;
  } dictionary[] = {
      {"FILE.DDF", kFileDdf, records.files},
      {"FIELD.DDF", kFieldDdf, records.fields},
      {"INDEX.DDF", kIndexDdf, records.segments},
  };
  for (const auto& file : dictionary) {
    ASSERT_EQ(CreateFile(place(file.name), CreateSpec(file.number)), 0) << file.name;
    PositionBlock block = FreshBlock();
    ASSERT_EQ(OpenFile(block, place(file.name)), 0);
    for (const std::string& record : file.records) ASSERT_EQ(Insert(block, record), 0) << file.name;
    ASSERT_EQ(CloseFile(block), 0);
  }
}

// The dictionary as quillwork seeds it.
inline DictionaryRecords SeedDictionaryRecords() {
  return {SeedRecords(kFileDdf), SeedRecords(kFieldDdf), SeedRecords(kIndexDdf)};
}

// The seeded dictionary and one definition more whose texts hold code page
// 437 beyond ASCII (accents, box drawing, NUL, 255, a symbol of a control
// position) and whose numbers reach the ends of their ranges.
inline DictionaryRecords MixedDictionaryRecords() {
  DictionaryRecords records = SeedDictionaryRecords();
  records.files.push_back(Le16(4) + Padded("Caf\x82 \xC9\xCD\xBB", 20) + Padded(std::string("c:\\data\xFF\x01.dat"), 64) +
                          '\xFF' + std::string(10, '\0'));
  records.fields.push_back(FieldRecord(18, 4, "  Pr\x82" "cis", 13, 0, 9999));
  records.fields.back()[29] = 10;                      // decimals
  records.fields.back().replace(30, 2, Le16(0x8001));  // flags
  records.fields.push_back(FieldRecord(19, 4, "\xE0\xE1", 0, 9999, 1));
  records.segments.push_back(IndexRecord({4, 19, 0, 0, -1}));
  return records;
}

// The same, the three files' records given one by one.
inline void BuildDictionary(const std::function<std::string(const char* file)>& place,
                            const std::vector<std::string>& files, const std::vector<std::string>& fields,
                            const std::vector<std::string>& segments) {
  StoreDictionary(place, {files, fields, segments});
}

// The dictionary's three record files with a few seed records, wherever
// `place` puts them.
inline void BuildSeededDictionary(const std::function<std::string(const char* file)>& place) {
  StoreDictionary(place, {{Le16(1) + Padded("X$File", 20) + Padded("file.ddf", 64) + '\x10' + "reserved__",
                           Le16(2) + Padded("X$Field", 20) + Padded("field.ddf", 64) + '\x10' + "reserved__"},
                          {FieldRecord(1, 1, "Xf$Id", 1, 0, 2), FieldRecord(2, 2, "Xe$Id", 1, 0, 2)},
                          {IndexRecord({1, 1, 0, 0, 4})}});
}

}  // namespace qw::testing

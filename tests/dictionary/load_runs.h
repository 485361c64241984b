// quillwork-load run as a program and stopped from outside, on a text large
// enough that a signal meets its write.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/dictionary_text.h"
#include "dump_tool.h"
#include "test_files.h"

extern char** environ;

namespace qw::testing {

// `definitions` definitions of 20 fields: 1,000 take long enough to write
// into files that a quit meets the write itself.
inline std::string LargeText(int definitions = 1000) {
  DictionaryRecords records;
  std::int16_t fieldId = 1;
  for (std::int16_t file = 1; file <= definitions; ++file) {
    records.files.push_back(Le16(static_cast<std::uint16_t>(file)) + Padded("FILE " + std::to_string(file), 20) +
                            Padded("data/file.dat", 64) + '\0' + "reserved__");
    for (int i = 0; i < 20; ++i, ++fieldId) {
      records.fields.push_back(FieldRecord(static_cast<std::uint16_t>(fieldId), static_cast<std::uint16_t>(file),
                                           "FIELD " + std::to_string(i), 0, static_cast<std::uint16_t>(i * 4), 4));
    }
  }
  return DictionaryToText(records).text;
}

// Runs quillwork-load with `args`, sends it `signal` after `delay`, and
// answers its exit status (128 + n for a signal n).
inline int LoadQuitAfter(std::vector<std::string> args, int signal, std::chrono::milliseconds delay) {
  args.insert(args.begin(), QW_LOAD);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, QW_LOAD, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(delay);
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qw::testing

// What the tools' command lines share beyond --help and --version: the
// --server option (a dictionary on a PostgreSQL server instead of in files), and
// faults one a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"
#include "engine/server_engine.h"

namespace qw::tools {

// Prints each line on standard error; answers the exit status of a fault.
inline int FailWith(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// Takes "--server CONNINFO" out of `args` wherever it stands, so the rest
// reads as without it. True when it was there, its value in `conninfo`.
inline bool TakeServerOption(std::vector<std::string>& args, std::string& conninfo) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--server") continue;
    conninfo = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return true;
  }
  return false;
}

// Overwrites the password of every "--server CONNINFO" in the program's
// arguments, once they are copied, so that ps and /proc/PID/cmdline show
// none for the whole run.
inline void HideServerPasswords(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--server") engine::ServerEngine::HidePassword(argv[i + 1]);
  }
}

// Makes the server's engine the record manager of every later call and
// answers it, or nullptr with the reason in `failure` (the password of
// `conninfo` never in it).
inline engine::RecordEngine* ConnectToServer(const std::string& conninfo, std::string& failure) {
  engine::ServerEngine::Connected connected = engine::ServerEngine::Connect(conninfo);
  if (connected.engine == nullptr) {
    failure = StatusText(engine::status::kInactive) + ": the server: " + connected.message;
    return nullptr;
  }
  engine::RecordEngine* e = connected.engine.get();
  UseRecordEngine(std::move(connected.engine));
  return e;
}

}  // namespace qw::tools

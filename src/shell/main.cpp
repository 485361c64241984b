// quillwork: takes over the terminal, runs the program, and gives the
// terminal back however the program ends.
#include <cstdio>
#include <exception>

#include "platform/system.h"
#include "platform/terminal.h"
#include "shell/start_up.h"

int main() {
  std::string error;
  std::unique_ptr<qw::Terminal> terminal = qw::Terminal::Open(error);
  if (!terminal) {
    std::fprintf(stderr, "quillwork: %s\n", error.c_str());
    return 1;
  }
  qw::SystemClock clock;
  qw::SystemFiles files;
  qw::InstallPlatform({terminal.get(), terminal.get(), &clock, terminal.get(), &files});

  int status = 0;
  std::string failure;
  try {
    StartUp();
  } catch (const qw::ProgramEnd& end) {
    status = end.status;
    failure = end.message;
  } catch (const std::exception& e) {
    failure = e.what();
    status = 70;
  }
  qw::InstallPlatform({});
  terminal->Restore();
  // Shown again here: what the program showed on its own screen went with it.
  if (!failure.empty()) std::fprintf(stderr, "quillwork: %s\n", failure.c_str());
  return status;
}

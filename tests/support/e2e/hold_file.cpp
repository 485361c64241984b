// qw_hold_file PATH: another program that keeps a record file open
// exclusively. Opens PATH in exclusive mode, prints "held" on standard
// output, waits for a line (or the end) on standard input or for SIGTERM,
// then closes the file, prints "released" and exits 0. A failed open prints
// its status on standard error and exits 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dictionary/record_manager.h"

namespace qw {
namespace {

constexpr std::int16_t kExclusive = -4;

void Wake(int) {}

// Waits for a newline or the end of standard input; a signal ends the wait
// too, since the handler is installed without restarting reads.
void WaitForRelease() {
  char ch;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &ch, 1);
    if (got <= 0 || ch == '\n') return;
  }
}


int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qw_hold_file PATH\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = Wake;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);

  PositionBlock block;
  block.fill(' ');
  std::string key = std::string(argv[1]) + '\0';
  char buffer[4096];
  std::uint16_t length = sizeof buffer;
  const std::int16_t status = CallRecordManager(kOpOpen, block, buffer, length, key, kExclusive);
  if (status != 0) {
    std::fprintf(stderr, "open %s: status %d\n", argv[1], status);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  WaitForRelease();
  CallRecordManager(kOpClose, block, buffer, length, key, 0);
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

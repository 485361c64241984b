/*
 * Answers clock and file requests straight through POSIX calls. Each time-of-day method takes its
 * own reading through Now, so a date and a time asked for one after the other around midnight can
 * belong to different days. Exists and Append open and close their own descriptor, and failure
 * comes back as false rather than as an exception.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qw {
namespace {

struct LocalTime {
  tm fields{};
  long nanoseconds = 0;
};

LocalTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalTime now;
  localtime_r(&ts.tv_sec, &now.fields);
  now.nanoseconds = ts.tv_nsec;
  return now;
}

std::string Format(const char* format) {
  const LocalTime now = Now();
  char text[32];
  const std::size_t n = strftime(text, sizeof text, format, &now.fields);
  return std::string(text, n);
}

}  // namespace

std::string SystemClock::DateText() { return Format("%m-%d-%Y"); }

std::string SystemClock::TimeText() { return Format("%H:%M:%S"); }

double SystemClock::SecondsSinceMidnight() {
  const LocalTime now = Now();
  // At 01:02:03.5 this gives 3600 + 120 + 3 + 0.5 = 3723.5.
  return now.fields.tm_hour * 3600.0 + now.fields.tm_min * 60.0 + now.fields.tm_sec +
         now.nanoseconds / 1e9;
}

std::int64_t SystemClock::MonotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

bool SystemFiles::Exists(const std::string& name) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SystemFiles::Append(const std::string& name, const std::string& bytes) {
  // A link could aim the line at any file of the user; a FIFO or a device
  // could keep the program waiting.
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0644);
  if (fd < 0) return false;
  struct stat info {};
  // Asked of the open descriptor, not of the name, so the answer is about the very file written
  // below.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than offered, so each round goes on from `written`; an
    // interrupted call is simply repeated.
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = close(fd) == 0;
  return written == bytes.size() && closed;
}

bool SystemFiles::Remove(const std::string& name) { return unlink(name.c_str()) == 0; }

}  // namespace qw

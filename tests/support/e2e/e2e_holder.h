// Another program holding a record file open exclusively (qw_hold_file),
// for the start-up wait.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qw::e2e {

class Holder {
 public:
  explicit Holder(const std::string& path) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(QW_HOLD_FILE, QW_HOLD_FILE, path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Holder() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The next line the holder prints ("held", "released"), empty at its end.
  std::string Line() {
    std::string line;
    char ch;
    while (read(fromChild_, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // Lets go of the file; true once the holder said it closed it.
  bool Release() {
    if (write(toChild_, "\n", 1) != 1) return false;
    return Line() == "released";
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace qw::e2e

// A fresh temporary directory that is the current directory for the life of
// the object, for code that works with relative names (the dictionary files,
// the error log).
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#include "test_files.h"

namespace qw::testing {

class InWorkDir {
 public:
  InWorkDir() {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) previous_ = here;
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.path();
  }
  ~InWorkDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string previous_;
};

}  // namespace qw::testing

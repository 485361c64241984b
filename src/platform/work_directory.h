// A hidden directory of one process's unfinished work, beside the files the
// work becomes. It is locked for as long as its maker holds it, and the
// lock goes with the process however it ends, so another process tells one
// that a killed process left from a live one's.
//
// Thread rules: one thread per object.
#pragma once

#include <string>
#include <vector>

namespace qw {

class WorkDirectory {
 public:
  WorkDirectory() = default;
  ~WorkDirectory();  // lets the lock go; the directory stays
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  // Makes a new directory in `parent` named `prefix` and six random
  // characters, and locks it. False, with errno, when it cannot be made.
  bool Make(const std::string& parent, const std::string& prefix);

  // Takes over the directory at `path` when no process holds it (its maker
  // is gone). False when it is held, or is not a directory.
  bool TakeOver(const std::string& path);

  // Removes the directory and everything in it, and lets the lock go.
  void Remove();

  const std::string& path() const { return path_; }

 private:
  void Let();
  std::string path_;
  int fd_ = -1;
};

// The paths of the directories in `parent` whose names begin with `prefix`
// (none when `parent` cannot be read).
std::vector<std::string> WorkDirectoriesIn(const std::string& parent, const std::string& prefix);

// Gives the file at `from` the further name `to`, unless `to` is taken (by
// anything, a dangling symbolic link too). 0 or an errno value.
int LinkNew(const std::string& from, const std::string& to);

// True when something has the name `path` (a dangling symbolic link too).
bool NameTaken(const std::string& path);

// True when `a` and `b` name one file (symbolic links not followed).
bool SameFile(const std::string& a, const std::string& b);

// Removes the name `path`. True when it is gone.
bool RemoveName(const std::string& path);

// Makes the names made or removed in `directory` last (fsync).
void SyncDirectory(const std::string& directory);

}  // namespace qw

/*
 * Makes, claims and deletes locked directories, and wraps the calls on file names that go with
 * them. The lock is a flock on an open descriptor of the directory, so it is held exactly as long
 * as fd_ stays open. Make and TakeOver first let go of a directory held before, and set path_ only
 * once the new lock is held.
 */
#include "platform/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace qw {
namespace {

// An open, locked descriptor of the directory at `path`, or -1.
int LockedDirectory(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps a program
  // started by exec from inheriting the descriptor and holding the lock on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WorkDirectory::~WorkDirectory() { Let(); }

void WorkDirectory::Let() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WorkDirectory::Make(const std::string& parent, const std::string& prefix) {
  Let();
  std::string name = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return false;
  fd_ = LockedDirectory(name);
  if (fd_ < 0) {
    // rmdir may change errno, so the value is kept across it for the caller.
    const int error = errno;
    ::rmdir(name.c_str());
    errno = error;
    return false;
  }
  path_ = name;
  return true;
}

bool WorkDirectory::TakeOver(const std::string& path) {
  Let();
  fd_ = LockedDirectory(path);
  if (fd_ < 0) return false;
  path_ = path;
  return true;
}

void WorkDirectory::Remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    // Deletes while the lock is still held, so no other process can take over a half-emptied
    // directory.
    std::filesystem::remove_all(path_, ignored);
  }
  Let();
  path_.clear();
}

std::vector<std::string> WorkDirectoriesIn(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.starts_with(prefix)) found.push_back(parent + "/" + name);
  }
  ::closedir(dir);
  return found;
}

int LinkNew(const std::string& from, const std::string& to) {
  // link fails with EEXIST on a taken name, where rename would replace the file.
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool NameTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool RemoveName(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace qw

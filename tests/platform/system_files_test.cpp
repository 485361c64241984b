// The system's files: what the existence test and the log's append do with
// files that are not plain ones. None of them may wait or write through.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qw {
namespace {

class SystemFilesTest : public ::testing::Test {
 protected:
  SystemFilesTest() {
    char pattern[] = "/tmp/qw-files-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~SystemFilesTest() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  SystemFiles files;
  std::string dir_;
};

TEST_F(SystemFilesTest, AppendCreatesAndExtendsARegularFile) {
  EXPECT_TRUE(files.Append(Path("ERRORS.ERR"), "one\r\n"));
  EXPECT_TRUE(files.Append(Path("ERRORS.ERR"), "two\r\n"));
  EXPECT_EQ(Read(Path("ERRORS.ERR")), "one\r\ntwo\r\n");
  EXPECT_TRUE(files.Exists(Path("ERRORS.ERR")));
  EXPECT_TRUE(files.Remove(Path("ERRORS.ERR")));
  EXPECT_FALSE(files.Exists(Path("ERRORS.ERR")));
  EXPECT_FALSE(files.Remove(Path("ERRORS.ERR")));
}

// A log that is a link, to a file or to nowhere, is not written through:
// neither the target nor the place it names changes.
TEST_F(SystemFilesTest, AppendRefusesASymbolicLink) {
  Write(Path("victim"), "the user's own file\n");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("ERRORS.ERR").c_str()), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("DANGLING.ERR").c_str()), 0);
  EXPECT_FALSE(files.Append(Path("ERRORS.ERR"), "line\r\n"));
  EXPECT_FALSE(files.Append(Path("DANGLING.ERR"), "line\r\n"));
  EXPECT_EQ(Read(Path("victim")), "the user's own file\n");
  EXPECT_FALSE(files.Exists(Path("nowhere")));
}

// A FIFO, with or without a reader, a directory and a device are refused at
// once; a FIFO's reader gets nothing.
TEST_F(SystemFilesTest, AppendRefusesAnythingButARegularFileWithoutWaiting) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  EXPECT_FALSE(files.Append(Path("fifo"), "line\r\n")) << "no reader";
  const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(files.Append(Path("fifo"), "line\r\n")) << "with a reader";
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  EXPECT_FALSE(files.Append(Path("dir"), "line\r\n"));
  EXPECT_FALSE(files.Append("/dev/null", "line\r\n"));
}

// The existence test of a FIFO answers at once instead of waiting for a
// writer; what is there counts as there.
TEST_F(SystemFilesTest, ExistsDoesNotWaitOnAFifo) {
  ASSERT_EQ(mkfifo(Path("FILE.DDF").c_str(), 0600), 0);
  EXPECT_TRUE(files.Exists(Path("FILE.DDF")));
  EXPECT_FALSE(files.Exists(Path("FIELD.DDF")));
}

}  // namespace
}  // namespace qw

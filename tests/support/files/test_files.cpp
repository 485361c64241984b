/*
 * Gives the tests scratch directories, record files built from raw bytes, and ways to look at what
 * is on disk. Creation specs and records are packed as byte strings, then pass through the short
 * call wrappers into CallRecordManager, each with its own copies of the buffers. The walks read a
 * file back key by key, starting from the lowest raw key and feeding each returned key into the
 * next Get. The rest works below that layer: it runs code in a measured child process, builds or
 * captures SQLite rollback journals, and compares or changes database pages directly. The journal
 * capture goes through one global pointer, so only one can run at a time.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <set>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/sqlite/engine.h"

namespace qw::testing {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset. Without that test the directory would land in the root of the
  // file system.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qw-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator.
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory";
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Spec(std::uint16_t recordLength, std::uint16_t pageSize,
                 const std::vector<std::vector<Seg>>& keys) {
  engine::Layout layout;
  layout.recordLength = recordLength;
  layout.pageSize = pageSize;
  for (const auto& segments : keys) {
    engine::Key key;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Seg& s = segments[i];
      // Every segment but the last of its key gets kSegmentFollows, so callers leave that flag
      // out. In the last key of FieldDdfSpec, the segment at position 3 gets it and the one at
      // position 5 keeps 258 as given.
      const bool more = i + 1 < segments.size();
      key.segments.push_back(
          {s.position, s.length,
           static_cast<std::uint16_t>(s.flags | (more ? engine::kSegmentFollows : 0)),
           s.type});
    }
    layout.keys.push_back(key);
  }
  return engine::CreateSpecBytes(layout);
}

// Record length 97 matches FileRecord: 2 bytes of id, 20 of name and 75 blanks.
std::string FileDdfSpec() {
  return Spec(97, 512, {{{1, 2, 256, 14}}, {{3, 20, 258, 0}}});
}

// Record length 32 matches FieldRecord: 2 + 2 + 20 + 1 + 2 + 2 + 1 + 2 bytes. The fourth key joins
// the file id and the name.
std::string FieldDdfSpec() {
  return Spec(32, 1024,
              {{{1, 2, 257, 14}},
               {{3, 2, 257, 14}},
               {{5, 20, 259, 0}},
               {{3, 2, 258, 14}, {5, 20, 258, 0}}});
}

std::string IndexDdfSpec() {
  return Spec(10, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}});
}

std::string Le16(std::uint16_t value) {
  // Low byte first, so 0x1234 becomes 34 12. The braces matter: with parentheses the two values
  // would be taken as a count and a fill character.
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(std::uint32_t value) {
  return Le16(static_cast<std::uint16_t>(value & 0xFFFF)) +
         Le16(static_cast<std::uint16_t>(value >> 16));
}

std::string Le64(std::uint64_t value) {
  return Le32(static_cast<std::uint32_t>(value & 0xFFFFFFFF)) +
         Le32(static_cast<std::uint32_t>(value >> 32));
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up positive; as negative values they would
  // index before the digit table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Padded(const std::string& text, std::size_t width) {
  // Longer text is cut to the width and shorter text filled with blanks, so the fields after it
  // keep their offsets.
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string FieldRecord(std::uint16_t id, std::uint16_t file, const std::string& name,
                        std::uint8_t type, std::uint16_t offset, std::uint16_t size) {
  return Le16(id) + Le16(file) + Padded(name, 20) +
         std::string(1, static_cast<char>(type)) + Le16(offset) + Le16(size) +
         std::string(1, '\0') + Le16(0);
}

std::string FileRecord(std::uint16_t id, const std::string& name) {
  return Le16(id) + Padded(name, 20) + Padded("", 75);
}

std::string IndexRecord(const IndexRecordValues& segment) {
  const IndexRecordBuffer record = PackIndexRecord(segment);
  return std::string(record.begin(), record.end());
}

namespace {

// All inserts run inside one transaction, which ends before the file is closed. The first call
// with a nonzero status fails the test and leaves the function.
void Fill(const std::string& path, const std::vector<std::string>& records) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, path), 0);
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  for (const std::string& r : records) ASSERT_EQ(Insert(block, r), 0);
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(CloseFile(block), 0);
}

}  // namespace

void SeedDictionary(const TempDir& dir) {
  ASSERT_EQ(CreateFile(dir.File("FILE.DDF"), FileDdfSpec()), 0);
  ASSERT_EQ(CreateFile(dir.File("FIELD.DDF"), FieldDdfSpec()), 0);
  ASSERT_EQ(CreateFile(dir.File("INDEX.DDF"), IndexDdfSpec()), 0);
  Fill(dir.File("FILE.DDF"),
       {FileRecord(1, "X$File"), FileRecord(2, "X$Field"), FileRecord(3, "X$Index")});
  std::vector<std::string> fields;
  // Fields per file: ids 1 to 3 belong to file 1, 4 to 11 to file 2 and 12 to 17 to file 3.
  const int perFile[] = {3, 8, 6};
  std::uint16_t id = 1;
  for (std::uint16_t file = 1; file <= 3; ++file) {
    for (int i = 0; i < perFile[file - 1]; ++i, ++id) {
      fields.push_back(FieldRecord(id, file, "F" + std::to_string(id)));
    }
  }
  Fill(dir.File("FIELD.DDF"), fields);
  std::vector<std::string> segments;
  for (std::uint16_t i = 1; i <= 9; ++i) {
    // The first value cycles 2, 3, 1, so each of the three occurs three times and the records are
    // not inserted in its order.
    segments.push_back(IndexRecord({static_cast<std::int16_t>(1 + i % 3), static_cast<std::int16_t>(i)}));
  }
  Fill(dir.File("INDEX.DDF"), segments);
}

// Adds one part per key, such as "; key 0: 17 ends 9": the number of distinct records met and the
// status that ended the walk. Bad statuses become part of the text instead of failing the test, so
// the results of two walks can be compared as strings.
std::string WalkEveryKey(PositionBlock& block) {
  std::string out;
  engine::Layout layout;
  engine::Engine::Process()->Describe(block, layout);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    std::set<std::string> seen;
    std::string key = engine::LowestRawKey(layout.keys[k]);
    std::int16_t op = kOpGetGreaterOrEqual;
    std::int16_t end = 0;
    for (;;) {
      const GetResult r = Get(op, block, static_cast<std::int16_t>(k), key);
      if (r.status != 0) {
        end = r.status;
        break;
      }
      // A record met twice ends the walk with -1, so a key order that loops cannot hang the test.
      // This relies on the records of a file differing from each other.
      if (!seen.insert(r.record).second) {
        end = -1;
        break;
      }
      key = r.key;
      op = kOpGetNext;
    }
    out += "; key " + std::to_string(k) + ": " + std::to_string(seen.size()) + " ends " +
           std::to_string(end);
  }
  return out;
}

// Adds one to the big-endian counter in bytes 24 to 27 of a SQLite file header, so a connection
// with cached pages sees the file as changed. The loop starts at the low byte, 27, and goes on
// only while a byte wraps to zero: 00 00 00 FF becomes 00 00 01 00. The string must hold at least
// 28 bytes.
void BumpChangeCounter(std::string& bytes) {
  for (std::size_t i = 28; i-- > 24;) {
    bytes[i] = static_cast<char>(bytes[i] + 1);
    if (bytes[i] != '\0') break;
  }
}

std::string OpenAndWalk(const std::string& path, std::int16_t mode) {
  PositionBlock block = FreshBlock();
  const std::int16_t opened = OpenFile(block, path, mode);
  std::string out = "open " + std::to_string(opened);
  // A failed open leaves nothing to walk or close, so the answer is the status alone, as in "open
  // 12".
  if (opened != 0) return out;
  out += WalkEveryKey(block);
  CloseFile(block);
  return out;
}

PositionBlock FreshBlock() {
  PositionBlock block;
  block.fill(' ');
  return block;
}

std::int16_t CreateFile(const std::string& path, const std::string& creation) {
  PositionBlock block = FreshBlock();
  std::string data = creation;
  // The length is 16 bits wide, so the creation bytes, like the records in Insert and Update, must
  // stay below 65536 bytes.
  auto length = static_cast<std::uint16_t>(data.size());
  std::string key = path + '\0';
  return CallRecordManager(kOpCreate, block, data.data(), length, key, 0);
}

std::int16_t OpenFile(PositionBlock& block, const std::string& path,
                      std::int16_t mode) {
  // The file name travels in the key buffer and ends with a zero byte.
  std::string key = path + '\0';
  char data[8] = {};
  std::uint16_t length = 0;
  return CallRecordManager(kOpOpen, block, data, length, key, mode);
}

std::int16_t CloseFile(PositionBlock& block) {
  std::string key(2, ' ');
  char data[8] = {};
  std::uint16_t length = 0;
  return CallRecordManager(kOpClose, block, data, length, key, 0);
}

std::int16_t Insert(PositionBlock& block, const std::string& record,
                    std::int16_t key) {
  std::string data = record;
  auto length = static_cast<std::uint16_t>(data.size());
  std::string keyBuffer(2, ' ');
  return CallRecordManager(kOpInsert, block, data.data(), length, keyBuffer, key);
}

std::int16_t Update(PositionBlock& block, const std::string& record) {
  std::string data = record;
  auto length = static_cast<std::uint16_t>(data.size());
  std::string keyBuffer(2, ' ');
  return CallRecordManager(kOpUpdate, block, data.data(), length, keyBuffer, 0);
}

std::int16_t Delete(PositionBlock& block) {
  std::string keyBuffer(2, ' ');
  char data[8] = {};
  std::uint16_t length = 0;
  return CallRecordManager(kOpDelete, block, data, length, keyBuffer, 0);
}

std::int16_t Transaction(std::int16_t operation) {
  // A transaction call names no file, so it gets a blank block of its own; the caller's open
  // blocks are not involved.
  PositionBlock block = FreshBlock();
  std::string keyBuffer(2, ' ');
  char data[8] = {};
  std::uint16_t length = 0;
  return CallRecordManager(operation, block, data, length, keyBuffer, 0);
}

GetResult Get(std::int16_t op, PositionBlock& block, std::int16_t keyNumber,
              std::string key, std::uint16_t bufferSize) {
  GetResult result;
  // The filler makes bytes that the call counts in its length but never wrote show up as 0x55 in
  // the record.
  std::vector<char> buffer(bufferSize, '\x55');
  result.length = bufferSize;
  result.status = CallRecordManager(op, block, buffer.data(), result.length, key,
                                    keyNumber);
  // The length now holds what the call returned, not the buffer size. On any other status the
  // record stays empty, while the key buffer is handed back either way.
  if (result.status == 0) result.record.assign(buffer.data(), result.length);
  result.key = key;
  return result;
}

// Returns the records in the order of one key, which must exist in the file. The open goes
// straight to the engine in read-only mode, and the reads then use the same block through the call
// layer.
std::vector<std::string> Walk(const std::string& path, int keyNumber) {
  std::vector<std::string> records;
  engine::Engine* e = engine::Engine::Process();
  PositionBlock block = FreshBlock();
  if (e->Open(block, path, engine::kReadOnlyMode) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return records;
  }
  engine::Layout layout;
  e->Describe(block, layout);
  std::string key = engine::LowestRawKey(layout.keys[static_cast<std::size_t>(keyNumber)]);
  std::int16_t op = kOpGetGreaterOrEqual;
  for (;;) {
    GetResult r = Get(op, block, static_cast<std::int16_t>(keyNumber), key);
    if (r.status != 0) {
      // Status 9 is the normal end of a walk. Any other fails the test, but the records read so
      // far are still returned.
      if (r.status != 9) ADD_FAILURE() << "walk of " << path << " ends with " << r.status;
      break;
    }
    records.push_back(r.record);
    key = r.key;
    op = kOpGetNext;
  }
  CloseFile(block);
  return records;
}

// Maps each name in the directory to its content or, for what is not a regular file, to a tag in
// angle brackets. Only regular files are opened, since reading a fifo could block.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat st;
    std::string what = "<other>";
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        what = ReadBytes(path);
      } else if (S_ISFIFO(st.st_mode)) {
        what = "<fifo>";
      } else if (S_ISDIR(st.st_mode)) {
        what = "<directory>";
      } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminator, so the text is cut to the length it returned.
        what = "<link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + ">";
      }
    }
    out[entry.path().filename().string()] = what;
  }
  return out;
}

long PeakKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB. It is the highest value since the process began and does not fall
  // when memory is freed.
  return usage.ru_maxrss;
}

// Runs the body in a forked child, so that its time can be limited and its peak memory measured
// apart from the test's. Only the returned string comes back: test failures or changed variables
// in the child stay there. A zero for seconds sets no limit.
BoundedRun RunBounded(const std::function<std::string()>& body, unsigned seconds) {
  BoundedRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no fork";
    return run;
  }
  // SIGALRM gets its default action, so a body that overruns is killed and counts as not finished.
  // The child leaves through _exit in every case, which keeps it from running the test program's
  // exit handlers or returning into the test.
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    std::string answer;
    try {
      answer = body();
    } catch (...) {
      ::_exit(3);
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = ::write(pipeFds[1], answer.data() + sent, answer.size() - sent);
      if (n <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  // The pipe is drained before the child is waited for; an answer larger than the pipe holds would
  // otherwise block the child in write and the parent in wait4. The end is only seen because the
  // parent closed its own write end.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, where getrusage would mix in other children.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakKiB = usage.ru_maxrss;
  return run;
}

namespace {

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

}  // namespace

// Builds the rollback journal SQLite would need to put the given pages of `before` back. Page
// numbers start at 1 and must lie within `before`, whose size in pages goes into the header as the
// size to restore.
std::string JournalFor(const std::string& before, const std::vector<std::uint32_t>& pages,
                       std::uint32_t pageSize) {
  constexpr std::uint32_t kSector = 512;
  constexpr std::uint32_t kChecksumStart = 0x2545F491;
  // No byte here is zero, so building the string from a literal keeps all eight.
  std::string journal = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  journal += Be32(static_cast<std::uint32_t>(pages.size()));
  journal += Be32(kChecksumStart);
  journal += Be32(static_cast<std::uint32_t>(before.size() / pageSize));
  journal += Be32(kSector);
  journal += Be32(pageSize);
  // The header fields take 28 bytes; the padding makes the first page entry start at the sector
  // boundary, byte 512.
  journal.resize(kSector, '\0');
  for (std::uint32_t page : pages) {
    // The size_t factor keeps the offset from wrapping at 32 bits. Page 3 of 4096 bytes starts at
    // byte 8192.
    const std::string bytes = before.substr((page - 1) * std::size_t{pageSize}, pageSize);
    std::uint32_t checksum = kChecksumStart;
    // The checksum adds every 200th byte counted back from the end, leaving out byte 0. For a
    // 512-byte page these are bytes 312 and 112.
    for (int i = static_cast<int>(pageSize) - 200; i > 0; i -= 200) {
      checksum += static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    journal += Be32(page) + bytes + Be32(checksum);
  }
  return journal;
}

namespace {

// The journal taken at the first write to one file, through SQLite's own
// system calls.
struct JournalCapture {
  // Device and inode identify the database file, because the hooks see a descriptor and no path.
  dev_t device = 0;
  ino_t inode = 0;
  std::string journalPath;
  std::string journal;
  bool taken = false;
  sqlite3_syscall_ptr pwrite = nullptr;
  sqlite3_syscall_ptr pwrite64 = nullptr;
};

// SQLite's system calls are plain function pointers without a context argument, so the hooks find
// their capture here. It must be set whenever they are installed.
JournalCapture* g_capture = nullptr;

// Called before the write is passed on, when the journal already holds the old pages and the
// database is still unchanged. Writes to the journal itself have another inode and are passed
// over, as are later writes to the database.
void TakeJournalAtFirstWrite(int fd) {
  struct stat st;
  if (g_capture->taken || ::fstat(fd, &st) != 0 || st.st_dev != g_capture->device ||
      st.st_ino != g_capture->inode) {
    return;
  }
  g_capture->taken = true;
  g_capture->journal = ReadBytes(g_capture->journalPath);
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t CapturingPwrite(int fd, const void* bytes, size_t size, off_t at) {
  TakeJournalAtFirstWrite(fd);
  return reinterpret_cast<Pwrite>(g_capture->pwrite)(fd, bytes, size, at);
}

ssize_t CapturingPwrite64(int fd, const void* bytes, size_t size, off_t at) {
  TakeJournalAtFirstWrite(fd);
  return reinterpret_cast<Pwrite>(g_capture->pwrite64)(fd, bytes, size, at);
}

}  // namespace

// Returns the journal as it stood just before `write` first changed the database file, or an empty
// string if that file was never written. The journal must be a file on disk at that moment.
std::string JournalOfCommit(const std::string& path, const std::function<void()>& write) {
  JournalCapture capture;
  struct stat st;
  // SQLite names the journal after the resolved path, so links are followed first. realpath
  // allocates the result, hence the free on both ways out.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr || ::stat(real, &st) != 0) {
    std::free(real);
    ADD_FAILURE() << "no file " << path;
    return {};
  }
  capture.device = st.st_dev;
  capture.inode = st.st_ino;
  capture.journalPath = std::string(real) + "-journal";
  std::free(real);
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  // Which of the two calls SQLite uses depends on how it was built, so both are saved and
  // replaced.
  capture.pwrite = vfs->xGetSystemCall(vfs, "pwrite");
  capture.pwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
  g_capture = &capture;
  vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&CapturingPwrite));
  vfs->xSetSystemCall(vfs, "pwrite64",
                      reinterpret_cast<sqlite3_syscall_ptr>(&CapturingPwrite64));
  write();
  // The hooks come out before g_capture is cleared, since they dereference it on every write.
  vfs->xSetSystemCall(vfs, "pwrite", capture.pwrite);
  vfs->xSetSystemCall(vfs, "pwrite64", capture.pwrite64);
  g_capture = nullptr;
  return capture.journal;
}

// Lists the pages of `before` that differ in `after`, numbered from 1 as JournalFor expects. With
// 4096-byte pages a change at byte 5000 gives page 2. Pages added past the end of `before` are not
// listed: they have no old content to restore.
std::vector<std::uint32_t> ChangedPages(const std::string& before, const std::string& after,
                                        std::uint32_t pageSize) {
  std::vector<std::uint32_t> pages;
  for (std::size_t at = 0; at + pageSize <= before.size(); at += pageSize) {
    if (before.compare(at, pageSize, after, at, pageSize) != 0) {
      pages.push_back(static_cast<std::uint32_t>(at / pageSize + 1));
    }
  }
  return pages;
}

int ExecDirect(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error instead of a new empty database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  // SQLite can hand out a handle even when the open failed, so it is closed in both cases; closing
  // null does nothing.
  sqlite3_close(db);
  return rc;
}

}  // namespace qw::testing

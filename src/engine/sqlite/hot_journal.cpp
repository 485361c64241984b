#include "engine/sqlite/hot_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qw::engine {
namespace {

// SQLite's lock bytes (its default pending byte).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9,
                                            0x20, 0xa1, 0x63, 0xd7};
constexpr std::size_t kJournalHeader = 28;
constexpr std::size_t kCounterAt = 24;
constexpr std::size_t kDbHeader = 100;
// The table whose one row's rowid is the stamp.
constexpr char kStampTable[] = "qw_file";

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool ReadAll(int fd, void* buffer, std::size_t size, off_t at) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, at);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A b-tree page read by bounds-checked steps: every reader answers false
// past the end.
class PageReader {
 public:
  PageReader(const unsigned char* page, std::size_t size) : page_(page), size_(size) {}

  bool U8(std::size_t at, unsigned& value) const {
    if (at >= size_) return false;
    value = page_[at];
    return true;
  }
  bool U16(std::size_t at, unsigned& value) const {
    unsigned hi = 0, lo = 0;
    if (!U8(at, hi) || !U8(at + 1, lo)) return false;
    value = (hi << 8) | lo;
    return true;
  }
  // SQLite's variable-length integer at `at`; `at` moves past it.
  bool Varint(std::size_t& at, std::uint64_t& value) const {
    value = 0;
    for (int i = 0; i < 9; ++i) {
      unsigned byte = 0;
      if (!U8(at++, byte)) return false;
      if (i == 8) {
        value = (value << 8) | byte;
        return true;
      }
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return true;
  }
  bool Bytes(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
  const unsigned char* At(std::size_t at) const { return page_ + at; }

  // The cells of a table leaf page whose header is at `header`: their
  // number, and the offset of cell `i` through Cell.
  bool LeafCells(std::size_t header, unsigned& cells) const {
    unsigned type = 0;
    return U8(header, type) && type == 0x0D && U16(header + 3, cells);
  }
  bool Cell(std::size_t header, unsigned i, std::size_t& at) const {
    unsigned offset = 0;
    if (!U16(header + 8 + 2 * std::size_t{i}, offset)) return false;
    at = offset;
    return at < size_;
  }

 private:
  const unsigned char* page_;
  std::size_t size_;
};

// The bytes that a record's column of serial type `type` takes.
std::uint64_t SerialBytes(std::uint64_t type) {
  static const std::uint64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (type < 12) return kFixed[type];
  return (type - 12) / 2;
}

// The root page of table `name` in the schema on page 1 (a leaf there, as
// in every record file); 0 when it is not found.
std::uint32_t TableRoot(const std::vector<unsigned char>& pageOne, const std::string& name) {
  const PageReader page(pageOne.data(), pageOne.size());
  unsigned cells = 0;
  if (!page.LeafCells(kDbHeader, cells)) return 0;
  for (unsigned i = 0; i < cells; ++i) {
    std::size_t at = 0;
    std::uint64_t payload = 0, rowid = 0, headerSize = 0;
    if (!page.Cell(kDbHeader, i, at) || !page.Varint(at, payload) ||
        !page.Varint(at, rowid)) {
      return 0;
    }
    const std::size_t record = at;
    if (!page.Varint(at, headerSize)) return 0;
    // type, name, tbl_name, rootpage
    std::uint64_t types[4];
    for (std::uint64_t& type : types) {
      if (at >= record + headerSize || !page.Varint(at, type)) return 0;
    }
    std::size_t column = record + static_cast<std::size_t>(headerSize);
    const std::size_t nameAt = column + static_cast<std::size_t>(SerialBytes(types[0]));
    const std::size_t rootAt = nameAt + static_cast<std::size_t>(SerialBytes(types[1]) +
                                                                 SerialBytes(types[2]));
    const bool named = types[1] >= 13 && types[1] % 2 == 1 &&
                       SerialBytes(types[1]) == name.size() && page.Bytes(nameAt, name.size()) &&
                       std::memcmp(page.At(nameAt), name.data(), name.size()) == 0;
    if (!named) continue;
    if (types[3] < 1 || types[3] > 4) return 0;  // an integer of 1 to 4 bytes
    const std::size_t bytes = static_cast<std::size_t>(SerialBytes(types[3]));
    if (!page.Bytes(rootAt, bytes)) return 0;
    std::uint32_t root = 0;
    for (std::size_t b = 0; b < bytes; ++b) root = (root << 8) | page.At(rootAt)[b];
    return root;
  }
  return 0;
}

// The rowid of the one row on a table leaf page (not page 1).
bool OnlyRowid(const unsigned char* bytes, std::size_t size, std::uint64_t& rowid) {
  const PageReader page(bytes, size);
  unsigned cells = 0;
  std::size_t at = 0;
  std::uint64_t payload = 0;
  return page.LeafCells(0, cells) && cells == 1 && page.Cell(0, 0, at) &&
         page.Varint(at, payload) && page.Varint(at, rowid);
}

// True when another process holds the reserved lock of the file on `fd`.
bool ReservedElsewhere(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_GETLK, &lock) != 0) return true;  // unknown: hands off
  return lock.l_type != F_UNLCK;
}

// The page-1 image against page 1 of the file.
bool ImageMatches(const std::vector<unsigned char>& image,
                  const std::vector<unsigned char>& page) {
  const std::size_t size = page.size();
  if (std::memcmp(image.data(), page.data(), kCounterAt) != 0) return false;
  if (std::memcmp(image.data() + 40, page.data() + 40, 92 - 40) != 0) return false;
  if (std::memcmp(image.data() + kDbHeader, page.data() + kDbHeader,
                  size - kDbHeader) != 0) {
    return false;
  }
  const std::uint32_t was = Be32(image.data() + kCounterAt);
  const std::uint32_t is = Be32(page.data() + kCounterAt);
  return is == was || is == was + 1;
}

JournalVerdict Judge(int fd, int journalFd, off_t journalSize) {
  unsigned char header[kDbHeader];
  if (!ReadAll(fd, header, sizeof header, 0)) return JournalVerdict::kForeign;
  std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || !PowerOfTwo(pageSize)) return JournalVerdict::kForeign;
  std::vector<unsigned char> page(pageSize);
  if (!ReadAll(fd, page.data(), pageSize, 0)) return JournalVerdict::kForeign;
  const std::uint32_t stampPage = TableRoot(page, kStampTable);

  // The headers and page records as SQLite plays them back: each header is
  // followed by its records, the next header at the next sector boundary.
  // A record of page 0, a short one or one whose checksum fails would end
  // the playback part-way: a writer that synced its journal leaves none.
  const off_t record = static_cast<off_t>(pageSize) + 8;
  std::vector<unsigned char> data(pageSize + 4);
  std::vector<unsigned char> image;
  std::vector<unsigned char> stampImage;
  std::uint32_t key = 0;  // the first header's random number
  off_t at = 0;
  for (bool first = true;; first = false) {
    unsigned char h[kJournalHeader];
    if (at + static_cast<off_t>(kJournalHeader) > journalSize ||
        !ReadAll(journalFd, h, sizeof h, at) ||
        std::memcmp(h, kJournalMagic, sizeof kJournalMagic) != 0) {
      if (first) return JournalVerdict::kForeign;
      break;
    }
    std::uint32_t records = Be32(h + 8);
    const std::uint32_t checksumStart = Be32(h + 12);
    if (first) key = checksumStart;
    const std::uint32_t sector = Be32(h + 20);
    if (Be32(h + 24) != pageSize) return JournalVerdict::kForeign;
    if (sector < 32 || sector > 65536 || !PowerOfTwo(sector)) {
      return JournalVerdict::kForeign;
    }
    at += sector;
    if (records == 0xFFFFFFFF) {
      records = static_cast<std::uint32_t>(std::max<off_t>(journalSize - at, 0) / record);
    }
    for (std::uint32_t i = 0; i < records; ++i, at += record) {
      unsigned char number[4];
      if (at + record > journalSize || !ReadAll(journalFd, number, 4, at) ||
          !ReadAll(journalFd, data.data(), pageSize + 4, at + 4)) {
        return JournalVerdict::kForeign;
      }
      const std::uint32_t pageNumber = Be32(number);
      std::uint32_t checksum = checksumStart;
      for (std::int64_t b = static_cast<std::int64_t>(pageSize) - 200; b > 0; b -= 200) {
        checksum += data[static_cast<std::size_t>(b)];
      }
      if (pageNumber == 0 || checksum != Be32(data.data() + pageSize)) {
        return JournalVerdict::kForeign;
      }
      if (pageNumber == 1 && image.empty()) image.assign(data.begin(), data.end() - 4);
      if (pageNumber == stampPage && stampPage >= 2 && stampImage.empty()) {
        stampImage.assign(data.begin(), data.end() - 4);
      }
    }
    at = (at + sector - 1) / sector * sector;
  }
  if (image.empty()) return JournalVerdict::kUntouched;
  if (!ImageMatches(image, page)) return JournalVerdict::kForeign;
  // A journal without the stamp's page is of a writer that sets none.
  if (stampImage.empty()) return JournalVerdict::kHot;
  std::uint64_t before = 0, now = 0;
  std::vector<unsigned char> stamped(pageSize);
  if (!OnlyRowid(stampImage.data(), pageSize, before) ||
      !ReadAll(fd, stamped.data(), pageSize, off_t{stampPage - 1} * pageSize) ||
      !OnlyRowid(stamped.data(), pageSize, now)) {
    return JournalVerdict::kForeign;
  }
  return now == before || now == key ? JournalVerdict::kHot : JournalVerdict::kForeign;
}

}  // namespace

bool RunningJournalKey(sqlite3* db, const std::string& schema, std::uint32_t& key) {
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db, schema.c_str(), SQLITE_FCNTL_JOURNAL_POINTER, &journal) !=
          SQLITE_OK ||
      journal == nullptr || journal->pMethods == nullptr) {
    return false;
  }
  unsigned char header[kJournalHeader];
  if (journal->pMethods->xRead(journal, header, sizeof header, 0) != SQLITE_OK) return false;
  key = Be32(header + 12);
  return true;
}

JournalVerdict JudgeJournal(int fd, const std::string& journal) {
  struct stat st;
  if (::stat(journal.c_str(), &st) != 0) return JournalVerdict::kNone;
  if (!S_ISREG(st.st_mode)) return JournalVerdict::kNotRegular;
  if (st.st_size == 0) return JournalVerdict::kNone;
  // A journal is never locked: opening and closing it drops no lock.
  const int journalFd =
      ::open(journal.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // One that cannot be read cannot be played back either.
  if (journalFd < 0) return JournalVerdict::kNone;
  JournalVerdict verdict = JournalVerdict::kNone;
  unsigned char first = 0;
  if (::fstat(journalFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    verdict = JournalVerdict::kNotRegular;
  } else if (::pread(journalFd, &first, 1, 0) == 1 && first != 0 &&
             !ReservedElsewhere(fd)) {
    verdict = Judge(fd, journalFd, st.st_size);
  }
  ::close(journalFd);
  return verdict;
}

AsideResult SetJournalAside(int fd, const std::string& journal) {
  // A read lock on the reserved byte (the descriptor is read-only) keeps
  // writers out just as well: SQLite's reserved lock is a write lock there.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    return errno == EAGAIN || errno == EACCES ? AsideResult::kNotHot : AsideResult::kFailed;
  }
  AsideResult result = AsideResult::kNotHot;
  if (JudgeJournal(fd, journal) == JournalVerdict::kUntouched) {
    result = ::rename(journal.c_str(), (journal + "-aside").c_str()) == 0
                 ? AsideResult::kDone
                 : AsideResult::kFailed;
  }
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lock);
  return result;
}

}  // namespace qw::engine

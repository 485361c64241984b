#include "dictionary/dictionary_check.h"

#include <cstdint>
#include <map>

#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"

namespace qw {
namespace {

constexpr std::int16_t kReadOnly = -2;

int Le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                   (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// Every record of the file in the order of key 0, or a fault.
bool ReadAll(const std::string& path, std::uint16_t recordLength, std::vector<std::string>& records,
             std::vector<std::string>& faults) {
  PositionBlock block;
  block.fill(' ');
  std::string key = path + '\0';
  std::string buffer(recordLength, '\0');
  std::uint16_t length = recordLength;
  std::int16_t status = CallRecordManager(kOpOpen, block, buffer.data(), length, key, kReadOnly);
  if (status != 0) {
    faults.push_back(path + ": cannot open: " + StatusText(status));
    return false;
  }
  key.assign(64, '\0');
  for (std::int16_t op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
    length = recordLength;
    status = CallRecordManager(op, block, buffer.data(), length, key, 0);
    if (status != 0) break;
    records.push_back(buffer.substr(0, length));
  }
  std::string closeKey;
  CallRecordManager(kOpClose, block, buffer.data(), length, closeKey, 0);
  if (status != 9) {
    faults.push_back(path + ": reading stopped: " + StatusText(status));
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> CheckDictionary(const std::string& directory) {
  std::vector<std::string> faults;
  std::vector<std::string> files, fields;
  const bool read = ReadAll(directory + "/FILE.DDF", 97, files, faults);
  if (!ReadAll(directory + "/FIELD.DDF", 32, fields, faults) || !read) return faults;

  for (std::size_t i = 0; i < files.size(); ++i) {
    const int id = Le16(files[i], 0);
    if (id != static_cast<int>(i + 1)) {
      faults.push_back("file ids: expected " + std::to_string(i + 1) + ", found " + std::to_string(id));
      break;
    }
  }
  const int fileCount = static_cast<int>(files.size());

  int previousFile = 0;
  int expectedOffset = 0;
  std::map<int, bool> seen;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    const int id = Le16(field, 0);
    const int file = Le16(field, 2);
    const int offset = Le16(field, 25);
    const int size = Le16(field, 27);
    const std::string where = "field " + std::to_string(id) + " (file " + std::to_string(file) + ")";
    if (id != static_cast<int>(i + 1)) {
      faults.push_back("field ids: expected " + std::to_string(i + 1) + ", found " + std::to_string(id));
      break;
    }
    if (file < 1 || file > fileCount) faults.push_back(where + ": no such file");
    if (file != previousFile) {
      if (file < previousFile || seen[file]) {
        faults.push_back(where + ": the fields of file " + std::to_string(file) +
                         " are not one block in file order");
      }
      seen[file] = true;
      previousFile = file;
      expectedOffset = 0;
    }
    if (offset != expectedOffset) {
      faults.push_back(where + ": offset " + std::to_string(offset) + ", expected " +
                       std::to_string(expectedOffset));
    }
    expectedOffset = offset + size;
  }
  return faults;
}

}  // namespace qw

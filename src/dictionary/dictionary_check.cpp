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

// A dictionary file opened read-only for the check.
struct CheckedFile {
  std::string path;
  std::uint16_t recordLength;
  PositionBlock block;
  bool open = false;
};

std::int16_t Call(std::int16_t op, CheckedFile& file, std::string& buffer, std::string& key,
                  std::int16_t keyNumber = 0) {
  std::uint16_t length = file.recordLength;
  const std::int16_t status = CallRecordManager(op, file.block, buffer.data(), length, key, keyNumber);
  buffer.resize(status == 0 && op != kOpOpen && op != kOpClose ? length : file.recordLength);
  return status;
}

// Every record of an open file in the order of key 0, or a fault.
bool ReadAll(CheckedFile& file, std::vector<std::string>& records, std::vector<std::string>& faults) {
  std::string buffer(file.recordLength, '\0');
  std::string key(64, '\0');
  std::int16_t status = 0;
  for (std::int16_t op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
    status = Call(op, file, buffer, key);
    if (status != 0) break;
    records.push_back(buffer);
  }
  if (status != 9) {
    faults.push_back(file.path + ": reading stopped: " + StatusText(status));
    return false;
  }
  return true;
}

// Reads both files in one transaction, so a writer's change is seen whole
// or not at all.
bool ReadDictionary(const std::string& directory, std::vector<std::string>& files,
                    std::vector<std::string>& fields, std::vector<std::string>& faults) {
  CheckedFile both[2] = {{directory + "/FILE.DDF", 97, {}}, {directory + "/FIELD.DDF", 32, {}}};
  std::string buffer, key;
  bool ok = true;
  for (CheckedFile& file : both) {
    file.block.fill(' ');
    key = file.path + '\0';
    buffer.assign(file.recordLength, '\0');
    const std::int16_t status = Call(kOpOpen, file, buffer, key, kReadOnly);
    file.open = status == 0;
    if (!file.open) {
      faults.push_back(file.path + ": cannot open: " + StatusText(status));
      ok = false;
    }
  }
  if (ok) {
    key = "  ";
    const std::int16_t begun = Call(kOpBeginTransaction, both[0], buffer, key);
    ok = ReadAll(both[0], files, faults) && ReadAll(both[1], fields, faults);
    if (begun == 0) Call(kOpEndTransaction, both[0], buffer, key);
  }
  for (CheckedFile& file : both) {
    if (file.open) Call(kOpClose, file, buffer, key);
  }
  return ok;
}

}  // namespace

std::vector<std::string> CheckDictionary(const std::string& directory) {
  std::vector<std::string> faults;
  std::vector<std::string> files, fields;
  if (!ReadDictionary(directory, files, fields, faults)) return faults;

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

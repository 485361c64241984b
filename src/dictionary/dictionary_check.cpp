/*
 * Reads the three dictionary files whole and tests the numbering that ties their records together.
 * ReadDictionary opens each file, checks its layout and walks it with WalkInKeyOrder into plain
 * record lists, closing the files before it returns. CheckDictionaryAndKeys then works on those
 * lists alone: a pass over the files, one over the fields, and two over the key segments, which
 * share a SegmentOwners built from the first two lists. Problems travel as lines of text appended
 * to a vector, and a bool tells whether reading may go on. The passes depend on the key-0 order of
 * the lists.
 */
#include "dictionary/dictionary_check.h"

#include <algorithm>
#include <cstdint>
#include <climits>
#include <map>
#include <set>

#include "dictionary/creation_layout.h"
#include "dictionary/key_shape.h"
#include "dictionary/record_manager.h"
#include "dictionary/records.h"
#include "dictionary/status_text.h"
#include "dictionary/statuses.h"

namespace qw {
namespace {

FileRecordValues FileValues(const std::string& record) {
  return UnpackFileRecord(RecordBuffer<kFileRecordLength>(record));
}

FieldRecordValues FieldValues(const std::string& record) {
  return UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(record));
}

IndexRecordValues SegmentValues(const std::string& record) {
  return UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(record));
}

// A dictionary file opened read-only for the check.
struct CheckedFile {
  std::string path;
  std::int16_t number;  // its DictionaryFile number
  PositionBlock block;
  std::string layout;   // as Stat gives it
  bool open = false;
};

// Opens the file and checks its layout. False, with the fault, when either
// fails.
bool OpenChecked(CheckedFile& file, std::vector<std::string>& faults) {
  file.block.fill(' ');
  std::string key = file.path + '\0';
  char none = 0;
  std::uint16_t length = 0;
  const std::int16_t status = CallRecordManager(kOpOpen, file.block, &none, length, key, kReadOnlyOpen);
  // Recorded before the layout check, so that a file which opens but is then refused still gets
  // closed by ReadDictionary.
  file.open = status == status::kOk;
  if (!file.open) {
    const std::string atFault = LastOpenFaultPath();
    const std::string finding = LastOpenFinding();
    faults.push_back(OpenFaultText(atFault.empty() ? file.path : atFault, status) +
                     (finding.empty() ? "" : " (" + finding + ")"));
    return false;
  }
  std::string stored(kWorkBufferLength, '\0');
  // Goes in as the room in the buffer and comes back as the bytes filled, to which the buffer is
  // then cut.
  length = kWorkBufferLength;
  // A failed Stat counts as an empty layout, which HasShapeOf refuses by its size, so both cases
  // end in the same fault line.
  if (CallRecordManager(kOpStat, file.block, stored.data(), length, key, 0) != 0) length = 0;
  stored.resize(length);
  if (!HasShapeOf(stored, file.number)) {
    faults.push_back(file.path + ": not laid out as " + kDictionaryFileNames[file.number] + " is created");
    return false;
  }
  file.layout = stored;
  return true;
}

// Every record of an open file in the order of key 0, or a fault.
bool ReadAll(const DictionaryPlace& place, CheckedFile& file, std::vector<std::string>& records,
             std::vector<std::string>& faults) {
  const WalkEnd end = WalkInKeyOrder(file.block, file.layout, place.MostBytesOf(file.path),
                                     [&](const std::string& record) { records.push_back(record); });
  if (end.status != status::kOk) {
    faults.push_back(WalkFaultText(file.path, end));
    return false;
  }
  return true;
}

}  // namespace

bool ReadDictionary(const DictionaryPlace& place, DictionaryRecords& records, std::vector<std::string>& faults) {
  CheckedFile all[3] = {{place.FileName("FILE.DDF"), 1, {}, {}},
                        {place.FileName("FIELD.DDF"), 2, {}, {}},
                        {place.FileName("INDEX.DDF"), 3, {}, {}}};
  std::string key = "  ";
  char none = 0;
  std::uint16_t length = 0;
  bool ok = true;
  // The call stands left of the &&, so the remaining files are still opened and their faults
  // reported after one has failed.
  for (CheckedFile& file : all) ok = OpenChecked(file, faults) && ok;
  if (ok) {
    const std::int16_t begun = CallRecordManager(kOpBeginTransaction, all[0].block, &none, length, key,
                                                kReadTransaction);
    // Here the && does stop at the first file that fails, leaving the later lists empty.
    ok = ReadAll(place, all[0], records.files, faults) && ReadAll(place, all[1], records.fields, faults) &&
         ReadAll(place, all[2], records.segments, faults);
    // Reached after a failed read too, and placed before the closing loop because the call needs
    // the block of a file that is still open.
    if (begun == 0) CallRecordManager(kOpEndTransaction, all[0].block, &none, length, key, 0);
  }
  for (CheckedFile& file : all) {
    if (file.open) CallRecordManager(kOpClose, file.block, &none, length, key, 0);
  }
  return ok;
}

namespace {

// The dictionary's file ids and each field's file, to tell a key segment
// that names a file not stored or a field of another file. With ids that
// do not run the first record of an id stands for it.
class SegmentOwners {
 public:
  SegmentOwners(const std::vector<std::string>& files, const std::vector<std::string>& fields) {
    for (const std::string& file : files) fileIds_.insert(FileValues(file).FileId);
    for (const std::string& record : fields) {
      const FieldRecordValues field = FieldValues(record);
      // The type of emplace matters: it leaves an existing entry alone, where an assignment would
      // let the last record of a repeated id win.
      fileOfField_.emplace(field.Id, field.File);
    }
  }

  // Why `segment` is stale; "" when it is not.
  std::string Stale(const IndexRecordValues& segment) const {
    const int file = segment.File;
    const int field = segment.Field;
    const auto owner = fileOfField_.find(field);
    // The missing file is tested first, so a segment whose file and field are both gone is
    // reported for its file. The owner may be dereferenced further down only because the missing
    // field has returned by then.
    if (!fileIds_.contains(file)) return "file " + std::to_string(file) + " does not exist";
    if (owner == fileOfField_.end()) return "field " + std::to_string(field) + " does not exist";
    if (owner->second != file) {
      return "field " + std::to_string(field) + " belongs to file " + std::to_string(owner->second) + ", not file " +
             std::to_string(file);
    }
    return {};
  }

 private:
  std::set<int> fileIds_;
  std::map<int, int> fileOfField_;
};

// Each stale key segment, in key-0 order.
std::vector<std::string> StaleSegments(const SegmentOwners& owners, const std::vector<std::string>& index) {
  std::vector<std::string> stale;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string why = owners.Stale(SegmentValues(index[i]));
    // The number is the place in the whole index, counted from 1, not among the stale segments, so
    // it matches the numbers MisshapenKeys gives.
    if (!why.empty()) stale.push_back("INDEX.DDF segment " + std::to_string(i + 1) + ": " + why);
  }
  return stale;
}

// Each segment, in key-0 order, of a definition's key whose shape U refuses,
// among the segments that are not stale.
std::vector<std::string> MisshapenKeys(const SegmentOwners& owners, const std::vector<std::string>& index) {
  // Two lists that run in step: entry i of one belongs to entry i of the other, so both must be
  // appended to together.
  struct Keys {
    std::vector<std::size_t> segments;  // their places in key-0 order
    std::vector<KeyNumberAndPart> keys;
  };
  std::map<int, Keys> byFile;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const IndexRecordValues segment = SegmentValues(index[i]);
    // A stale segment would otherwise count as a part of a key in a file it does not belong to,
    // and could make a sound key look misshapen.
    if (!owners.Stale(segment).empty()) continue;
    byFile[segment.File].segments.push_back(i);
    byFile[segment.File].keys.push_back({segment.Number, segment.Part});
  }
  // Each line is paired with its segment's place, because the loop below goes file by file and the
  // result is wanted in key-0 order.
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const auto& [file, keys] : byFile) {
    // The answer is read by position: faults[i] is the verdict on keys[i].
    const std::vector<KeyShapeFault> faults = KeyShapeFaults(keys.keys);
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const KeyNumberAndPart& key = keys.keys[i];
      const std::string where = "INDEX.DDF segment " + std::to_string(keys.segments[i] + 1) + ": file " +
                                std::to_string(file) + " key " + std::to_string(key.number) + " part " +
                                std::to_string(key.part);
      if (faults[i] == KeyShapeFault::kDuplicatePart) {
        // Looks for the earliest segment with the same number and part. The search needs no bound,
        // since it matches segment i itself at the latest. With equal pairs at places 4 and 6, the
        // line for segment 7 names segment 5.
        std::size_t first = 0;
        while (keys.keys[first].number != key.number || keys.keys[first].part != key.part) ++first;
        found.emplace_back(keys.segments[i], where + " already that of segment " +
                                                  std::to_string(keys.segments[first] + 1));
      } else if (faults[i] == KeyShapeFault::kPartsDoNotRun) {
        found.emplace_back(keys.segments[i], where + ": the key's parts do not run 0, 1, 2 ...");
      }
    }
  }
  // Sorts by place first, which undoes the grouping by file.
  std::sort(found.begin(), found.end());
  std::vector<std::string> lines;
  for (auto& [at, line] : found) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string OpenFaultText(const std::string& path, std::int16_t status) {
  if (status == status::kUnfinishedWrite) {
    return path + " has an unfinished write: start quillwork in its directory to recover it";
  }
  return path + ": cannot open: " + StatusText(status);
}

std::string WalkFaultText(const std::string& path, const WalkEnd& end) {
  // The count covers the records accepted before the stop, so after three good ones the fault lies
  // at record 4.
  const std::string record = path + ": record " + std::to_string(end.records + 1);
  if (end.status == kWalkOutOfOrder) return record + " is out of key order";
  // A writer was killed while the walk read.
  if (end.status == status::kUnfinishedWrite) return OpenFaultText(path, end.status);
  if (end.status == status::kIoError) {
    // What the engines answer for a record whose key columns hold other
    // values than the keys in its bytes (a table changed behind the
    // engine's back), as for a read that failed.
    return record + " cannot be read (a key column disagrees with the record, or the read failed): " +
           StatusText(end.status);
  }
  return path + ": reading stopped: " + StatusText(end.status);
}

// Starts at the lowest possible key and steps forward, checking each key against the one before it
// prior to handing the record on. A record that breaks the order is therefore not passed to
// `each`, though those before it already were; a caller must look at the returned status before
// relying on what it collected.
WalkEnd WalkInKeyOrder(PositionBlock& block, const std::string& layout, std::uintmax_t fileBytes,
                       const std::function<void(const std::string& record)>& each) {
  WalkEnd end;
  // The bytes are widened as unsigned, so that one of 128 or more does not turn negative: 2C 01
  // gives 300. A layout too short to hold the word gives 0.
  const int recordLength = layout.size() >= 2 ? (static_cast<std::uint8_t>(layout[0]) |
                                                 (static_cast<std::uint8_t>(layout[1]) << 8))
                                              : 0;
  // A record length of 0 is turned away here, which also keeps it from being the divisor below.
  const std::optional<KeyShape> shape = recordLength == 0 ? std::nullopt : ReadKeyShape(layout, 0);
  if (!shape) {
    end.status = kWalkOutOfOrder;
    return end;
  }
  const KeyShape& key = *shape;
  // The upper bound on the records: a file of 4096 bytes with records of 128 can hold at most 32,
  // so a 33rd stops the walk.
  const std::uintmax_t most = fileBytes / static_cast<std::uintmax_t>(recordLength);
  std::string buffer(static_cast<std::size_t>(recordLength), '\0');
  std::string keyBuffer = LowestRawKey(key);
  std::string previous;
  for (Operation op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
    // Set anew for every read, because the call may have changed it to the length of the record it
    // returned.
    std::uint16_t length = static_cast<std::uint16_t>(recordLength);
    const std::int16_t status = CallRecordManager(op, block, buffer.data(), length, keyBuffer, 0);
    if (status == status::kEndOfFile) break;
    if (status != status::kOk) {
      end.status = status;
      return end;
    }
    // Only the key's own bytes are compared; the buffer may be longer.
    const std::string current = keyBuffer.substr(0, RawKeyLength(key));
    // The first record has no predecessor, so it counts as being in order.
    const int order = end.records == 0 ? -1 : CompareRawKeys(key, previous, current);
    // In a key with duplicates, equal neighbours pass the order test, so a chain that circles
    // among equal keys is caught by the count alone.
    if (order > 0 || (order == 0 && !key.duplicates) || end.records >= most) {
      end.status = kWalkOutOfOrder;
      return end;
    }
    previous = current;
    ++end.records;
    each(buffer.substr(0, length));
  }
  return end;
}

std::vector<std::string> CheckDictionary(const DictionaryPlace& place) {
  return CheckDictionaryAndKeys(place).faults;
}

// The file and field passes add to the faults, while the segment findings go to lists of their
// own. CheckDictionary returns just the faults, so a stale or misshapen key does not make it
// report a problem.
CheckFindings CheckDictionaryAndKeys(const DictionaryPlace& place) {
  CheckFindings findings;
  std::vector<std::string>& faults = findings.faults;
  DictionaryRecords records;
  // Nothing is checked on partly read lists, where each record not reached would look like a gap
  // or a missing owner.
  if (!ReadDictionary(place, records, faults)) return findings;
  const std::vector<std::string>& files = records.files;
  const std::vector<std::string>& fields = records.fields;

  for (std::size_t i = 0; i < files.size(); ++i) {
    const int id = FileValues(files[i]).FileId;
    if (id != static_cast<int>(i + 1)) {
      faults.push_back("file ids: expected " + std::to_string(i + 1) + ", found " + std::to_string(id));
      // One gap shifts the ids after it as well, so only the first is reported: ids 1, 2, 4 give
      // "expected 3, found 4".
      break;
    }
  }
  const int fileCount = static_cast<int>(files.size());

  // No stored definition has id 0 when the ids run from 1, so the first field of a valid file
  // opens a block.
  int previousFile = 0;
  int expectedOffset = 0;
  std::map<int, bool> seen;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldRecordValues field = FieldValues(fields[i]);
    const int id = field.Id;
    const int file = field.File;
    const int offset = field.Offset;
    const int size = field.Size;
    const std::string where = "field " + std::to_string(id) + " (file " + std::to_string(file) + ")";
    if (id != static_cast<int>(i + 1)) {
      faults.push_back("field ids: expected " + std::to_string(i + 1) + ", found " + std::to_string(id));
      break;
    }
    if (file < 1 || file > fileCount) faults.push_back(where + ": no such file");
    if (file != previousFile) {
      // Both tests are needed. With fields in files 1, 3, 2, 3 the step to 2 goes backwards, but
      // the return to 3 goes forwards and is caught only because 3 was seen before.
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
    // Continues from the stored offset, not from a sum of the sizes, so one shift is reported
    // once: sizes 2, 4, 2 at offsets 0, 5, 9 give a fault for the second field and none for the
    // third.
    expectedOffset = offset + size;
  }
  // A dictionary starts with the definitions of its own three files; the
  // editor may remove any of them, but three empty files are a creation or
  // a load stopped before its records, not a dictionary.
  if (files.empty()) {
    faults.push_back(place.FileName("FILE.DDF") +
                     " holds no definition, not even the dictionary's own (X$File, X$Field, X$Index)");
  }
  // Built once and used by both segment passes, so that they agree on which segments are stale.
  // They run even when the numbering above has faults.
  const SegmentOwners owners(files, fields);
  findings.staleSegments = StaleSegments(owners, records.segments);
  findings.misshapenKeys = MisshapenKeys(owners, records.segments);
  return findings;
}

}  // namespace qw

#include "dictionary/dictionary_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dictionary/creation_layout.h"
#include "dictionary/dictionary_check.h"
#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"
#include "dictionary/statuses.h"
#include "engine/errno_status.h"
#include "platform/work_directory.h"

namespace qw {
namespace {

// The prefix of the hidden directory a first load into files builds the
// three files in before they take their names.
constexpr char kWorkPrefix[] = ".quillwork-load-";

// The order the files of a first load take their names in: FILE.DDF last,
// so that a dictionary whose FILE.DDF is there is whole.
constexpr std::size_t kNamingOrder[] = {1, 2, 0};

struct TargetFile {
  std::string path;     // its name in the place, for messages and to take
  std::string at;       // the name it is opened and created by
  std::int16_t number;  // its DictionaryFile number
  PositionBlock block{};
  bool open = false;
  bool created = false;
};

class DictionaryWriter {
 public:
  DictionaryWriter(const DictionaryPlace& place, bool (*stop)())
      : stop_(stop), directory_(place.FilesDirectory()), createInTransaction_(place.CreatesInTransaction()),
        place_(place.Label()) {
    for (std::int16_t n = 1; n <= 3; ++n) {
      const std::string path = place.FileName(kDictionaryFileNames[n]);
      files_.push_back({path, path, n});
    }
  }

  // A first load is all or nothing also when the process is killed: into
  // files, the three are built in a work directory and take their names
  // once committed, FILE.DDF last; on a server, the tables are created in
  // the records' transaction.
  DictionaryWriteEnd Write(const DictionaryRecords& records, bool replace) {
    if (directory_ != nullptr) ClearLeftLoads();
    if (Prepare(replace) && (!create_ || createInTransaction_ || CreateAll()) && Fill(records) && TakeNames()) {
      CloseAll();
      work_.Remove();
      end_.created = create_;
      return end_;
    }
    Undo();
    return end_;
  }

 private:
  std::int16_t Call(Operation op, TargetFile& file, char* data, std::uint16_t& length, std::int8_t keyNumber = 0) {
    std::string key = op == kOpOpen || op == kOpCreate ? file.at + '\0' : "  ";
    return CallRecordManager(op, file.block, data, length, key, keyNumber);
  }
  std::int16_t Call(Operation op, TargetFile& file) {
    char none = 0;
    std::uint16_t length = 0;
    return Call(op, file, &none, length);
  }

  void Fault(const std::string& text) { end_.faults.push_back(text); }

  // Opens every file that is there (exclusively when it is to be replaced)
  // or creates all three; false, with the faults, when the place is not
  // one to write into.
  bool Prepare(bool replace) {
    std::vector<std::string> there, missing;
    for (TargetFile& file : files_) {
      file.block.fill(' ');
      char none = 0;
      std::uint16_t length = 0;
      const std::int16_t opened = Call(kOpOpen, file, &none, length, replace ? kExclusiveOpen : kReadOnlyOpen);
      file.open = opened == status::kOk;
      const std::string atFault = opened == status::kOk ? std::string() : LastOpenFaultPath();
      // Something other than the file or its journal (a server's catalog)
      // is at fault: what is there is no dictionary.
      const bool elsewhere = !atFault.empty() && atFault != file.at && atFault != file.at + "-journal";
      if (opened == status::kFileNotFound) {
        missing.push_back(kDictionaryFileNames[file.number]);
      } else if (opened != status::kOk && (replace || elsewhere)) {
        const std::string finding = LastOpenFinding();
        const std::string fault =
            (elsewhere ? place_ + " holds " + atFault + " but no dictionary opens with it: " + StatusText(opened)
                       : OpenFaultText(atFault.empty() ? file.path : atFault, opened)) +
            (finding.empty() ? "" : " (" + finding + ")");
        if (std::find(end_.faults.begin(), end_.faults.end(), fault) == end_.faults.end()) Fault(fault);
      } else {
        // Whatever answers is something there, record file or not.
        there.push_back(kDictionaryFileNames[file.number]);
      }
    }
    if (!end_.faults.empty()) return false;
    if (missing.size() == files_.size()) {
      create_ = true;
      return true;
    }
    if (!missing.empty()) {
      Fault(place_ + " holds " + Joined(there) + " but not " + Joined(missing) +
            ": a dictionary is loaded into all three files or none");
      return false;
    }
    if (!replace) {
      Fault(place_ + " holds a dictionary already: --replace replaces it");
      return false;
    }
    for (TargetFile& file : files_) {
      std::string layout(kWorkBufferLength, '\0');
      std::uint16_t length = kWorkBufferLength;
      if (Call(kOpStat, file, layout.data(), length) != status::kOk) length = 0;
      layout.resize(length);
      if (!HasShapeOf(layout, file.number)) {
        Fault(file.path + ": not laid out as " + kDictionaryFileNames[file.number] + " is created");
      }
    }
    return end_.faults.empty();
  }

  static std::string Joined(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
      joined += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return joined;
  }

  // The work directories of first loads killed before they were done. One
  // killed before its FILE.DDF took its name loaded nothing: the names its
  // other files took are taken away again. One killed after it loaded the
  // dictionary whole. Either way the directory goes; a live load's is left
  // alone.
  void ClearLeftLoads() {
    for (const std::string& left : WorkDirectoriesIn(*directory_, kWorkPrefix)) {
      WorkDirectory work;
      if (!work.TakeOver(left)) continue;
      if (!NameTaken(files_[0].path)) {
        for (const TargetFile& other : files_) {
          for (const char* suffix : {"", "-journal"}) {
            const std::string staged = left + "/" + kDictionaryFileNames[other.number] + suffix;
            if (SameFile(staged, other.path + suffix)) RemoveName(other.path + suffix);
          }
        }
      }
      work.Remove();
    }
    SyncDirectory(*directory_);
  }

  // Creates the three files and opens them exclusively: into files in a
  // work directory of the place, on a server inside the transaction.
  bool CreateAll() {
    if (!createInTransaction_) {
      for (const TargetFile& file : files_) {
        if (NameTaken(file.path)) {
          Fault(file.path + ": cannot create: " + StatusText(status::kCreateIoError));
          return false;
        }
      }
      if (!work_.Make(*directory_, kWorkPrefix)) {
        const std::int16_t made = engine::FromErrno(errno, engine::FileCall::kCreate);
        Fault(files_[0].path + ": cannot create: " + StatusText(made));
        return false;
      }
      for (TargetFile& file : files_) file.at = work_.path() + "/" + kDictionaryFileNames[file.number];
    }
    for (TargetFile& file : files_) {
      std::string layout = CreateSpec(file.number);
      auto length = static_cast<std::uint16_t>(layout.size());
      const std::int16_t made = Call(kOpCreate, file, layout.data(), length);
      if (made != status::kOk) {
        Fault(file.path + ": cannot create: " + StatusText(made));
        return false;
      }
      file.created = true;
      file.block.fill(' ');
      char none = 0;
      length = 0;
      const std::int16_t opened = Call(kOpOpen, file, &none, length, kExclusiveOpen);
      file.open = opened == status::kOk;
      if (!file.open) {
        Fault(OpenFaultText(file.path, opened));
        return false;
      }
    }
    return true;
  }

  // Gives the committed files of a first load into files their names in
  // the place, each after its (empty) journal, FILE.DDF last, while they
  // are still open exclusively. A name taken meanwhile undoes the names
  // already taken.
  bool TakeNames() {
    if (!create_ || createInTransaction_) return true;
    std::vector<std::pair<std::string, std::string>> named;  // work name, name in the place
    for (const std::size_t n : kNamingOrder) {
      const TargetFile& file = files_[n];
      for (const char* suffix : {"-journal", ""}) {
        const std::string from = file.at + suffix, to = file.path + suffix;
        if (*suffix != '\0' && !NameTaken(from)) continue;
        const int error = LinkNew(from, to);
        if (error != 0) {
          Fault(to + ": cannot create: " +
                (error == EEXIST ? StatusText(status::kCreateIoError) : std::string(std::strerror(error))));
          for (const auto& [work, place] : named) {
            if (SameFile(work, place)) RemoveName(place);
          }
          return false;
        }
        named.emplace_back(from, to);
      }
    }
    SyncDirectory(*directory_);
    return true;
  }

  bool Stopped() {
    if (stop_ == nullptr || !stop_()) return false;
    Fault("interrupted: nothing written");
    return true;
  }

  // Removes every record of `file`: key 0 walked forward, then each record
  // deleted as read, in one batch.
  bool Empty(TargetFile& file) {
    std::string keyBuffer = LowestRawKey(ReadKeyShape(CreateSpec(file.number), 0).value());
    std::string record(kRecordLengths[file.number], '\0');
    std::vector<BatchRequest> deletes;
    for (Operation op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
      if (Stopped()) return false;
      auto length = static_cast<std::uint16_t>(record.size());
      const std::int16_t found = CallRecordManager(op, file.block, record.data(), length, keyBuffer, 0);
      if (found == status::kEndOfFile) break;
      if (found != status::kOk) {
        Fault(file.path + ": its records cannot be removed: " + StatusText(found));
        return false;
      }
      deletes.push_back({BatchWrite::kDelete, &file.block, {}, 0, keyBuffer, record});
    }
    const std::size_t failed = Batch(deletes);
    if (failed == deletes.size()) return true;
    Fault(file.path + ": its records cannot be removed: " + StatusText(deletes[failed].status));
    return false;
  }

  // Inserts `records` in batches of a few thousand, asking before each
  // record whether to stop.
  bool Insert(TargetFile& file, const std::vector<std::string>& records) {
    constexpr std::size_t kBatch = 4096;
    std::vector<BatchRequest> inserts;
    for (std::size_t from = 0; from < records.size(); from += kBatch) {
      inserts.clear();
      for (std::size_t i = from; i < records.size() && i < from + kBatch; ++i) {
        if (Stopped()) return false;
        inserts.push_back({BatchWrite::kInsert, &file.block, records[i], 0, {}, {}});
      }
      const std::size_t failed = Batch(inserts);
      if (failed != inserts.size()) {
        Fault(file.path + ": record " + std::to_string(from + failed + 1) + " cannot be stored: " +
              StatusText(inserts[failed].status));
        return false;
      }
    }
    return true;
  }

  // Runs `requests` as one batch: the index of the one that failed, or
  // their number when all ran.
  static std::size_t Batch(std::vector<BatchRequest>& requests) {
    const std::int16_t answered = CallRecordManagerBatch(requests);
    if (answered == status::kOk) return requests.size();
    std::size_t failed = 0;
    while (failed + 1 < requests.size() && requests[failed].status == status::kOk) ++failed;
    // A batch the record manager did not start has no request of its own at fault.
    if (requests[failed].status == status::kNotRun) requests[failed].status = answered;
    return failed;
  }

  bool Fill(const DictionaryRecords& records) {
    char none = 0;
    std::uint16_t length = 0;
    const std::int16_t begun = Call(kOpBeginTransaction, files_[0], &none, length,
                                    create_ && createInTransaction_ ? kCreateTransaction : kWriteTransaction);
    if (begun != status::kOk) {
      Fault("the transaction cannot begin: " + StatusText(begun));
      return false;
    }
    inTransaction_ = true;
    if (create_ && createInTransaction_ && !CreateAll()) return false;
    const std::vector<std::string>* of[] = {&records.files, &records.fields, &records.segments};
    for (std::size_t n = 0; n < files_.size(); ++n) {
      if ((!files_[n].created && !Empty(files_[n])) || !Insert(files_[n], *of[n])) return false;
    }
    if (Stopped()) return false;
    const std::int16_t ended = Call(kOpEndTransaction, files_[0]);
    if (ended != status::kOk) {
      Fault("the transaction cannot be committed: " + StatusText(ended));
      return false;
    }
    inTransaction_ = false;
    return true;
  }

  void CloseAll() {
    for (TargetFile& file : files_) {
      if (file.open) Call(kOpClose, file);
      file.open = false;
    }
  }

  // Leaves the place as it was: nothing of the transaction, none of the
  // files created for it.
  void Undo() {
    if (inTransaction_) Call(kOpAbortTransaction, files_[0]);
    CloseAll();
    // Files created in the transaction went with its abort.
    work_.Remove();
  }

  bool (*stop_)();
  const std::string* directory_;   // of the files, where they are files here
  bool createInTransaction_;
  std::string place_;
  WorkDirectory work_;  // of a first load into files
  bool create_ = false;  // the three files are to be made
  std::vector<TargetFile> files_;
  bool inTransaction_ = false;
  DictionaryWriteEnd end_;
};

}  // namespace

DictionaryWriteEnd WriteDictionary(const DictionaryPlace& place, const DictionaryRecords& records, bool replace,
                                   bool (*stop)()) {
  return DictionaryWriter(place, stop).Write(records, replace);
}

}  // namespace qw

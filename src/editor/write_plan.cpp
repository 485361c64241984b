// The plans of the editor's writes: the renumbering worked out on the
// records read, kept in key-0 order while the plan deletes and inserts.
#include "editor/write_plan.h"

#include <map>

namespace qw {

namespace {

std::int16_t IdOf(const std::string& record) { return GetLe16(record.data()); }

// Records in key-0 order as the plan goes: equal ids in the order they were
// inserted (a multimap inserts after the equal keys it has).
class KeyZero {
 public:
  KeyZero(const std::vector<std::string>& records, WritePlan& plan, std::int16_t file)
      : plan_(plan), file_(file) {
    for (const std::string& r : records) records_.emplace(IdOf(r), r);
  }
  using Found = std::multimap<std::int16_t, std::string>::iterator;
  // The first record of id `id` (a Get Equal), or none.
  bool Equal(std::int16_t id, Found& found) {
    found = records_.lower_bound(id);
    return found != records_.end() && found->first == id;
  }
  // The first record of an id above `id` (a Get Greater), or none.
  bool Greater(std::int16_t id, Found& found) {
    found = records_.upper_bound(id);
    return found != records_.end();
  }
  // Deletes `found`; its record comes back.
  std::string Take(Found found) {
    std::string record = found->second;
    plan_.writes.push_back({file_, BatchWrite::kDelete, {}, found->first, record});
    records_.erase(found);
    return record;
  }
  void Put(const std::string& record) {
    plan_.writes.push_back({file_, BatchWrite::kInsert, record, 0, {}});
    records_.emplace(IdOf(record), record);
  }

 private:
  std::multimap<std::int16_t, std::string> records_;
  WritePlan& plan_;
  std::int16_t file_;
};

std::string FieldBytes(const FieldRecordValues& values) {
  const FieldRecordBuffer buffer = PackFieldRecord(values);
  return {buffer.begin(), buffer.end()};
}

FieldRecordValues FieldValues(const std::string& record) {
  return UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(record));
}

// Deletes the records of ids `first` to `last` that belong to `fileId`.
void DeleteFieldBlock(KeyZero& fields, std::int16_t fileId, std::int16_t first, std::int16_t last) {
  for (std::int32_t id = first; id <= last && first > 0; ++id) {
    KeyZero::Found found;
    if (fields.Equal(static_cast<std::int16_t>(id), found) && FieldValues(found->second).File == fileId) {
      fields.Take(found);
    }
  }
}

// Moves every record after the id `from` onto the next free id from `from`
// on, letting `change` alter it; false when the walk would go past the
// 16-bit ids.
template <typename Change>
bool CloseGap(KeyZero& records, std::int16_t from, Change change) {
  for (std::int16_t j = from;; ++j) {
    KeyZero::Found found;
    if (!records.Greater(j, found)) return true;
    if (j == INT16_MAX) return false;
    records.Put(change(records.Take(found), j));
  }
}

}  // namespace

WritePlan PlanUpdate(const UpdateReads& reads) {
  WritePlan plan;
  if (reads.fileAsRead.empty()) {
    plan.writes.push_back({kFileDdf, BatchWrite::kInsert, reads.fileRecord, 0, {}});
  } else {
    plan.writes.push_back({kFileDdf, BatchWrite::kUpdate, reads.fileRecord, reads.fileId, reads.fileAsRead});
  }
  KeyZero fields(reads.fields, plan, kFieldDdf);
  std::int16_t first = reads.firstFieldId;
  std::int16_t last = reads.lastFieldId;
  const std::int16_t max = reads.maxFieldId;
  const auto lines = static_cast<int>(reads.lines.size());
  bool move = true;
  if (first == 0 && reads.nextFieldId != 0) {
    // A stored definition without fields: its block goes before the fields
    // of the definitions after it.
    first = reads.nextFieldId;
    last = static_cast<std::int16_t>(first - 1);
  } else if (first == 0) {
    first = static_cast<std::int16_t>(max + 1);
    move = false;
  }
  if (move) {
    DeleteFieldBlock(fields, reads.fileId, first, last);
    const int shift = (last - first + 1) - lines;
    if (last < max && shift != 0) {
      // The later ids, upwards when the block shrinks and downwards when it
      // grows, so that no record is written onto an id not yet moved.
      const int low = last + 1;
      const int count = max - low + 1;
      for (int n = 0; n < count; ++n) {
        const auto id = static_cast<std::int16_t>(shift > 0 ? low + n : max - n);
        KeyZero::Found found;
        if (!fields.Equal(id, found)) continue;
        FieldRecordValues values = FieldValues(fields.Take(found));
        values.Id = static_cast<std::int16_t>(values.Id - shift);
        fields.Put(FieldBytes(values));
      }
    }
  }
  plan.firstFieldId = first;
  std::int16_t offset = 0;
  for (int i = 0; i < lines; ++i) {
    const FieldLine& line = reads.lines[static_cast<std::size_t>(i)];
    fields.Put(FieldBytes({static_cast<std::int16_t>(first + i), reads.fileId, line.Name, line.DataType, offset,
                           line.Size, line.Decimals, 0}));
    offset = static_cast<std::int16_t>(offset + line.Size);
  }
  return plan;
}

WritePlan PlanRemoval(const RemovalReads& reads) {
  WritePlan plan;
  KeyZero fields(reads.fields, plan, kFieldDdf);
  if (reads.firstFieldId != 0) {
    DeleteFieldBlock(fields, reads.fileId, reads.firstFieldId, reads.lastFieldId);
    // Close the gap: every later field moves down, and its file number
    // follows the renumbering of the files below.
    plan.corrupt = !CloseGap(fields, reads.firstFieldId, [](const std::string& record, std::int16_t j) {
      FieldRecordValues values = FieldValues(record);
      values.Id = j;
      --values.File;
      return FieldBytes(values);
    });
  } else {
    // No fields of its own: the later definitions' fields keep their ids
    // and only follow the renumbering of the files.
    for (std::int16_t id : reads.laterFieldIds) {
      KeyZero::Found found;
      if (!fields.Equal(id, found)) continue;
      FieldRecordValues values = FieldValues(fields.Take(found));
      --values.File;
      fields.Put(FieldBytes(values));
    }
  }
  KeyZero files(reads.files, plan, kFileDdf);
  KeyZero::Found found;
  if (files.Equal(reads.fileId, found)) files.Take(found);
  const bool filesClosed = CloseGap(files, reads.fileId, [](std::string record, std::int16_t j) {
    PutLe16(record.data(), j);
    return record;
  });
  plan.corrupt = plan.corrupt || !filesClosed;
  if (plan.corrupt) plan.writes.clear();
  return plan;
}

}  // namespace qw

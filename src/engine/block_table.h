// What both engines keep for the caller's position blocks: where each one
// stands, and the table of opens by slot that the stamp Open writes into a
// block points to (see position_stamp.h). Internal to the engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/position_stamp.h"
#include "engine/record_engine.h"

namespace qw::engine {

// Where a position block stands.
struct Position {
  int key = -1;          // key of the Get or Insert that set it; -1 none
  bool current = false;  // a record is current (read, not deleted since)
  std::int64_t id = 0;   // the row of the current record
  std::string value;     // the position key's encoded value
  std::string record;    // the current record as this block read it
};

// One open through a position block. `File` is the engine's open file,
// shared by every block that opened it, which counts them in its `blocks`
// and has their file's `layout`.
template <class File>
struct OpenBlock {
  std::uint64_t generation = 0;
  File* file = nullptr;
  std::int8_t mode = kNormalMode;
  Position position;
};

// An engine's opens, by slot.
template <class File>
class BlockTable {
 public:
  using Open = OpenBlock<File>;

  // The open that `block` is stamped with; nullptr when the block holds no
  // open of this table (never opened, closed, or another engine's).
  Open* Lookup(const Block& block) const {
    std::uint32_t slot = 0;
    return Find(block, slot);
  }

  // RecordEngine::Describe: the layout of the file open in `block`.
  Status Describe(const Block& block, Layout& layout) const {
    const Open* open = Lookup(block);
    if (open == nullptr) return status::kNotOpen;
    layout = open->file->layout;
    return status::kOk;
  }

  // The generation that the next open gets; no open has had it before.
  std::uint64_t nextGeneration() const { return nextGeneration_; }

  // Puts a new open of `file` in `mode` in the first free slot and stamps
  // `block` with it.
  void Add(Block& block, File& file, std::int8_t mode) {
    std::uint32_t slot = 0;
    while (slot < opens_.size() && opens_[slot] != nullptr) ++slot;
    if (slot == opens_.size()) opens_.emplace_back();
    auto open = std::make_unique<Open>();
    open->generation = nextGeneration_++;
    open->file = &file;
    open->mode = mode;
    WriteStamp(block, slot, open->generation, nonce_);
    opens_[slot] = std::move(open);
    ++file.blocks;
  }

  // The bookkeeping of a Close: kNotOpen `block` is not open;
  // kOpenCloseInTransaction inside a transaction; else kOk, the open forgotten
  // and the stamp blanked, and `last` the file when no other block has it open
  // any more (else nullptr).
  Status Close(Block& block, bool inTransaction, File*& last) {
    last = nullptr;
    std::uint32_t slot = 0;
    const Open* open = Find(block, slot);
    if (open == nullptr) return status::kNotOpen;
    if (inTransaction) return status::kOpenCloseInTransaction;
    File* file = open->file;
    opens_[slot].reset();
    ClearStamp(block);
    if (--file->blocks == 0) last = file;
    return status::kOk;
  }

 private:
  Open* Find(const Block& block, std::uint32_t& slot) const {
    std::uint64_t generation = 0;
    if (!ReadStamp(block, nonce_, slot, generation) || slot >= opens_.size() ||
        opens_[slot] == nullptr || opens_[slot]->generation != generation) {
      return nullptr;
    }
    return opens_[slot].get();
  }

  std::uint64_t nonce_ = RandomNonce();
  std::uint64_t nextGeneration_ = 1;
  std::vector<std::unique_ptr<Open>> opens_;  // by slot; null = free
};

}  // namespace qw::engine

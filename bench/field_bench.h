// What the two engine benches share: records with the keys of FIELD.DDF,
// the operations each side of a comparison offers, and the steps timed on
// them.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/layout.h"

namespace bench {

namespace engine = qw::engine;

constexpr int kFieldsPerFile = 20;

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Says what failed, after the program's name, and ends the program.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline std::string Le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Record n: id n (16 bits, so ids repeat past 65535: key 0 allows that),
// file n / 20, a name unique within its file.
inline std::string Record(unsigned id, unsigned file, unsigned n) {
  std::string name = "FIELD" + std::to_string(n);
  name.resize(20, ' ');
  return Le16(id) + Le16(file) + name + std::string(1, '\0') + Le16(0) + Le16(2) +
         std::string(1, '\0') + Le16(0);
}

inline engine::Layout FieldLayout() {
  engine::Layout layout;
  layout.recordLength = 32;
  layout.pageSize = 1024;
  layout.keys = {{{{1, 2, 257, 14}}},
                 {{{3, 2, 257, 14}}},
                 {{{5, 20, 259, 0}}},
                 {{{3, 2, 274, 14}, {5, 20, 258, 0}}}};
  return layout;
}

// The operations both sides offer.
class Side {
 public:
  virtual ~Side() = default;
  virtual void Insert(const std::string& record) = 0;
  // Reads the first record with id `id` into `record`; false when none.
  virtual bool GetEqual(unsigned id, std::string& record) = 0;
  // Walks key 0 (with duplicates) from the start; the number of records read.
  virtual int Walk() = 0;
  virtual void Delete() = 0;  // the record the last GetEqual read
  virtual void Begin() = 0;
  virtual void End() = 0;
};

// One side and where it stands; every side gets the same operations in the
// same order, so the files stay alike.
struct Bench {
  Side* side = nullptr;
  unsigned nextNumber = 0;  // the next record number to insert
  unsigned nextMove = 1;    // the next id a renumbering step moves
  long moved = 0;           // renumbering steps that found their record

  // Renumbers the record with id `id` to id + 30000 (mod 2^16).
  void Renumber(unsigned id) {
    std::string record;
    if (!side->GetEqual(id, record)) return;
    ++moved;
    side->Delete();
    const unsigned to = (id + 30000) & 0xFFFF;
    record[0] = static_cast<char>(to & 0xFF);
    record[1] = static_cast<char>(to >> 8);
    side->Insert(record);
  }

  // Inserts the next `count` records in one transaction.
  void Fill(int count) {
    side->Begin();
    InsertSome(count);
    side->End();
  }

  // The steps timed, each `count` operations long (the walk: one walk);
  // the number of operations done.
  int InsertSome(int count) {
    for (int i = 0; i < count; ++i, ++nextNumber) {
      side->Insert(Record(nextNumber & 0xFFFF, nextNumber / kFieldsPerFile, nextNumber));
    }
    return count;
  }
  int GetSome(int count) {
    std::mt19937 random(7);
    std::string record;
    for (int i = 0; i < count; ++i) side->GetEqual(random() % 65536, record);
    return count;
  }
  int WalkAll(int) { return side->Walk(); }
  int RenumberSome(int count) {
    for (int i = 0; i < count; ++i) Renumber(nextMove++);
    return count;
  }
};

}  // namespace bench

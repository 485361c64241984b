// The records of the multi-process tests: 16 bytes, a unique 4-byte id and
// an 8-byte value.
#pragma once

#include <cstdint>
#include <string>

#include "test_files.h"

namespace qw::testing {

inline std::string StreamSpec() {
  return Spec(16, 4096, {{{1, 4, 256, 14}}, {{5, 8, 259, 14}}});
}

inline std::string StreamRecord(std::uint32_t id, std::uint64_t value) {
  return Le32(id) + Le64(value) + "strm";
}

inline std::uint32_t StreamId(const std::string& record) {
  std::uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>(record[i]);
  return id;
}

inline std::uint64_t StreamValue(const std::string& record) {
  std::uint64_t v = 0;
  for (int i = 11; i >= 4; --i) v = (v << 8) | static_cast<unsigned char>(record[i]);
  return v;
}

}  // namespace qw::testing

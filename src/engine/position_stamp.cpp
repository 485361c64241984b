/*
 * Writes, recognises and blanks the stamp at the start of a position block. The fields lie at
 * fixed offsets, with the check word last, computed from the three numbers before it. ReadStamp
 * accepts a block only when tag, nonce and check word all agree, and hands back slot and
 * generation for the caller to look up.
 */
#include "engine/position_stamp.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qw::engine {
namespace {

constexpr char kTag[4] = {'Q', 'W', 'p', 'b'};
constexpr std::size_t kSlotAt = 4;
constexpr std::size_t kGenerationAt = 8;
constexpr std::size_t kNonceAt = 16;
constexpr std::size_t kCheckAt = 24;
static_assert(kCheckAt + sizeof(std::uint32_t) == kStampSize);

std::uint32_t CheckWord(std::uint32_t slot, std::uint64_t generation,
                        std::uint64_t nonce) {
  // Adding 1 keeps slot 0 from making the product zero. Each later step mixes in one more number,
  // and the return folds the high half into the low one.
  std::uint64_t h = (slot + 1) * 0x9E3779B97F4A7C15ull;
  h ^= generation + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= nonce + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::uint64_t RandomNonce() {
  std::uint64_t value = 0;
  // GRND_NONBLOCK makes the call fail rather than wait when the system has no random bytes ready;
  // clock and process id then stand in.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return value;
}

void WriteStamp(Block& block, std::uint32_t slot, std::uint64_t generation,
                std::uint64_t nonce) {
  const std::uint32_t check = CheckWord(slot, generation, nonce);
  std::memcpy(block.data(), kTag, sizeof kTag);
  std::memcpy(block.data() + kSlotAt, &slot, sizeof slot);
  std::memcpy(block.data() + kGenerationAt, &generation, sizeof generation);
  std::memcpy(block.data() + kNonceAt, &nonce, sizeof nonce);
  std::memcpy(block.data() + kCheckAt, &check, sizeof check);
}

bool ReadStamp(const Block& block, std::uint64_t nonce, std::uint32_t& slot,
               std::uint64_t& generation) {
  if (std::memcmp(block.data(), kTag, sizeof kTag) != 0) return false;
  std::uint64_t blockNonce;
  std::uint32_t check;
  // These outputs are set before the stamp is fully checked, so they mean something only when the
  // answer is true.
  std::memcpy(&slot, block.data() + kSlotAt, sizeof slot);
  std::memcpy(&generation, block.data() + kGenerationAt, sizeof generation);
  std::memcpy(&blockNonce, block.data() + kNonceAt, sizeof blockNonce);
  std::memcpy(&check, block.data() + kCheckAt, sizeof check);
  return blockNonce == nonce && check == CheckWord(slot, generation, blockNonce);
}

// Spaces over the tag are enough to make ReadStamp answer false; the caller's bytes after the
// stamp stay.
void ClearStamp(Block& block) { std::memset(block.data(), ' ', kStampSize); }

}  // namespace qw::engine

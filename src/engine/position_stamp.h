// What Open writes into a caller's position block, and how a later call
// knows the block again.
//
// The stamp holds a tag, the slot of the block's state, the open's
// generation (never reused, so a closed or copied-over block is not taken
// for a live one), the engine's own random number (so a block stamped by
// another process's engine is not either) and a check word over the three.
// The rest of the block is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/record_engine.h"

namespace qw::engine {

// Bytes of the block that the stamp takes, from its start.
inline constexpr std::size_t kStampSize = 28;

// A number for the engine's stamps that another engine is unlikely to have.
std::uint64_t RandomNonce();

// Writes the stamp of slot `slot`, generation `generation` into `block`.
void WriteStamp(Block& block, std::uint32_t slot, std::uint64_t generation,
                std::uint64_t nonce);

// True when `block` holds a whole stamp made with `nonce`; then `slot` and
// `generation` are the ones it was written with. Whether that slot still
// has that open is the caller's to check.
bool ReadStamp(const Block& block, std::uint64_t nonce, std::uint32_t& slot,
               std::uint64_t& generation);

// Blanks the stamp, so the block reads as never opened.
void ClearStamp(Block& block);

}  // namespace qw::engine

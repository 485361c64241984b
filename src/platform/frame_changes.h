// What a display must send to bring the picture it shows up to date with the
// next frame: the cells that differ and whether the cursor does. Pure: no
// terminal, so that the unit tests check it with tables of frames.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace qw {

struct FrameChanges {
  std::vector<int> cells;  // indexes into Frame::cells, in increasing order
  bool cursor = false;     // the cursor's place, visibility or shape differs

  // False when the display has nothing to send.
  bool Any() const { return cursor || !cells.empty(); }
};

// The changes from `shown` to `next`. With `repaint` (the display shows
// nothing known, after a resize say) every cell and the cursor count as
// changed.
FrameChanges ChangesBetween(const Frame& shown, const Frame& next, bool repaint);

}  // namespace qw

/*
 * Compares two frames cell by cell, which yields the indexes in increasing order; with `repaint`
 * the contents of `shown` don't affect the result.
 */
#include "platform/frame_changes.h"

namespace qw {

FrameChanges ChangesBetween(const Frame& shown, const Frame& next, bool repaint) {
  FrameChanges changes;
  changes.cursor = repaint || !(next.cursor == shown.cursor);
  for (int i = 0; i < kCells; ++i) {
    if (repaint || next.cells[i] != shown.cells[i]) changes.cells.push_back(i);
  }
  return changes;
}

}  // namespace qw

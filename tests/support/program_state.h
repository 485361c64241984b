// The program's state put back as it starts, one reset per layer, each with
// the one below it: a fixture calls the one for the highest layer it links
// (the functions are inline, so a test links only what it calls).
#pragma once

#include "dictionary/access.h"
#include "editor/editor.h"
#include "fake_platform.h"

namespace qw::testing {

// The toolkit's state, the file table, the spinner of the access layer.
inline void ResetDictionaryState() {
  ResetToolkitState();
  SetUpFileTable();
  SpinnerOn = false;
  SpinnerPhase = 1;
}

// The dictionary's state and an empty edit.
inline void ResetEditorState() {
  ResetDictionaryState();
  Editor = EditorState{};
}

}  // namespace qw::testing

// Helpers the end-to-end tests share: starting quillwork under a faked clock
// in a pseudo-terminal, taking it through start-up in an empty directory,
// and comparing screen cells with what a user should see, written as the
// glyphs they show, with failure messages that name the cells.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glyph_text.h"
#include "pty_session.h"

namespace qw::e2e {

using qw::testing::Cp437Of;
using qw::testing::Repeat;

// The program under test: the one built with the tests, or QW_QUILLWORK
// from the environment (another build of it).
inline const std::string kQuillwork = std::getenv("QW_QUILLWORK") ? std::getenv("QW_QUILLWORK") : QW_QUILLWORK;
inline const std::string kTitle = "QUILLWORK (Shareware) v1.00 - Data Dictionary Editor";
inline constexpr int kTitleColour = 0x1F;
inline constexpr int kHighlightColour = 0x1E;
inline constexpr int kAlertColour = 0x4C;
inline const std::string kShade = "░";

// Starts quillwork with its clock running on from `dateTime`.
inline std::unique_ptr<PtySession> StartQuillwork(const std::string& dateTime, SessionOptions options = {}) {
  options.argv = UnderFakeTime(dateTime, kQuillwork);
  return std::make_unique<PtySession>(options);
}

inline bool StatusIs(const PtySession& session, const std::string& text) {
  return session.Text(24, 1, static_cast<int>(text.size())) == text;
}

// Waits until the status line shows `text` and the output went quiet.
inline ::testing::AssertionResult WaitForStatus(PtySession& session, const std::string& text,
                                                Millis timeout = kPatience) {
  if (!session.WaitUntil([&] { return StatusIs(session, text); }, timeout)) {
    return ::testing::AssertionFailure() << "the status line never showed \"" << text << "\":\n" << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return ::testing::AssertionSuccess();
}

// The first question of a start in an empty directory: the title and banner
// are drawn and the program waits for an answer.
// The terminal's modes after the program ended are the ones it found.
inline void ExpectModesAsFound(const PtySession& session) {
  const termios now = session.Modes();
  const termios& was = session.InitialModes();
  EXPECT_EQ(now.c_lflag, was.c_lflag) << "local modes (echo, canonical input, signals)";
  EXPECT_EQ(now.c_iflag, was.c_iflag) << "input modes";
  EXPECT_EQ(now.c_oflag, was.c_oflag) << "output modes";
  EXPECT_EQ(now.c_cflag, was.c_cflag) << "control modes";
}

inline const std::string kFirstQuestion = "File Not Found - FILE.DDF - Create ? (Y/N)";

// The editor's file selection, where a fresh start ends up.
inline const std::string kSelectionPrompt = "USE ARROW KEYS TO SELECT";
// The key screen's field list, which also finds a name by its first letters,
// and its flags input.
inline const std::string kFieldListStatus = "USE ARROW KEYS OR TYPE THE FIRST LETTERS TO SELECT";
inline const std::string kFlagsPrompt =
    "FLAGS: (D)UPLICATES (M)ODIFIABLE (S)EGMENT FOLLOWS (T)YPE VALID - <ENTER> TAKES";
// The description entry of a new definition ("* Add Indexed File *", the
// first entry of the selection).
inline const std::string kDescriptionPrompt = "ENTER UNIQUE FILE DESCRIPTION (eg CLIENT FILE)";

// Answers every create question of the start with Y and waits until the
// editor's file selection waits for keys.
inline ::testing::AssertionResult ReachFileSelection(PtySession& session) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    session.Pump(Millis(10));
    if (StatusIs(session, kSelectionPrompt)) return WaitForStatus(session, kSelectionPrompt);
    const std::string status = session.RowText(24);
    if (status.starts_with("File Not Found - ") && status.find("(Y/N)") != std::string::npos) {
      session.Send("Y");
      if (!session.WaitUntil([&] { return session.RowText(24) != status; }, kPatience)) break;
    }
  }
  return ::testing::AssertionFailure() << "start-up did not reach the file selection:\n" << session.Dump();
}

// From the file selection into the description entry of a new definition.
inline ::testing::AssertionResult OpenDescriptionEntry(PtySession& session) {
  session.Send("\r");
  return WaitForStatus(session, kDescriptionPrompt);
}

inline std::string Escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char ch : bytes) {
    if (ch >= 32 && ch < 127) {
      text += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      text += hex;
    }
  }
  return text;
}

// The code page 437 code of one glyph ("║"), to compare with a cell's.
inline int CodeOf(std::string_view glyph) {
  const std::string code = Cp437Of(glyph);
  if (code.size() != 1) ADD_FAILURE() << "not one glyph: \"" << glyph << "\"";
  return code.empty() ? -1 : static_cast<unsigned char>(code[0]);
}

// The cells from (row, column) show `glyphs` (UTF-8 text, "╔═[Error!]"), each
// in `attribute` (-1: any colours).
inline ::testing::AssertionResult CellsAre(const PtySession& session, int row, int column, std::string_view glyphs,
                                           int attribute) {
  const std::string codes = Cp437Of(glyphs);
  std::string wrong;
  int count = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = column + static_cast<int>(i);
    const Cell cell = session.At(row, c);
    const int want = static_cast<unsigned char>(codes[i]);
    if (cell.code != want || (attribute >= 0 && cell.Attribute() != attribute)) {
      if (++count <= 8) {
        char colours[32];
        std::snprintf(colours, sizeof colours, "' in 0x%02X, got ", attribute);
        wrong += "\n  (" + std::to_string(row) + "," + std::to_string(c) + ") want " + std::to_string(want) + " '" +
                 Cp437ToUtf8(codes.substr(i, 1)) + colours + Describe(cell);
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " cells differ:" << wrong << "\nscreen:\n" << session.Dump();
}

// Every cell of both pictures is the same; the failure names the first few
// that are not.
inline ::testing::AssertionResult SameScreen(const std::vector<Cell>& want, const std::vector<Cell>& got,
                                             int columns) {
  if (want.size() != got.size()) {
    return ::testing::AssertionFailure() << "sizes differ: " << want.size() << " and " << got.size();
  }
  std::string wrong;
  int count = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    if (++count <= 8) {
      wrong += "\n  (" + std::to_string(i / columns + 1) + "," + std::to_string(i % columns + 1) + ") want " +
               Describe(want[i]) + ", got " + Describe(got[i]);
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " cells differ:" << wrong;
}

// Rows 1 to 24 of the application screen at the top left while start-up
// waits: the title with `dateText` ending in column 80, the
// banner in yellow on blue at rows 3 to 8 from column 2 over the shaded
// work area, and `status` on the status line; the rest bright white on blue.
inline void ExpectApplicationScreen(const PtySession& session, const std::string& dateText,
                                    const std::string& status) {
  const std::string title = kTitle + std::string(80 - kTitle.size() - dateText.size(), ' ') + dateText;
  EXPECT_TRUE(CellsAre(session, 1, 1, title, kTitleColour));
  const std::string banner[6] = {
      "┌───────────────────────────────────────────┐",
      "│┌─────────────────────────────────────────┐│",
      "",  // the publisher line: its own text between the frames
      "│└─────────────────────────────────────────┘│",
      "│       Quillwork Setup - Version 1.0       │",
      "└───────────────────────────────────────────┘",
  };
  for (int row = 2; row <= 23; ++row) {
    SCOPED_TRACE("work area row " + std::to_string(row));
    if (row < 3 || row > 8) {
      EXPECT_TRUE(CellsAre(session, row, 1, Repeat(kShade, 80), kTitleColour));
      continue;
    }
    EXPECT_TRUE(CellsAre(session, row, 1, kShade, kTitleColour));
    EXPECT_TRUE(CellsAre(session, row, 47, Repeat(kShade, 34), kTitleColour));
    if (row == 5) {
      EXPECT_TRUE(CellsAre(session, row, 2, "││", kHighlightColour));
      EXPECT_TRUE(CellsAre(session, row, 45, "││", kHighlightColour));
      for (int column = 4; column <= 44; ++column) {
        EXPECT_EQ(session.At(row, column).Attribute(), kHighlightColour) << "column " << column;
      }
    } else {
      EXPECT_TRUE(CellsAre(session, row, 2, banner[row - 3], kHighlightColour));
    }
  }
  EXPECT_TRUE(CellsAre(session, 24, 1, status + std::string(80 - status.size(), ' '), kTitleColour));
}

}  // namespace qw::e2e

/*
 * Checks StatusText, which turns a status code into its number, a comma and a description, first
 * against exact strings and then over ranges of codes.
 */
#include "dictionary/status_text.h"

#include <gtest/gtest.h>

namespace qw {
namespace {

TEST(StatusTextTest, KnownAndUnknownCodes) {
  // The cases sit on both sides of the range limits: 53 prints bare, while 54, 79, 93, 99 and 100
  // get a leading blank. 33 has the unknown text too, but without the blank.
  const struct {
    std::int16_t status;
    const char* text;
  } cases[] = {
      {0, "0,OK"},
      {1, "1,INVALID OPCD"},
      {4, "4,KEY NOT FOUND"},
      {9, "9,END OF FILE"},
      {20, "20,RECORD MANAGER INACTIVE"},
      {30, "30,NOT A RECORD FILE"},
      {33, "33,UNKNOWN ERROR"},
      {39, "39,END/ABORT TRANSACTION"},
      {42, "42,INCOMPLETE ACCEL.ACCESS"},
      {53, "53,INVALID INTERFACE"},
      {54, " 54,UNKNOWN ERROR"},
      {79, " 79,UNKNOWN ERROR"},
      {80, "80,CONFLICT"},
      {85, "85,FILE IN USE"},
      {92, "92,TRANS. FULL"},
      {93, " 93,UNKNOWN ERROR"},
      {95, "95,INTERRUPTED"},
      {96, "96,UNFINISHED WRITE"},
      {97, "97,STATEMENT TIMEOUT"},
      {98, "98,NOT RUN"},
      {99, " 99,UNKNOWN ERROR"},
      {100, " 100,UNKNOWN ERROR"},
      {32767, " 32767,UNKNOWN ERROR"},
      {-1, "-1,UNKNOWN ERROR"},
      {-32768, "-32768,UNKNOWN ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.status), c.text) << c.status;
}

TEST(StatusTextTest, EveryListedCodeStartsWithItsNumber) {
  for (int code = 0; code <= 92; ++code) {
    // At both ends of this gap the text starts with a blank, which would not equal the bare
    // number.
    if (code > 53 && code < 80) continue;
    const std::string text = StatusText(static_cast<std::int16_t>(code));
    EXPECT_EQ(text.substr(0, text.find(',')), std::to_string(code));
    EXPECT_NE(text.find(',') + 1, text.size()) << code << " has a description";
  }
}

}  // namespace
}  // namespace qw

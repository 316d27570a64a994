// Whole-screen comparisons for the screen-model tests: the rows a test
// names must hold exactly their texts and every other row must be blank.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "console/screen.h"

namespace dorvale::testing {

// Row number and its text, trailing blanks left out.
using ScreenRows = std::map<int, std::string>;

// Tells whether the screen shows `rows` and nothing else.
inline ::testing::AssertionResult ShowsExactly(const Screen& screen, const ScreenRows& rows) {
  std::string wrong;
  for (int r = 1; r <= Screen::kRows; ++r) {
    auto want = rows.find(r);
    std::string expected = want == rows.end() ? "" : want->second;
    if (screen.RowText(r) != expected)
      wrong +=
          "\n  row " + std::to_string(r) + ": \"" + screen.RowText(r) + "\", expected \"" + expected + "\"";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "screen differs:" << wrong;
}

// Returns a row's video as 'r' (reverse) and '.' (normal) for each column,
// trailing normal columns left out.
inline std::string VideoOf(const Screen& screen, int row) {
  std::string video;
  for (int c = 1; c <= Screen::kCols; ++c) video += screen.At(row, c).bg == 7 ? 'r' : '.';
  while (!video.empty() && video.back() == '.') video.pop_back();
  return video;
}

}  // namespace dorvale::testing

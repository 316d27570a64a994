// The two ways Type to disk, View file and the upload report a failure on the screen:
// an expected one as a fixed notice at row 24, column 30 in reverse video,
// any other as its error number beside the location code 64000.
#pragma once

#include <string_view>

#include "console/screen.h"

namespace dorvale {

inline constexpr double kLocationCode = 64000;

// Writes a line end, then `text` at (24, 30) in reverse video, then `end`
// (the upload's notices stand with no line end after them).
void ShowFileNotice(Screen& s, std::string_view text, PrintEnd end = PrintEnd::kLineEnd);
// Writes a line end, then the error number and the location code at (24, 30)
// in two print zones, then a line end.
void ShowFileErrorNumber(Screen& s, int number);

}  // namespace dorvale

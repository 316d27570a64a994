#include "files/file_notices.h"

#include "console/screen_routines.h"

namespace dorvale {
namespace {

constexpr int kNoticeColumn = 30;

}  // namespace

void ShowFileNotice(Screen& s, std::string_view text, PrintEnd end) {
  s.LineEnd();
  s.SetCursor(Screen::kBottomLine, kNoticeColumn);
  ReverseVideo(s);
  s.PrintText(text, PrintEnd::kNone);
  NormalVideo(s);
  if (end != PrintEnd::kNone) s.PrintText("", end);
}

void ShowFileErrorNumber(Screen& s, int number) {
  s.LineEnd();
  s.SetCursor(Screen::kBottomLine, kNoticeColumn);
  s.PrintNumber(number, PrintEnd::kNextZone);
  s.PrintNumber(kLocationCode, PrintEnd::kLineEnd);
}

}  // namespace dorvale

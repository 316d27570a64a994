#include "support/invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dorvale::fuzz {

void Fail(const char* file, int line, const char* condition, const std::string& what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition, what.c_str());
  std::abort();
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out;
}

void CheckCursor(const Screen& screen) {
  int row = screen.RawRow(), column = screen.RawColumn();
  std::string where = "cursor at " + std::to_string(row) + "," + std::to_string(column) +
                      (screen.Pending() ? " pending" : "");
  FUZZ_CHECK(row >= 1 && row <= Screen::kRows && column >= 1 && column <= Screen::kCols, where);
  FUZZ_CHECK(!screen.Pending() || column == Screen::kCols, where);
  FUZZ_CHECK(screen.CursorRow() >= 1 && screen.CursorRow() <= Screen::kRows, where);
  FUZZ_CHECK(screen.CursorColumn() >= 1 && screen.CursorColumn() <= Screen::kCols, where);
}

void CheckScreen(const Screen& screen) {
  CheckCursor(screen);
  for (int r = 1; r <= Screen::kRows; ++r)
    for (int c = 1; c <= Screen::kCols; ++c) {
      const Cell& cell = screen.At(r, c);
      FUZZ_CHECK(cell.fg <= 31 && cell.bg <= 15, "cell " + std::to_string(r) + "," + std::to_string(c) +
                                                     " has colours " + std::to_string(cell.fg) + " on " +
                                                     std::to_string(cell.bg));
    }
}

void CheckSessionFlags(const SessionState& session) {
  struct Flag {
    const char* name;
    double value;
  };
  for (Flag f :
       {Flag{"mailWaitMode", session.mailWaitMode}, Flag{"mailSessionOpen", session.mailSessionOpen},
        Flag{"transferCount", session.transferCount}, Flag{"localOpen", session.localOpen},
        Flag{"logActive", session.logActive}, Flag{"transparentUpload", double(session.transparentUpload)}})
    FUZZ_CHECK(f.value == 0 || f.value == 1, std::string(f.name) + " = " + std::to_string(f.value));
}

void CheckNothingOutside(const testing::VirtualFileSystem& fs, const std::string& directory,
                         const std::vector<std::string>& before) {
  std::string prefix = directory + "/";
  for (const std::string& path : fs.Paths()) {
    bool old = std::find(before.begin(), before.end(), path) != before.end();
    FUZZ_CHECK(old || path.rfind(prefix, 0) == 0, "created outside " + directory + ": " + path);
  }
}

}  // namespace dorvale::fuzz

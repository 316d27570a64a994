// Formatting the model as text, and the write-then-rename that publishes it.
#include "platform/screen_dump.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/cp437.h"
#include "base/scope_guard.h"
#include "console/screen.h"

namespace dorvale {
namespace {

// Throws a runtime_error naming the failed step and errno.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("screen dump: " + what + " " + path + ": " + std::strerror(errno));
}

// Writes all of `text` to `fd`.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  // A write may take only part: of 5000 bytes, if 4096 go out first, the next pass asks for the
  // other 904.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying a write that makes no progress could loop
    // forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string FormatScreenDump(const Screen& screen) {
  std::string out =
      "cursor " + std::to_string(screen.CursorRow()) + " " + std::to_string(screen.CursorColumn()) + "\n";
  for (int r = 1; r <= Screen::kRows; ++r) {
    // Rows and columns count from 1. A line holds one character per cell but may be longer in
    // bytes: glyph 0xDB becomes U+2588, three bytes in UTF-8.
    for (int c = 1; c <= Screen::kCols; ++c) AppendUtf8(out, Cp437ToUnicode(screen.At(r, c).ch));
    out += '\n';
  }
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) out += screen.At(r, c).bg == 7 ? 'r' : '.';
    out += '\n';
  }
  return out;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file shares the target's directory because rename() cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  // mkstemp() overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  UniqueFd fd(::mkstemp(name.data()));
  if (!fd) Fail("cannot create a file beside", path);
  ScopeGuard removeTemp([&] { ::unlink(name.data()); });
  bool written = WriteAll(fd.Get(), text);
  bool closed = ::close(fd.Release()) == 0;
  // The rename is tried only after a full write and a good close; otherwise the old file stays as
  // it was.
  if (!written || !closed || ::rename(name.data(), path.c_str()) != 0) Fail("cannot replace", path);
  removeTemp.Dismiss();
}

void ScreenDumpTerminal::Present(const Screen& screen) {
  inner_.Present(screen);
  Dump(screen);
}

void ScreenDumpTerminal::Suspend(const Screen& screen) {
  Dump(screen);
  inner_.Suspend(screen);
}

// Writes the model to the file if it changed since the last dump.
void ScreenDumpTerminal::Dump(const Screen& screen) {
  // Before the first dump `dumped_` is empty and equals no count, so that dump is always written.
  if (dumped_ == screen.Changes()) return;
  WriteFileAtomically(path_, FormatScreenDump(screen));
  // Set only after the write: if that throws, the next call tries again.
  dumped_ = screen.Changes();
}

}  // namespace dorvale

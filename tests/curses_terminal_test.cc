// The curses terminal's ways in and out. curses is global state and wants
// a terminal on standard input and output, so each check runs in a child
// process of its own with a pseudo-terminal there.
#include "platform/curses_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/frame_diff.h"
#include "console/screen.h"
#include "support/open_fds.h"
#include "support/vt_screen.h"

namespace dorvale {
namespace {

constexpr int kTakenSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};

// Puts a fresh 80x25 pseudo-terminal on standard input and output, runs
// `check` and ends the process: status 0 when it returned no complaint.
[[noreturn]] void RunOnPty(const std::function<std::string()>& check) {
  int master, slave;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::_Exit(2);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  std::string complaint = check();
  std::fprintf(stderr, "%s\n", complaint.c_str());
  std::_Exit(complaint.empty() ? 0 : 1);
}

// The handlers of the signals the terminal takes over, in order.
std::string Handlers() {
  std::string text;
  for (int sig : kTakenSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    text += std::to_string(reinterpret_cast<std::uintptr_t>(now.sa_handler)) + " ";
  }
  return text;
}

// Returns what differs from the descriptors and handlers of before.
std::string Changes(const std::set<int>& fds, const std::string& handlers) {
  if (testing::OpenDescriptors() != fds) return "a descriptor was left open";
  if (Handlers() != handlers) return "a signal handler was not given back";
  return "";
}

TEST(CursesTerminalTest, AFailedStartGivesBackAllItTookAndAStartAfterItWorks) {
  EXPECT_EXIT(RunOnPty([] {
                std::set<int> fds = testing::OpenDescriptors();
                std::string handlers = Handlers();
                ::setenv("TERM", "no-such-terminal-type", 1);
                try {
                  CursesTerminal refused;
                  return std::string("a terminal curses cannot drive was taken");
                } catch (const std::runtime_error&) {
                }
                if (std::string changed = Changes(fds, handlers); !changed.empty())
                  return "failed start: " + changed;
                ::setenv("TERM", "xterm", 1);
                {
                  CursesTerminal terminal;
                  Screen screen;
                  screen.PrintText("73");
                  terminal.Present(screen);
                  if (terminal.Rows() != 25 || terminal.Columns() != 80) return std::string("wrong size");
                }
                if (std::string changed = Changes(fds, handlers); !changed.empty())
                  return "after use: " + changed;
                return std::string();
              }),
              ::testing::ExitedWithCode(0), "");
}

// One step of a run of frames: what the model receives, or a change of the
// terminal's size. Child and parent each take the same steps, the one to
// draw them, the other to know what must be shown.
struct Step {
  int rows = 25, columns = 80;  // the terminal's size for this step
  bool shell = false;           // the terminal is handed to a shell and back first
  std::function<void(Screen&)> edit;
};

// Lines of every length (80 ends pending) that begin alike, bursts of more
// than a region between two frames, colours and reverse video, the keyboard line, a form
// feed, box drawing, a shell and the small terminal's notice.
std::vector<Step> FloodSteps() {
  auto lines = [](int count, int length, int fg = 7, int bg = 0) {
    return [=](Screen& s) {
      s.SetColors(fg, bg);
      for (int n = 0; n < count; ++n) {
        std::string line = "de N0CALL " + std::string(80, static_cast<char>('A' + (n + length) % 26));
        s.PrintText(line.substr(0, length));
      }
      s.SetColors(7, 0);
    };
  };
  std::vector<Step> steps;
  auto add = [&](std::function<void(Screen&)> edit) {
    steps.push_back(Step{25, 80, false, std::move(edit)});
  };
  for (int round = 0; round < 3; ++round) {
    add(lines(1, 40));
    add(lines(1, 80));
    add(lines(3, 12 + round));
    add(lines(30, 70));        // more than the region between two frames
    add(lines(2, 20, 14, 1));  // blank rows that come in coloured
    add([](Screen& s) {
      s.SetCursor(25, 1);
      s.SetColors(0, 7);
      s.PrintText("Com Mode>", PrintEnd::kNone);
      s.SetColors(7, 0);
      s.PrintText(" 73 de N0CALL", PrintEnd::kNone);
      s.SetCursor(24, 1);
    });
    add(lines(24, 5));
    add([](Screen& s) { s.PrintText(std::string("\xC9\xCD\xCD\xBB box", 8)); });
    add(lines(0, 0));  // nothing changed
    add(lines(60, 79));
    add([](Screen& s) { s.PutChar(12); });
    add(lines(5, 33, 15, 4));
  }
  steps.insert(steps.begin() + 14, Step{25, 80, true, lines(4, 50)});
  steps.insert(steps.begin() + 20, Step{10, 40, false, lines(7, 60)});
  steps.insert(steps.begin() + 21, Step{10, 40, false, lines(9, 10)});
  steps.insert(steps.begin() + 22, Step{25, 80, false, lines(1, 1)});
  return steps;
}

// Draws the steps on the terminal at standard output, telling `done` after
// each and waiting for `next` before the next (and for its end before
// giving the terminal back); a step at a new size waits for the resize to
// be signalled first.
[[noreturn]] void DrawSteps(const std::string& term, int next, int done) {
  ::setenv("TERM", term.c_str(), 1);
  ::setsid();
  ::ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  int status = 0;
  try {
    CursesTerminal terminal;
    Screen screen;
    int rows = 25, columns = 80;
    for (const Step& step : FloodSteps()) {
      char go;
      if (::read(next, &go, 1) != 1) std::_Exit(3);
      if (step.rows != rows || step.columns != columns) {
        pollfd p{terminal.Signals().Fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) std::_Exit(4);
        terminal.Signals().Service();
        rows = step.rows;
        columns = step.columns;
      }
      if (step.shell) {
        terminal.Suspend(screen);
        const char shell[] = "$ ls\r\nDORV6.DAT\r\n$ exit\r\n";
        [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, shell, sizeof shell - 1);
        terminal.Resume();
      }
      step.edit(screen);
      terminal.Present(screen);
      if (::write(done, "x", 1) != 1) std::_Exit(5);
    }
    char end;
    if (::read(next, &end, 1) != 0) std::_Exit(3);  // the last frame stays up until it is checked
  } catch (const std::exception&) {
    status = 6;
  }
  std::_Exit(status);
}

// Returns where the emulated terminal differs from the model: the text of
// each row, how each cell looks in the terminal's colour mode (of a blank,
// only the background), the cursor.
std::string Mismatch(const testing::VtScreen& vt, const Screen& s, ColourMode mode) {
  std::vector<ColourPair> pairs = ColourPairs(mode);
  for (int r = 1; r <= Screen::kRows; ++r) {
    std::string text;
    for (int c = 1; c <= Screen::kCols; ++c) AppendUtf8(text, Cp437ToUnicode(s.At(r, c).ch));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (vt.RowText(r) != text) return "row " + std::to_string(r) + " shows \"" + vt.RowText(r) + "\"";
    for (int c = 1; c <= Screen::kCols; ++c) {
      CellLook look = LookOf(s.At(r, c), mode);
      testing::VtScreen::Look want;
      for (const ColourPair& p : pairs)
        if (p.number == look.pair) want.fg = p.foreground, want.bg = p.background;
      if (look.attributes & kAttrReverse) std::swap(want.fg, want.bg);
      want.bold = look.attributes & kAttrBold;
      want.blink = look.attributes & kAttrBlink;
      testing::VtScreen::Look shown = vt.LookAt(r, c);
      if (Cp437ToUnicode(s.At(r, c).ch) == U' ')
        shown = {want.fg, shown.bg, want.bold, want.blink};  // a blank shows its background only
      auto text = [](const testing::VtScreen::Look& l) {
        return std::to_string(l.fg) + " on " + std::to_string(l.bg) + (l.bold ? " bold" : "") +
               (l.blink ? " blink" : "");
      };
      if (!(shown == want))
        return "row " + std::to_string(r) + ", column " + std::to_string(c) + " shows " + text(shown) +
               " for " + text(want);
    }
  }
  if (vt.CursorRow() != s.RawRow() || vt.CursorColumn() != s.RawColumn()) return "the cursor";
  return "";
}

TEST(CursesTerminalTest, EachKindOfTerminalShowsTheModelAfterEveryFrameOfAFlood) {
  struct Kind {
    const char* term;
    ColourMode mode;
    testing::VtScreen::Quirks quirks;
  };
  // Colours with and without background colour erase (the emulator then
  // erases in the default colours too), a console, a terminal without
  // colours, and one without a scrolling region that wraps at once.
  for (Kind kind :
       {Kind{"xterm", ColourMode::kEight, {}}, Kind{"xterm-256color", ColourMode::kSixteen, {}},
        Kind{"screen", ColourMode::kEight, {true, false}}, Kind{"linux", ColourMode::kEight, {}},
        Kind{"vt100", ColourMode::kMono, {true, false}}, Kind{"ansi", ColourMode::kEight, {false, false}}}) {
    SCOPED_TRACE(kind.term);
    int master, slave;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    int next[2], done[2];
    ASSERT_EQ(::pipe(next), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      for (int fd : {master, slave, next[1], done[0]}) ::close(fd);
      DrawSteps(kind.term, next[0], done[1]);
    }
    ::close(slave);
    ::close(next[0]);
    ::close(done[1]);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    testing::VtScreen vt(25, 80, kind.quirks);
    auto take = [&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) vt.Feed(std::string_view(buf, n));
    };
    Screen model;
    int rows = 25, columns = 80, step = 0;
    for (const Step& s : FloodSteps()) {
      SCOPED_TRACE("step " + std::to_string(step++));
      if (s.rows != rows || s.columns != columns) {
        rows = s.rows;
        columns = s.columns;
        winsize resized{};
        resized.ws_row = static_cast<unsigned short>(rows);
        resized.ws_col = static_cast<unsigned short>(columns);
        take();
        ::ioctl(master, TIOCSWINSZ, &resized);
        vt.Resize(rows, columns);
      }
      ASSERT_EQ(::write(next[1], "x", 1), 1);
      // Take the output until the child has drawn the frame, then what is left.
      for (bool finished = false; !finished;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {done[0], POLLIN, 0}};
        ASSERT_GT(::poll(fds, 2, 10000), 0) << "the frame never came";
        take();
        if (fds[1].revents & POLLIN) {
          char x;
          ASSERT_EQ(::read(done[0], &x, 1), 1) << "the child ended";
          finished = true;
        }
      }
      take();
      s.edit(model);
      if (FitsModel(rows, columns)) {
        ASSERT_EQ(Mismatch(vt, model, kind.mode), "");
      } else {
        std::vector<std::string> notice = NoticeLines(rows, columns);
        for (std::size_t r = 0; r < notice.size(); ++r)
          ASSERT_EQ(vt.RowText(static_cast<int>(r) + 1), notice[r]);
      }
    }
    ::close(next[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(done[0]);
    ::close(master);
  }
}

}  // namespace
}  // namespace dorvale

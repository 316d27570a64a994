// The curses side: starting and ending curses, the colour pairs and the
// glyph table for this locale, the signal self-pipe, the restore hooks, and
// carrying out the plans FrameRenderer makes. What to draw is decided
// there; this file only talks to curses.
//
// Pair 0, which curses fixes as the default, is made light grey on black
// (normal video), as the pair numbering of ColourPairs expects.
//
// Drawing is the one wait of the program outside the clock: curses writes
// its frames to standard output in blocking writes. That descriptor shares
// its open file description with the keyboard's and with a command shell's,
// so it cannot be made non-blocking. In raw mode no XOFF can hold it, and a
// terminal that goes away fails the write (EIO, with a SIGHUP), so a write
// waits only as long as the terminal takes to read a frame.
#include "platform/curses_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/frame_diff.h"

// Last, and without its function-like macros (erase, move, clear...), which
// would otherwise rewrite any such call in the code below.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
// From <term.h>, whose capability macros (lines, columns...) would rewrite
// names in the code below.
extern "C" int tputs(const char* str, int affcnt, int (*putc)(int));

namespace dorvale {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// ColourPairs speaks in curses' colour numbers.
static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3 &&
              COLOR_BLUE == 4 && COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7);

// Where the signal handler writes.
int g_signalWrite = -1;
// True while curses owns the terminal; the restore hooks end it once.
std::atomic<bool> g_cursesActive{false};
std::terminate_handler g_previousTerminate = nullptr;
bool g_instanceExists = false;

// Passes a signal to the self-pipe.
void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_signalWrite, &b, 1);
  errno = saved;
}

// Gives the terminal back in its normal mode, once.
void RestoreTerminal() {
  if (g_cursesActive.exchange(false)) endwin();
}

// Restores the terminal when the program calls exit().
void RestoreAtExit() { RestoreTerminal(); }

// Restores the terminal before an unhandled exception ends the program.
[[noreturn]] void RestoreOnTerminate() {
  RestoreTerminal();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

// Installs the exit and terminate hooks.
void InstallRestoreHooks() {
  static bool atExitRegistered = false;
  if (!atExitRegistered) atExitRegistered = std::atexit(RestoreAtExit) == 0;
  g_previousTerminate = std::set_terminate(RestoreOnTerminate);
}

// Asks for UTF-8 output. Without a UTF-8 locale curses could show none of
// the PC glyphs, and today's terminals almost all decode UTF-8, so a locale
// of another code set (often just an unset LANG) falls back to C.UTF-8.
void SetUpLocale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Returns the curses attributes of a look's attribute bits.
attr_t CursesAttributes(unsigned bits) {
  attr_t attrs = A_NORMAL;
  if (bits & kAttrBold) attrs |= A_BOLD;
  if (bits & kAttrBlink) attrs |= A_BLINK;
  if (bits & kAttrReverse) attrs |= A_REVERSE;
  return attrs;
}

// Puts one cell in its glyph and colours.
void PutCell(const CellDraw& cell) {
  wchar_t text[2] = {cell.glyph, L'\0'};
  cchar_t cc;
  setcchar(&cc, text, CursesAttributes(cell.look.attributes), cell.look.pair, nullptr);
  mvadd_wch(cell.row, cell.column, &cc);  // ERR in the bottom-right cell, which is drawn all the same
}

// Returns a string capability of the terminal, or null when it has none.
const char* Capability(const char* name) {
  char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// The capabilities ScrollTerminal moves rows with, looked up once as
// curses starts (the terminal stays the same until the program ends).
struct ScrollCapabilities {
  const char* cup = nullptr;
  const char* csr = nullptr;
  const char* ind = nullptr;
  const char* indn = nullptr;
  const char* dl = nullptr;
  const char* dl1 = nullptr;
  const char* il = nullptr;
  const char* il1 = nullptr;
};
ScrollCapabilities g_scroll;

void LookUpScrollCapabilities() {
  g_scroll = ScrollCapabilities{Capability("cup"), Capability("csr"), Capability("ind"), Capability("indn"),
                                Capability("dl"),  Capability("dl1"), Capability("il"),  Capability("il1")};
}

// Moves rows `top` to `bottom` of the terminal up `count` rows (fewer than
// the rows between), by its scrolling region or else by deleting and
// inserting lines; false when it can do neither. The sequences go into
// stdout's buffer between two of curses' updates, which leave nothing
// behind in theirs, to leave in one write with the cursor move that
// follows them; the cursor is left where the terminal puts it.
bool ScrollTerminal(int top, int bottom, int count) {
  const ScrollCapabilities& c = g_scroll;
  if (!c.cup) return false;
  if (c.csr && (c.ind || c.indn)) {
    putp(tiparm(c.csr, top, bottom));
    putp(tiparm(c.cup, bottom, 0));
    if (c.indn && count > 1)
      putp(tiparm(c.indn, count));
    else
      for (int n = 0; n < count; ++n) putp(c.ind);
    putp(tiparm(c.csr, 0, LINES - 1));
  } else if ((c.dl || c.dl1) && (c.il || c.il1)) {
    putp(tiparm(c.cup, top, 0));
    putp(c.dl && (count > 1 || !c.dl1) ? tiparm(c.dl, count) : c.dl1);
    putp(tiparm(c.cup, bottom - count + 1, 0));
    putp(c.il && (count > 1 || !c.il1) ? tiparm(c.il, count) : c.il1);
  } else {
    return false;
  }
  return true;
}

// Scrolls rows `top` to `bottom` of a window up `count` rows.
void ScrollWindow(WINDOW* window, int top, int bottom, int count) {
  wsetscrreg(window, top, bottom);
  scrollok(window, TRUE);
  wscrl(window, count);
  scrollok(window, FALSE);
  wsetscrreg(window, 0, LINES - 1);
}

// Moves rows of the window up as the model's moved, so that only what came
// in is put cell by cell, and moves the terminal's rows with them itself:
// curses, left to find moved lines, may scroll blank rows along that it
// must then paint blank cell by cell wherever the terminal cannot erase in
// the program's colours. The rows at the foot of the region that stay as
// they were stay out of the terminal's scroll; those that come in are
// unknown to curses, which then sends each of them once, its text and the
// blanks after it together. Scrolling stays off outside this, so that
// writing the bottom-right cell never scrolls the window.
void ScrollRows(const Scroll& scroll, int steadyRows) {
  ScrollWindow(stdscr, scroll.top, scroll.bottom, scroll.count);
  int bottom = scroll.bottom - steadyRows;
  if (bottom - scroll.top + 1 <= scroll.count)
    return;  // every row comes in: curses draws them as it finds them
  // What the terminal shows once it scrolled: the rows moved, and those
  // that came in unknown (wredrawln). Curses, told of every row of the
  // region as unknown, forgets how they were before, which it would
  // otherwise take for rows to move again; the moved ones are then put
  // back as they stand.
  std::vector<std::array<cchar_t, Screen::kCols + 1>> moved(bottom - scroll.count - scroll.top + 1);
  for (std::size_t i = 0; i < moved.size(); ++i)
    mvwin_wchnstr(curscr, scroll.top + scroll.count + static_cast<int>(i), 0, moved[i].data(), Screen::kCols);
  if (!ScrollTerminal(scroll.top, bottom, scroll.count)) return;
  wredrawln(stdscr, scroll.top, bottom - scroll.top + 1);
  for (std::size_t i = 0; i < moved.size(); ++i)
    mvwadd_wchnstr(curscr, scroll.top + static_cast<int>(i), 0, moved[i].data(), Screen::kCols);
  // The cursor where curses draws first, so that it knows where it is;
  // mvcur writes through stdout's buffer, as putp does.
  mvcur(-1, -1, bottom - scroll.count + 1, 0);
  std::fflush(stdout);
}

// Writes a plain screen with the terminal's own sequences, curses ended:
// cleared, each run at its place in its video, then the cursor. A terminal
// that cannot place its cursor is left as it is.
void ShowPlain(const PlainPlan& plan) {
  const char* cup = Capability("cup");
  if (!cup) return;
  const char* clear = Capability("clear");
  const char* reverse = Capability("rev");
  if (!reverse) reverse = Capability("smso");
  const char* normal = Capability("sgr0");
  if (clear) putp(clear);
  for (const PlainRun& run : plan.runs) {
    putp(tiparm(cup, run.row, run.column));
    bool rev = run.reverse && reverse && normal;
    if (rev) putp(reverse);
    std::fputs(run.text.c_str(), stdout);
    if (rev) putp(normal);
  }
  putp(tiparm(cup, plan.cursor.row, plan.cursor.column));
  std::fflush(stdout);
}

// Carries out a plan, in the order the plan lists its steps.
void Apply(const DrawPlan& plan) {
  if (plan.repaint) clearok(curscr, TRUE);
  if (plan.erase) erase();
  if (plan.scroll) ScrollRows(*plan.scroll, plan.steadyRows);
  for (const CellDraw& cell : plan.cells) PutCell(cell);
  if (!plan.notice.empty()) attrset(A_NORMAL);
  for (std::size_t row = 0; row < plan.notice.size(); ++row)
    mvaddnstr(static_cast<int>(row), 0, plan.notice[row].c_str(), static_cast<int>(plan.notice[row].size()));
  if (plan.cursor) move(plan.cursor->row, plan.cursor->column);
  if (plan.refresh) refresh();
  if (plan.cursorMode) curs_set(*plan.cursorMode);
  for (int n = plan.bells; n > 0; --n) beep();
}

}  // namespace

struct CursesTerminal::Impl {
  // The self-pipe as a background source of the clock.
  class SignalSource : public WaitSource {
   public:
    explicit SignalSource(Impl& owner) : owner_(owner) {}
    int Fd() const override { return owner_.pipeRead.Get(); }
    bool Ready() override { return false; }
    void Service() override { owner_.TakeSignals(); }

   private:
    Impl& owner_;
  };

  Impl();
  ~Impl() { TearDown(); }

  void Present(const Screen& screen) { Apply(renderer.Present(screen)); }
  void Suspend(const Screen& screen);
  void Resume();

  void OpenSignalPipe();
  void TearDown();
  void SetUpCurses();
  ColourMode SetUpColours();
  void ReadSize(int& rows, int& columns);
  void TakeSignals();

  SCREEN* screen = nullptr;
  UniqueFd pipeRead, pipeWrite;
  struct sigaction previous[kSignalCount] = {};
  bool handlersInstalled = false;
  SignalSource signals{*this};
  FrameRenderer renderer;
};

// Takes over the terminal, or gives back what it took and throws.
CursesTerminal::Impl::Impl() {
  if (g_instanceExists) throw std::logic_error("only one CursesTerminal may exist");
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("dorvale must run in a terminal");
  ScopeGuard undo([this] { TearDown(); });
  SetUpLocale();
  OpenSignalPipe();
  SetUpCurses();
  undo.Dismiss();
  g_instanceExists = true;
}

// Makes the self-pipe and points the signals at it, before curses starts
// (curses then leaves SIGWINCH, SIGINT and SIGTERM to us).
void CursesTerminal::Impl::OpenSignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make the signal pipe: ") + std::strerror(errno));
  pipeRead.Reset(fds[0]);
  pipeWrite.Reset(fds[1]);
  g_signalWrite = pipeWrite.Get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &sa, &previous[i]);
  handlersInstalled = true;
}

// Starts curses in raw mode with its own input handling off.
void CursesTerminal::Impl::SetUpCurses() {
  screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    const char* term = std::getenv("TERM");
    throw std::runtime_error(std::string("cannot drive this terminal (TERM=") + (term ? term : "") + ")");
  }
  g_cursesActive = true;
  InstallRestoreHooks();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  typeahead(-1);  // pending keys must not hold back a redraw
  // Rows that moved are moved on the terminal by ScrollRows, rather than
  // sent again; curses itself looks for no moved lines.
  idlok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  LookUpScrollCapabilities();
  ColourMode colours = SetUpColours();
  int rows, columns;
  ReadSize(rows, columns);
  renderer = FrameRenderer(colours, MakeGlyphTable(::wcwidth), rows, columns);
}

// Gives back everything the constructor took, whatever stage it reached.
void CursesTerminal::Impl::TearDown() {
  RestoreTerminal();
  if (screen) {
    delscreen(screen);
    screen = nullptr;
    std::set_terminate(g_previousTerminate);
  }
  if (handlersInstalled) {
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    handlersInstalled = false;
  }
  g_signalWrite = -1;
  pipeRead.Reset();
  pipeWrite.Reset();
  g_instanceExists = false;
}

// Chooses the colour mode and makes its pairs.
ColourMode CursesTerminal::Impl::SetUpColours() {
  if (!has_colors() || start_color() == ERR) return ColourMode::kMono;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  ColourMode mode = ChooseColourMode(COLORS, COLOR_PAIRS);
  for (const ColourPair& pair : ColourPairs(mode)) init_pair(pair.number, pair.foreground, pair.background);
  return mode;
}

// Reads the window size from the terminal and tells curses.
void CursesTerminal::Impl::ReadSize(int& rows, int& columns) {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  rows = LINES;
  columns = COLS;
}

// Drains the self-pipe: a resize redraws, a terminating signal ends the program.
void CursesTerminal::Impl::TakeSignals() {
  bool resized = false;
  int ending = 0;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(pipeRead.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == SIGWINCH)
        resized = true;
      else
        ending = buf[i];
    }
  }
  if (resized && !renderer.Suspended()) {
    int rows, columns;
    ReadSize(rows, columns);
    Apply(renderer.Resize(rows, columns));
  }
  if (ending) throw ProgramExit{128 + ending};
}

// Ends curses for a command shell, remembering its terminal modes, and
// leaves the model on the plain terminal.
void CursesTerminal::Impl::Suspend(const Screen& screen) {
  if (renderer.Suspended()) return;
  def_prog_mode();
  RestoreTerminal();
  renderer.Suspend();
  ShowPlain(PlanPlainScreen(CaptureFrame(screen), renderer.Glyphs(), renderer.Rows(), renderer.Columns()));
}

// Restarts curses and repaints; the next Present draws every cell.
void CursesTerminal::Impl::Resume() {
  if (!renderer.Suspended()) return;
  reset_prog_mode();
  g_cursesActive = true;
  int rows, columns;
  ReadSize(rows, columns);
  Apply(renderer.Resume(rows, columns));
}

CursesTerminal::CursesTerminal() : impl_(std::make_unique<Impl>()) {}
CursesTerminal::~CursesTerminal() = default;
void CursesTerminal::Present(const Screen& screen) { impl_->Present(screen); }
void CursesTerminal::Suspend(const Screen& screen) { impl_->Suspend(screen); }
void CursesTerminal::Resume() { impl_->Resume(); }
WaitSource& CursesTerminal::Signals() { return impl_->signals; }
int CursesTerminal::Rows() const { return impl_->renderer.Rows(); }
int CursesTerminal::Columns() const { return impl_->renderer.Columns(); }

}  // namespace dorvale

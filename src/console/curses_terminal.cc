// The curses side: the frames (wanted and drawn), the colour pairs, the
// glyph table for this locale, the signal self-pipe and the restore hooks.
//
// Colour pairs are numbered ((fg ^ 7) << 3) | bg, so that pair 0, which
// curses fixes as the default, is light grey on black: normal video. With
// 16 colours there are pairs for foregrounds 0 to 15 (128 pairs); with 8,
// foregrounds 0 to 7 (64 pairs) and bright ones drawn bold. Backgrounds
// 8 to 15 show as 0 to 7 and foregrounds 16 to 31 blink, as on a PC.
#include "console/curses_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/errors.h"
#include "console/screen.h"

// Last, and without its function-like macros (erase, move, clear...), which
// would otherwise rewrite any such call in the code below.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace dorvale {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// A burst of bells between two frames rings at most this often.
constexpr std::uint64_t kMaxBellsPerFrame = 8;
// PC colour numbers 0 to 7 as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// What the signal handler reads: where to write, and whether a command
// shell has the terminal (its Ctrl-C is not ours).
int g_signalWrite = -1;
volatile sig_atomic_t g_shellRunning = 0;
// True while curses owns the terminal; the restore hooks end it once.
std::atomic<bool> g_cursesActive{false};
std::terminate_handler g_previousTerminate = nullptr;
bool g_instanceExists = false;

// Passes a signal to the self-pipe.
void OnSignal(int sig) {
  if (sig == SIGINT && g_shellRunning) return;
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

struct Frame {
  std::array<std::array<Cell, Screen::kCols>, Screen::kRows> cells{};
  int row = 1, column = 1;
  bool visible = true;
  int startLine = 7;
};

// Copies what the terminal must show from the model. In the pending state
// the cursor stays in column 80 of the row it filled.
Frame Capture(const Screen& s) {
  Frame f;
  for (int r = 1; r <= Screen::kRows; ++r)
    for (int c = 1; c <= Screen::kCols; ++c) f.cells[r - 1][c - 1] = s.At(r, c);
  f.row = s.RawRow();
  f.column = s.RawColumn();
  f.visible = s.CursorVisible();
  f.startLine = s.CursorStartLine();
  return f;
}

// Tells whether the model's cursor still matches `f`.
bool SameCursor(const Frame& f, const Screen& s) {
  return f.row == s.RawRow() && f.column == s.RawColumn() && f.visible == s.CursorVisible() &&
         f.startLine == s.CursorStartLine();
}

enum class ColourMode { kMono, kEight, kSixteen };

}  // namespace

struct CursesTerminal::Impl {
  // The self-pipe as a background source of the clock.
  class SignalSource : public WaitSource {
   public:
    explicit SignalSource(Impl& owner) : owner_(owner) {}
    int Fd() const override { return owner_.pipe[0]; }
    bool Ready() override { return false; }
    void Service() override { owner_.TakeSignals(); }

   private:
    Impl& owner_;
  };

  Impl();
  ~Impl() { TearDown(); }

  void Present(const Screen& screen);
  void Suspend();
  void Resume();

  void OpenSignalPipe();
  void TearDown();
  void SetUpCurses();
  void SetUpColours();
  void BuildGlyphs();
  void ReadSize();
  void TakeSignals();
  void Redraw();
  void Draw();
  void DrawModel();
  void DrawNotice();
  void PutCell(int row, int column, const Cell& cell);
  void SetCursorMode(int mode);
  void RingBells(std::uint64_t count);

  SCREEN* screen = nullptr;
  int pipe[2] = {-1, -1};
  struct sigaction previous[kSignalCount] = {};
  bool handlersInstalled = false;
  SignalSource signals{*this};
  int rows = 0, columns = 0;
  ColourMode colours = ColourMode::kMono;
  std::array<wchar_t, 256> glyphs{};
  std::optional<Frame> wanted;  // the model as last presented
  std::optional<Frame> drawn;   // what the terminal shows; none: redraw all
  std::optional<std::uint64_t> changes;
  std::uint64_t bells = 0;
  int cursorMode = -1;  // as last set with curs_set; -1 unknown
  bool suspended = false;
  bool forceRedraw = false;
};

// Takes over the terminal, or gives back what it took and throws.
CursesTerminal::Impl::Impl() {
  if (g_instanceExists) throw std::logic_error("only one CursesTerminal may exist");
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("dorvale must run in a terminal");
  try {
    SetUpLocale();
    OpenSignalPipe();
    SetUpCurses();
  } catch (...) {
    TearDown();
    throw;
  }
  g_instanceExists = true;
}

// Makes the self-pipe and points the signals at it, before curses starts
// (curses then leaves SIGWINCH, SIGINT and SIGTERM to us).
void CursesTerminal::Impl::OpenSignalPipe() {
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make the signal pipe: ") + std::strerror(errno));
  g_signalWrite = pipe[1];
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
  scrollok(stdscr, FALSE);
  SetUpColours();
  BuildGlyphs();
  ReadSize();
}

// Gives back everything the constructor took, whatever stage it reached.
void CursesTerminal::Impl::TearDown() {
  RestoreTerminal();
  g_shellRunning = 0;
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
  for (int& fd : pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  g_instanceExists = false;
}

// Chooses the colour mode and makes its pairs.
void CursesTerminal::Impl::SetUpColours() {
  if (!has_colors() || start_color() == ERR) return;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  if (COLORS >= 16 && COLOR_PAIRS >= 128)
    colours = ColourMode::kSixteen;
  else if (COLOR_PAIRS >= 64)
    colours = ColourMode::kEight;
  else
    return;
  int foregrounds = colours == ColourMode::kSixteen ? 16 : 8;
  for (int fg = 0; fg < foregrounds; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      int pair = ((fg ^ 7) << 3) | bg;
      short curses = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
      if (pair != 0) init_pair(static_cast<short>(pair), curses, kCursesColour[bg]);
    }
  }
}

// Fixes the character each byte shows as; a glyph this locale cannot show
// in one column becomes '?' so the rows stay aligned.
void CursesTerminal::Impl::BuildGlyphs() {
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(b)));
    glyphs[b] = ::wcwidth(c) == 1 ? c : L'?';
  }
}

// Reads the window size from the terminal and tells curses.
void CursesTerminal::Impl::ReadSize() {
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
    ssize_t n = ::read(pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == SIGWINCH)
        resized = true;
      else
        ending = buf[i];
    }
  }
  if (resized && !suspended) Redraw();
  if (ending) throw ProgramExit{128 + ending};
}

// Redraws everything at the terminal's new size.
void CursesTerminal::Impl::Redraw() {
  ReadSize();
  drawn.reset();
  clearok(curscr, TRUE);
  if (wanted) Draw();
}

// Captures and draws the model unless neither it nor the cursor changed.
void CursesTerminal::Impl::Present(const Screen& s) {
  if (suspended) return;
  bool unchanged = !forceRedraw && wanted && changes == s.Changes() && SameCursor(*wanted, s);
  if (!unchanged) {
    wanted = Capture(s);
    changes = s.Changes();
    forceRedraw = false;
    Draw();
  }
  RingBells(s.BellCount());
}

// Shows the wanted frame, or the notice when the terminal is too small.
void CursesTerminal::Impl::Draw() {
  if (rows < Screen::kRows || columns < Screen::kCols)
    DrawNotice();
  else
    DrawModel();
}

// Draws the cells that differ from the frame on the terminal, then the cursor.
void CursesTerminal::Impl::DrawModel() {
  bool full = !drawn;
  if (full) erase();
  for (int r = 0; r < Screen::kRows; ++r)
    for (int c = 0; c < Screen::kCols; ++c)
      if (full || wanted->cells[r][c] != drawn->cells[r][c]) PutCell(r, c, wanted->cells[r][c]);
  move(wanted->row - 1, wanted->column - 1);
  refresh();
  SetCursorMode(!wanted->visible ? 0 : wanted->startLine >= 7 ? 1 : 2);
  drawn = wanted;
}

// Puts one cell in its glyph and colours.
void CursesTerminal::Impl::PutCell(int row, int column, const Cell& cell) {
  int fg = cell.fg & 15, bg = cell.bg & 7;
  attr_t attrs = cell.fg >= 16 ? A_BLINK : A_NORMAL;
  int pair = 0;
  switch (colours) {
    case ColourMode::kSixteen:
      pair = ((fg ^ 7) << 3) | bg;
      break;
    case ColourMode::kEight:
      pair = (((fg & 7) ^ 7) << 3) | bg;
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kMono:
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      break;
  }
  wchar_t text[2] = {glyphs[cell.ch], L'\0'};
  cchar_t cc;
  setcchar(&cc, text, attrs, static_cast<short>(pair), nullptr);
  mvadd_wch(row, column, &cc);  // ERR in the bottom-right cell, which is drawn all the same
}

// Tells the user the terminal is too small, wrapped to its width.
void CursesTerminal::Impl::DrawNotice() {
  std::string text = "dorvale needs a terminal of at least 80 columns by 25 rows; this one is " +
                     std::to_string(columns) + " by " + std::to_string(rows) + ". Please enlarge it.";
  erase();
  attrset(A_NORMAL);
  int width = columns > 0 ? columns : 1;
  int row = 0;
  std::size_t pos = 0;
  while (pos < text.size() && row < rows) {
    std::size_t length = std::min<std::size_t>(width, text.size() - pos);
    if (pos + length < text.size()) {
      std::size_t space = text.rfind(' ', pos + length);
      if (space != std::string::npos && space > pos) length = space - pos;
    }
    mvaddnstr(row++, 0, text.c_str() + pos, static_cast<int>(length));
    pos += length;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  refresh();
  SetCursorMode(0);
  drawn.reset();
}

// Shows, thins or hides the cursor (0 hidden, 1 normal, 2 block).
void CursesTerminal::Impl::SetCursorMode(int mode) {
  if (mode == cursorMode) return;
  curs_set(mode);
  cursorMode = mode;
}

// Rings once for each bell the model counted since the last frame.
void CursesTerminal::Impl::RingBells(std::uint64_t count) {
  if (count < bells) bells = count;  // a new model started over
  for (std::uint64_t n = std::min(count - bells, kMaxBellsPerFrame); n > 0; --n) beep();
  bells = count;
}

// Ends curses for a command shell, remembering its terminal modes.
void CursesTerminal::Impl::Suspend() {
  if (suspended) return;
  def_prog_mode();
  RestoreTerminal();
  g_shellRunning = 1;
  suspended = true;
}

// Restarts curses, repaints, and makes the next Present draw every cell.
void CursesTerminal::Impl::Resume() {
  if (!suspended) return;
  g_shellRunning = 0;
  suspended = false;
  reset_prog_mode();
  g_cursesActive = true;
  ReadSize();
  clearok(curscr, TRUE);
  refresh();
  cursorMode = -1;
  drawn.reset();
  forceRedraw = true;
}

CursesTerminal::CursesTerminal() : impl_(std::make_unique<Impl>()) {}
CursesTerminal::~CursesTerminal() = default;
void CursesTerminal::Present(const Screen& screen) { impl_->Present(screen); }
void CursesTerminal::Suspend() { impl_->Suspend(); }
void CursesTerminal::Resume() { impl_->Resume(); }
WaitSource& CursesTerminal::Signals() { return impl_->signals; }
int CursesTerminal::Rows() const { return impl_->rows; }
int CursesTerminal::Columns() const { return impl_->columns; }

}  // namespace dorvale

#include "support/station_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/exec_args.h"
#include "support/direwolf_pair.h"

namespace dorvale::testing {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t i = text.find(from); i != std::string::npos; i = text.find(from, i + to.size()))
    text.replace(i, from.size(), to);
}

// Reads a whole file; empty when it is not there (yet).
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Pause(double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); }

// Reads screens until one satisfies `ok` or `seconds` pass; the last one
// read goes to `last`.
bool WaitDump(const std::function<ScreenDump()>& read, const std::function<bool(const ScreenDump&)>& ok,
              double seconds, ScreenDump* last) {
  auto deadline = After(seconds);
  for (;;) {
    ScreenDump dump = read();
    if (last) *last = dump;
    if (ok(dump)) return true;
    if (Clock::now() > deadline) return false;
    Pause(0.02);
  }
}

}  // namespace

bool ScreenDump::Has(const std::string& text) const {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

bool AtMenu(const ScreenDump& d) {
  return d.Has("0. Exit") && d.Row(24).find("CHOICE ?") != std::string::npos;
}

std::vector<std::string> DefaultDataLines(const std::string& port) {
  return {"PK232",
          "N0CALL",
          "COM1:1200,E,7,1,CS60000,RB15360",
          port,
          "RESTART",
          "3",
          "D",
          "CONV",
          "T",
          "*** DISCONNECTED",
          "17",
          "19",
          "5",
          "*",
          "ECHO OFF",
          "MY PK232",
          "AWLEN 8",
          "PARITY 0",
          "2",
          "Varnholt BBS ",
          "Mail",
          "18",
          "3",
          "Ready to receive mail!",
          "For ASCII END text with /EX as the last line",
          "For binary file send  /B FILENAME.EXT  now!",
          "MAIL RECEIVED AT ",
          "5",
          "100",
          "100",
          "500",
          "5000",
          "6000",
          "***",
          "ENTER",
          "UP TO",
          "15 CHARACTERS",
          "PER KEY",
          "FIVE",
          "SIX",
          "SEVEN",
          "EIGHT",
          "NINE",
          ""};
}

StationRun::StationRun(std::vector<std::string> dataLines, const std::string& script,
                       std::vector<std::string> simulatorOptions,
                       const std::function<void(const TempDir&)>& prepare, long fileSizeLimit,
                       const std::string& workDir, std::vector<std::string> arguments) {
  // Over TCP the data file waits for the port the simulator picks.
  bool overTcp = false;
  for (const std::string& line : dataLines) overTcp |= line.find("@TCP@") != std::string::npos;
  auto writeDataFile = [&](const std::string& tcpPort) {
    std::string text;
    for (std::string line : dataLines) {
      Replace(line, "@LINK@", Link());
      Replace(line, "@TCP@", tcpPort);
      text += line + "\r\n";
    }
    dir_.Put("DORV6.DAT", text);
  };
  if (!dataLines.empty() && !overTcp) writeDataFile("");
  if (prepare) prepare(dir_);
  if (overTcp)
    simulatorOptions.insert(simulatorOptions.end(), {"--tcp", "0", "--port-file", dir_.Path("tcp.port")});
  StartSimulator(script, std::move(simulatorOptions));
  if (overTcp) writeDataFile(std::to_string(std::atoi(Slurp(dir_.Path("tcp.port")).c_str())));
  StartStation(fileSizeLimit, workDir, std::move(arguments));
}

StationRun::StationRun(std::vector<std::string> dataLines, const OnAir& air,
                       const std::function<void(const TempDir&)>& prepare)
    : netns_(air.netns) {
  std::string text;
  for (const std::string& line : dataLines) text += line + "\r\n";
  if (!dataLines.empty()) dir_.Put("DORV6.DAT", text);
  if (prepare) prepare(dir_);
  StartStation(0, "", {});
}

StationRun::~StationRun() {
  // Ended as a user ends it, so that it lets go of its port's lock in the
  // system's lock directory; killed only when it does not end.
  if (dorvale_ > 0 && status_ < 0) {
    kill(dorvale_, SIGCONT);
    kill(dorvale_, SIGTERM);
    if (WaitExit(5) < 0) {
      kill(dorvale_, SIGKILL);
      waitpid(dorvale_, nullptr, 0);
    }
  }
  stop_ = true;
  if (drain_.joinable()) drain_.join();
  if (master_ >= 0) close(master_);
  if (sim_ > 0) {
    kill(sim_, SIGCONT);  // a test may have stopped it
    kill(sim_, SIGTERM);
    waitpid(sim_, nullptr, 0);
  }
}

void StationRun::StartSimulator(const std::string& script, std::vector<std::string> options) {
  std::vector<std::string> args = {PK232SIM_BINARY, "--link", Link(), "--transcript",
                                   dir_.Path("transcript.log")};
  for (std::string& option : options) {
    Replace(option, "@DIR@", dir_.path());
    args.push_back(std::move(option));
  }
  if (!script.empty()) {
    std::string text = script;
    Replace(text, "@DIR@", dir_.path());
    dir_.Put("test.script", text);
    args.push_back("--script");
    args.push_back(dir_.Path("test.script"));
  }
  sim_ = fork();
  if (sim_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    int err = open(dir_.Path("sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    dup2(err, 1);  // what --verbose shows of the remote's side, too
    std::vector<char*> argv = ExecArgs(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto deadline = After(10);
  struct stat st;
  while (lstat(Link().c_str(), &st) != 0) {
    if (Clock::now() > deadline) throw std::runtime_error("pk232sim did not publish its link");
    Pause(0.01);
  }
}

void StationRun::StartStation(long fileSizeLimit, const std::string& workDir,
                              std::vector<std::string> arguments) {
  std::vector<std::string> args = {DORVALE_BINARY};
  for (std::string& a : arguments) {
    Replace(a, "@DIR@", dir_.path());
    Replace(a, "@LINK@", Link());
    args.push_back(std::move(a));
  }
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  dorvale_ = forkpty(&master_, nullptr, nullptr, &size);
  if (dorvale_ < 0) throw std::runtime_error("forkpty failed");
  if (dorvale_ > 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (dorvale_ == 0) {
    if (chdir(workDir.empty() ? dir_.path().c_str() : dir_.Path(workDir).c_str()) != 0) _exit(126);
    if (!netns_.empty() && !EnterNetworkNamespace(netns_)) _exit(125);
    setenv("TERM", "xterm", 1);
    setenv("DORVALE_SCREEN_DUMP", dir_.Path("screen.txt").c_str(), 1);
    if (fileSizeLimit > 0) {
      struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    }
    std::vector<char*> argv = ExecArgs(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The terminal's output feeds the emulator and is kept; the model is read
  // from the dump.
  drain_ = std::thread([this] {
    while (!stop_) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      std::lock_guard<std::mutex> lock(shownMutex_);
      if (!TakeOutput()) break;
    }
  });
}

// Feeds the emulator all the output waiting; false once the terminal is
// closed. Called with shownMutex_ held, so the output is never read ahead
// of a resize.
bool StationRun::TakeOutput() {
  char buf[4096];
  for (;;) {
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    shown_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    output_.append(buf, static_cast<std::size_t>(n));
    constexpr std::size_t kKept = 1 << 20;
    if (output_.size() > 2 * kKept) output_.erase(0, output_.size() - kKept);
  }
}

void StationRun::Resize(int rows, int columns) {
  std::lock_guard<std::mutex> lock(shownMutex_);
  TakeOutput();  // what was drawn at the old size
  shown_.Resize(rows, columns);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0)
    throw std::runtime_error("cannot resize the station's terminal");
}

ScreenDump StationRun::Shown() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  ScreenDump dump;
  dump.cursorRow = shown_.CursorRow();
  dump.cursorColumn = shown_.CursorColumn();
  dump.cursorVisible = shown_.CursorVisible();
  dump.alternateScreen = shown_.AlternateScreen();
  for (int r = 1; r <= shown_.Rows(); ++r) {
    dump.rows.push_back(shown_.RowText(r));
    dump.reverse.push_back(shown_.ReverseMarks(r));
  }
  return dump;
}

bool StationRun::WaitShown(const std::function<bool(const ScreenDump&)>& ok, double seconds,
                           ScreenDump* last) {
  return WaitDump([this] { return Shown(); }, ok, seconds, last);
}

std::string StationRun::TerminalOutput() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  return output_;
}

void StationRun::Type(const std::string& bytes) {
  // Keys typed one at a time, as a person would, so that a key sequence is
  // never cut by the escape timeout. A program that stops reading its
  // keys fails the test instead of hanging it.
  auto deadline = After(30);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw std::runtime_error("cannot type on the station's terminal");
    if (Clock::now() > deadline) throw std::runtime_error("the station stopped reading its keys");
    pollfd p = {master_, POLLOUT, 0};
    poll(&p, 1, 50);
  }
  Pause(0.05);
}

ScreenDump StationRun::Screen() const {
  ScreenDump dump;
  std::istringstream in(Slurp(dir_.Path("screen.txt")));
  std::string line;
  if (!std::getline(in, line)) return dump;
  std::sscanf(line.c_str(), "cursor %d %d", &dump.cursorRow, &dump.cursorColumn);
  for (int r = 0; r < 25 && std::getline(in, line); ++r) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    dump.rows.push_back(line);
  }
  for (int r = 0; r < 25 && std::getline(in, line); ++r) dump.reverse.push_back(line);
  if (dump.rows.size() != 25) dump.rows.assign(25, "");
  return dump;
}

bool StationRun::WaitScreen(const std::function<bool(const ScreenDump&)>& ok, double seconds,
                            ScreenDump* last) {
  return WaitDump([this] { return Screen(); }, ok, seconds, last);
}

std::vector<pk232sim::Chunk> StationRun::Transcript() const {
  return pk232sim::ReadTranscript(dir_.Path("transcript.log"));
}

bool StationRun::WaitSent(const std::string& text, double seconds) {
  auto deadline = After(seconds);
  for (;;) {
    if (pk232sim::StationBytes(Transcript()).find(text) != std::string::npos) return true;
    if (Clock::now() > deadline) return false;
    Pause(0.02);
  }
}

bool StationRun::EnterTerminalMode(double seconds) {
  if (!WaitScreen(AtMenu, seconds)) return false;
  Type("3\r");
  return WaitText("Com Mode>", seconds);
}

bool StationRun::EnterConverse(double seconds) {
  if (!EnterTerminalMode(seconds)) return false;
  Type("*");
  Type("\r");
  if (!WaitText("cmd:", seconds)) return false;
  Type("CONV\r");
  return true;
}

void StationRun::LeaveLoopAndExit() {
  Alt('q');
  EXPECT_TRUE(WaitScreen(AtMenu, 10)) << "no menu after Alt-Q";
  Type("0\r");
  EXPECT_EQ(WaitExit(), 0);
}

int StationRun::WaitExit(double seconds) {
  auto deadline = After(seconds);
  for (;;) {
    int status = 0;
    if (waitpid(dorvale_, &status, WNOHANG) == dorvale_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() > deadline) return -1;
    Pause(0.02);
  }
}

bool StationRun::WaitReopened(const std::string& failure, double seconds) const {
  auto reopened = [&] {
    std::string log = dir_.Get("dorvale.log");
    std::size_t failed = log.find(failure);
    return failed != std::string::npos && log.find("port opened: ", failed) != std::string::npos;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!reopened()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace dorvale::testing

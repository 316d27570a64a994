// End-to-end: the built dorvale and the real minicom on one serial port,
// the simulator's. Both honour UUCP lock files in the system's lock
// directory, so each refuses the port while the other holds it. minicom
// names its lock after the path it is given, so it is given the device the
// simulator's link resolves to, as a user gives it /dev/ttyUSB0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "link/uucp_lock.h"
#include "support/mailbox_run.h"
#include "support/sim_process.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

using std::chrono::steady_clock;

bool Elapsed(steady_clock::time_point start, double seconds) {
  return steady_clock::now() - start > std::chrono::duration<double>(seconds);
}

std::string PidLine(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// minicom in a pseudo-terminal of its own, with a configuration of its own
// (HOME is a directory of the test's: no modem initialisation or reset).
class Minicom {
 public:
  explicit Minicom(const std::string& device)
      : lockFile_(UucpLockDirectory().Current() + "/LCK.." + UucpLockName(device)) {
    home_.Put(".minirc.dfl", "pu minit\npu mreset\npu mhangup\n");
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("HOME", home_.path().c_str(), 1);
      ::setenv("TERM", "xterm", 1);
      ::execlp("minicom", "minicom", "-D", device.c_str(), "-b", "9600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  // Killed, minicom leaves its lock: the system's lock directory keeps no
  // stale lock of a test's.
  ~Minicom() {
    Signal(SIGKILL);
    if (status_ < 0) ::waitpid(pid_, nullptr, 0);
    ::close(master_);
    if (pk232sim::testing::ReadFile(lockFile_) == PidLine(pid_)) ::unlink(lockFile_.c_str());
  }
  pid_t pid() const { return pid_; }
  void Signal(int sig) {
    if (status_ < 0) ::kill(pid_, sig);
  }
  // Reads what minicom shows until it holds `text`.
  bool WaitOutput(const std::string& text, double seconds) {
    auto start = steady_clock::now();
    while (output_.find(text) == std::string::npos) {
      if (Elapsed(start, seconds)) return false;
      pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) ::usleep(20000);
    }
    return true;
  }
  // Waits for minicom to end; its exit status, or -1.
  int WaitExit(double seconds) {
    auto start = steady_clock::now();
    while (status_ < 0 && !Elapsed(start, seconds)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      WaitOutput("\x01never", 0.05);
    }
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  std::string lockFile_;
  TempDir home_;
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
};

// A lock file's bytes, empty when there is none.
std::string ReadLock(const std::string& file) { return pk232sim::testing::ReadFile(file); }

// Waits until the lock file holds `pid` (or, with 0, is gone).
bool WaitLock(const std::string& file, pid_t pid, double seconds = 10) {
  auto start = steady_clock::now();
  while (ReadLock(file) != (pid ? PidLine(pid) : "")) {
    if (Elapsed(start, seconds)) return false;
    ::usleep(20000);
  }
  return true;
}

// The simulator's port as both programs lock it.
struct SharedPort {
  std::string device;    // where the link leads: /dev/pts/N
  std::string lockFile;  // /run/lock/LCK..pts_N
};

SharedPort PortOf(const StationRun& run) {
  char* real = ::realpath(run.Link().c_str(), nullptr);
  SharedPort port;
  if (!real) return port;
  port.device = real;
  std::free(real);
  port.lockFile = UucpLockDirectory().Current() + "/LCK.." + UucpLockName(port.device);
  return port;
}

class PortLockEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UucpLockDirectory().Current().empty()) GTEST_SKIP() << "this system has no lock directory";
    ASSERT_EQ(std::system("command -v minicom >/dev/null"), 0)
        << "minicom is not installed (scripts/install-deps.sh installs it)";
  }
};

TEST_F(PortLockEndToEndTest, MinicomHoldingThePortIsNamedAndItsStaleLockIsTakenOnceItIsKilled) {
  StationRun run(QuickMailboxLines());
  ASSERT_TRUE(run.WaitScreen(AtMenu, 20));
  SharedPort port = PortOf(run);
  ASSERT_FALSE(port.device.empty());
  Minicom minicom(port.device);
  ASSERT_TRUE(WaitLock(port.lockFile, minicom.pid())) << "minicom did not lock " << port.lockFile;

  run.Type("3\r");
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& s) { return s.Row(25).find("(hit any key)") != std::string::npos; }, 20, &d));
  std::string said = "Serial port: Device unavailable: " + run.Link() + " is in use by minicom (pid " +
                     std::to_string(minicom.pid()) + ")";
  EXPECT_EQ(d.Row(25).rfind("Serial port: Device unavailable: ", 0), 0u) << d.Row(25);
  EXPECT_NE(d.Row(25).find("(see dorvale.log)  (hit any key)"), std::string::npos) << d.Row(25);
  EXPECT_NE(run.dir().Get("dorvale.log").find(said + "\n"), std::string::npos)
      << run.dir().Get("dorvale.log");
  EXPECT_EQ(ReadLock(port.lockFile), PidLine(minicom.pid())) << "minicom's lock is left alone";

  // Killed, minicom leaves its lock behind: stale, and the station takes it.
  minicom.Signal(SIGKILL);
  EXPECT_EQ(minicom.WaitExit(10), 128);
  EXPECT_EQ(ReadLock(port.lockFile), PidLine(minicom.pid()));
  run.Type(" ");
  ASSERT_TRUE(run.EnterTerminalMode());
  EXPECT_TRUE(WaitLock(port.lockFile, run.pid()));
  run.LeaveLoopAndExit();
  EXPECT_TRUE(WaitLock(port.lockFile, 0)) << "released when the station leaves the port";
}

TEST_F(PortLockEndToEndTest, MinicomRefusesThePortTheStationHoldsUntilASignalEndsTheStation) {
  StationRun run(QuickMailboxLines());
  ASSERT_TRUE(run.EnterTerminalMode());
  SharedPort port = PortOf(run);
  ASSERT_TRUE(WaitLock(port.lockFile, run.pid())) << ReadLock(port.lockFile);

  {
    Minicom minicom(port.device);
    EXPECT_TRUE(minicom.WaitOutput("Device " + port.device + " is locked.", 10)) << minicom.output();
    EXPECT_EQ(minicom.WaitExit(10), 1);
  }
  EXPECT_EQ(ReadLock(port.lockFile), PidLine(run.pid()));

  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.WaitExit(), 128 + SIGTERM);
  EXPECT_EQ(ReadLock(port.lockFile), "") << "a signal releases the lock too";
  Minicom after(port.device);
  EXPECT_TRUE(WaitLock(port.lockFile, after.pid())) << "and minicom may have the port";
}

}  // namespace
}  // namespace dorvale::testing

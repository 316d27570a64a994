// UUCP port locks in a lock directory of the test's own, against a real
// pseudo-terminal (the device a simulator or a test gives the station).
#include "link/uucp_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "link/termios_serial_port.h"
#include "support/error_of.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

using testing::DetailOf;
using testing::TempDir;

// A pseudo-terminal whose slave stands for the TNC's device.
class Pty {
 public:
  // Opening the slave by name needs grantpt and unlockpt first. O_NOCTTY keeps the terminal from
  // becoming the test's controlling terminal. The master stays open for the object's life, since
  // the slave exists only as long as it does.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::ptsname(master_);
  }
  ~Pty() { ::close(master_); }
  const std::string& slave() const { return slave_; }
  // "pts_N": the lock name of the slave.
  std::string LockName() const { return "pts_" + slave_.substr(slave_.rfind('/') + 1); }

 private:
  int master_ = -1;
  std::string slave_;
};

// A process that holds a lock and stays alive until the test ends.
class Holder {
 public:
  // Waits up to 500 * 2 ms, about one second, for the child to become sleep. Without the wait a
  // test could read the old name and find the wrong program in the message.
  Holder() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec has happened the holder still bears the test's name.
    for (int i = 0; i < 500 && Name() != "sleep"; ++i) ::usleep(2000);
  }
  ~Holder() { Kill(); }
  void Kill() {
    // If the fork failed the pid is -1, and kill(-1) would signal every process this user may
    // signal. The waitpid below matters as well: until it is reaped, a killed child still has a
    // pid and would look alive.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  std::string Name() const {
    // Linux gives the program's name here, followed by a newline. If the process cannot be read
    // the result is empty, which the wait in the constructor takes as not ready yet.
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/comm").c_str(), "r");
    char name[32] = {};
    if (f) {
      if (!std::fgets(name, sizeof name, f)) name[0] = 0;
      std::fclose(f);
    }
    std::string text = name;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  pid_t pid_ = -1;
};

std::string PidLine(pid_t pid) {
  char text[16];
  // The pid is right-aligned in ten columns: 1234 becomes six spaces, the digits and a newline.
  // That is 11 characters, which fit the buffer with the closing zero.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Every file the lock directory holds.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // A directory is listed in no particular order, so the names are sorted to make comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

// A pseudo-terminal and a lock directory of the test's own.
class UucpLockTest : public ::testing::Test {
 protected:
  // The members build on each other in this order: the file name needs the terminal, the directory
  // needs the path, and the lock needs the directory. They end in reverse, so the lock goes while
  // its directory still exists.
  Pty pty;
  TempDir locks;
  std::string file = "LCK.." + pty.LockName();
  UucpLockDirectory directory{{locks.path()}};
  UucpLock lock{directory};
};

TEST_F(UucpLockTest, NamesTheDeviceAsSerialProgramsDo) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Under /dev the rest of the path is kept with each slash turned into an underscore, so
  // /dev/pts/3 and /dev/ttyS3 cannot share a name. Outside /dev only the last part counts.
  const Case cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/ttyS0", "ttyS0"},
      {"/dev/pts/3", "pts_3"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
       "serial_by-id_usb-FTDI_FT232R_USB_UART_A1-if00-port0"},
      {"/home/op/tnc.tty", "tnc.tty"},
  };
  for (const Case& c : cases) EXPECT_EQ(UucpLockName(c.path), c.name) << c.path;
}

TEST_F(UucpLockTest, ALinkLocksTheDeviceItResolvesTo) {
  TempDir dir;
  ASSERT_EQ(::symlink(pty.slave().c_str(), dir.Path("tnc.tty").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("tnc.tty").c_str(), dir.Path("again").c_str()), 0);
  const std::vector<std::string> device = {pty.LockName()};
  EXPECT_EQ(UucpLockNames(pty.slave()), device);
  EXPECT_EQ(UucpLockNames(dir.Path("tnc.tty")), device) << "a link outside /dev is not a name of its own";
  EXPECT_EQ(UucpLockNames(dir.Path("again")), device) << "links are followed to the end";
  // Dropping "/dev/" leaves "pts/N", so the path becomes /dev/./pts/N. The resolved name comes
  // first, then the name as it was spelled, "._pts_N".
  EXPECT_EQ(UucpLockNames("/dev/./" + pty.slave().substr(5)),
            (std::vector<std::string>{pty.LockName(), "._" + pty.LockName()}))
      << "a name under /dev that differs is locked too, as programs that keep the path lock it";
  EXPECT_TRUE(UucpLockNames(dir.Path("missing")).empty());
}

TEST_F(UucpLockTest, TakesTheLockAtomicallyAndReleasesIt) {
  TempDir links;
  ASSERT_EQ(::symlink(pty.slave().c_str(), links.Path("tnc.tty").c_str()), 0);
  lock.Take(links.Path("tnc.tty"));
  EXPECT_EQ(Entries(locks), std::vector<std::string>{file}) << "no temporary file is left";
  EXPECT_EQ(locks.Get(file), PidLine(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(locks.Path(file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "others must be able to read who holds the port";
  lock.Release();
  EXPECT_TRUE(Entries(locks).empty());

  // A lock another process made meanwhile in its place is not ours to remove.
  lock.Take(pty.slave());
  // Release must read the file again before removing it, because its name alone does not tell
  // whose lock it is.
  locks.Put(file, PidLine(1));
  lock.Release();
  EXPECT_EQ(locks.Get(file), PidLine(1));
}

TEST_F(UucpLockTest, ALiveHolderIsNamedAndADeadOnesLockIsTaken) {
  Holder holder;
  locks.Put(file, PidLine(holder.pid()));
  EXPECT_EQ(DetailOf(kDeviceUnavailable, [&] { lock.Take(pty.slave()); }),
            pty.slave() + " is in use by sleep (pid " + std::to_string(holder.pid()) + ")");
  EXPECT_EQ(locks.Get(file), PidLine(holder.pid())) << "a live holder's lock stays";
  // A refused Take leaves the object holding nothing, so a later Release cannot remove the other
  // process's file.
  EXPECT_TRUE(lock.Files().empty());

  holder.Kill();
  lock.Take(pty.slave());
  EXPECT_EQ(locks.Get(file), PidLine(::getpid())) << "a stale lock is replaced";

  // Our own lock, left from an earlier opening, is ours.
  lock.Take(pty.slave());
  // Taking the same device again must not list its file twice.
  EXPECT_EQ(lock.Files().size(), 1u);
}

TEST_F(UucpLockTest, ALockThatNamesNoProcessCountsAsHeldOnlyWhileYoung) {
  // An empty file, text without a number and a number that is no process id are treated alike.
  // Such a file may belong to a program that has created its lock but not yet written its pid, so
  // at first it is respected.
  for (const char* text : {"", "garbage\n", "   -1\n"}) {
    locks.Put(file, text);
    EXPECT_NE(DetailOf(kDeviceUnavailable, [&] { lock.Take(pty.slave()); }).find("names no process yet"),
              std::string::npos)
        << "being made: \"" << text << "\"";
    // Moves the file's access and modification times back by 60 seconds, past the age up to which
    // it counts as being made.
    timeval old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimes(locks.Path(file).c_str(), old), 0);
    lock.Take(pty.slave());
    EXPECT_EQ(locks.Get(file), PidLine(::getpid())) << "left behind: \"" << text << "\"";
    lock.Release();
  }
}

// What a lock directory that cannot be written made of a Take(), run as a
// user who may not write it.
struct UnwritableRun {
  bool ran = false;
  std::string outcome;  // "taken", or the error's detail
  std::string notes;    // what the note heard, one line each
};

// Works in a child process because giving up root cannot be undone, and returns what happened
// through a pipe. The result has ran false when no such user could be used or the child did not
// finish normally.
UnwritableRun TakeInUnwritable(const std::string& lockDir, const std::string& device) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && !nobody) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Root may write whatever the mode bits say, so the child becomes nobody. The group must
    // change first, since the right to change it is lost with the user id. Any other user stays as
    // it is, as the mode 0555 stops even the owner.
    if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) ::_exit(99);
    std::string notes;
    UucpLockDirectory directory({lockDir}, [&](const std::string& note) { notes += note + "\n"; });
    UucpLock lock(directory);
    std::string outcome;
    // Two openings with the same directory object, so that a note repeated at each opening would
    // appear twice in the report.
    for (int i = 0; i < 2; ++i) {
      try {
        lock.Take(device);
        outcome = lock.Files().empty() ? "taken" : "holds a file";
      } catch (const BasicError& e) {
        outcome = e.detail();
      }
    }
    std::string report = outcome + "\n" + notes;
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[512];
  // Reads until the child's end of the pipe closes. The parent has to close its own copy of the
  // write end first, or this loop would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  UnwritableRun run;
  run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The first line is the outcome and the rest the notes. With an empty report find gives npos,
  // and npos + 1 wraps to 0, so both parts come out empty.
  run.outcome = report.substr(0, report.find('\n'));
  run.notes = report.substr(report.find('\n') + 1);
  return run;
}

TEST_F(UucpLockTest, ALockDirectoryThatCannotBeWrittenIsSaidOnceAndNotFatal) {
  ::chmod(locks.path().c_str(), 0555);
  UnwritableRun run = TakeInUnwritable(locks.path(), pty.slave());
  ASSERT_TRUE(run.ran) << "no user to run as without the right to write";
  EXPECT_EQ(run.outcome, "taken");
  EXPECT_EQ(run.notes, "port lock: " + locks.path() +
                           " cannot be written (Permission denied); the port is "
                           "locked with flock only\n")
      << "said once for two openings";

  // Even so, a live holder's lock is honoured.
  Holder holder;
  ::chmod(locks.path().c_str(), 0755);
  // The directory is made writable just long enough to put the lock there, which a test not run as
  // root needs.
  locks.Put(file, PidLine(holder.pid()));
  ::chmod(locks.path().c_str(), 0555);
  run = TakeInUnwritable(locks.path(), pty.slave());
  EXPECT_NE(run.outcome.find(" is in use by sleep (pid "), std::string::npos) << run.outcome;
  ::chmod(locks.path().c_str(), 0755);

  // No lock directory at all: the same, said once.
  std::vector<std::string> notes;
  UucpLockDirectory none({locks.Path("missing"), locks.Path("missing too")},
                         [&](const std::string& note) { notes.push_back(note); });
  // One directory object serves both openings, so it can remember that the note has been given.
  UucpLock nowhere(none);
  nowhere.Take(pty.slave());
  nowhere.Take(pty.slave());
  EXPECT_EQ(notes, std::vector<std::string>{"port lock: there is no lock directory; the port is locked with "
                                            "flock only"});
}

TEST_F(UucpLockTest, TheTerminalPortHoldsTheLockOnlyWhileOpen) {
  testing::FakeClock clock;
  TermiosSerialPort port(clock, kWriteStallLimit, &directory);
  port.Open(pty.slave() + ":9600,N,8,1,CS0,DS0");
  EXPECT_EQ(locks.Get(file), PidLine(::getpid()));
  port.Close();
  EXPECT_TRUE(Entries(locks).empty()) << "released at the close";

  // An opening that fails after the lock was taken lets it go again.
  EXPECT_EQ(DetailOf(kDeviceUnavailable, [&] { port.Open("/dev/null:9600,N,8,1"); }),
            "/dev/null: not a serial port");
  EXPECT_TRUE(Entries(locks).empty());

  Holder holder;
  locks.Put(file, PidLine(holder.pid()));
  EXPECT_NE(
      DetailOf(kDeviceUnavailable, [&] { port.Open(pty.slave() + ":9600,N,8,1"); }).find("in use by sleep"),
      std::string::npos);
  EXPECT_FALSE(port.IsOpen()) << "the device is not even opened";
  // The dead holder's lock file is still there, so the next opening has to replace it before it
  // can leave the directory empty.
  holder.Kill();

  {
    TermiosSerialPort other(clock, kWriteStallLimit, &directory);
    other.Open(pty.slave() + ":9600,N,8,1,CS0,DS0");
    EXPECT_EQ(locks.Get(file), PidLine(::getpid()));
  }
  EXPECT_TRUE(Entries(locks).empty()) << "released when the port object ends";
}

}  // namespace
}  // namespace dorvale

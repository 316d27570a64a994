// The terminal-device serial port against a real pseudo-terminal: the test
// keeps the master side and plays the TNC on it, the port opens the slave.
// A small poll-based clock stands in for the program's clock. Control lines
// that a pseudo-terminal cannot show are played by a port whose
// ControlLines() the test scripts.
#include "link/termios_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "support/error_of.h"
#include "support/unprivileged.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A real clock: sleeps in poll() on the sources' descriptors (for input, or
// for room to write).
class PollClock : public Clock {
 public:
  // Real monotonic time, so the tests' time limits are really waited out. SleepUntil divides the
  // count by 1000 to get milliseconds, which makes MonoTime's unit the microsecond here.
  MonoTime Now() override {
    return std::chrono::duration_cast<MonoTime>(steady_clock::now().time_since_epoch());
  }
  LocalDateTime LocalNow() override { return {}; }
  // Services readable sources until a waker is ready or `deadline` passes.
  void SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) override {
    // Counted on entry, so a call that returns at once because a waker is already ready counts
    // too.
    ++sleeps;
    for (;;) {
      // The wakers are asked before the deadline is looked at, so a ready one ends the sleep
      // without a poll even when the deadline has passed. Background sources are serviced but
      // cannot end the sleep.
      for (WaitSource* w : wakers)
        if (w->Ready()) return;
      MonoTime now = Now();
      if (now >= deadline) return;
      // The set is built anew in each round because servicing a source can change its Fd(): a port
      // whose buffer has filled up answers -1 and must drop out of the next poll. An open port
      // that is also passed as a waker is listed twice and may be serviced twice in a round.
      std::vector<WaitSource*> all = background_;
      all.insert(all.end(), wakers.begin(), wakers.end());
      std::vector<pollfd> fds;
      std::vector<WaitSource*> owners;
      for (WaitSource* s : all)
        if (s->Fd() >= 0) {
          fds.push_back({s->Fd(), static_cast<short>(s->WantsRoom() ? POLLOUT : POLLIN), 0});
          owners.push_back(s);
        }
      // Rounded up, so that the last fraction of a millisecond does not become a poll of 0 ms that
      // spins: 400 us left gives 1 ms, 50 ms left gives 51. The cap of 200 ms makes the loop ask
      // Ready() again now and then, even if no descriptor stirs.
      auto ms = std::min<long long>((deadline - now).count() / 1000 + 1, 200);
      ::poll(fds.data(), fds.size(), static_cast<int>(ms));
      // poll() reports a hang-up or an error without being asked for it, so any bit in revents
      // leads to Service(); that is how a closed master reaches the port. fds and owners are
      // filled in step, so one index serves both.
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents) owners[i]->Service();
    }
  }
  std::size_t Background() const { return background_.size(); }
  int sleeps = 0;

 protected:
  // No poll comes first: each source with a descriptor is serviced whether or not it has input, so
  // Service() must cope with finding nothing.
  void Glance(const std::vector<WaitSource*>& sources) override {
    for (WaitSource* s : sources)
      if (s->Fd() >= 0) s->Service();
  }
};

// A port whose control lines the test decides.
class ScriptedLinesPort : public TermiosSerialPort {
 public:
  using TermiosSerialPort::TermiosSerialPort;
  // Every line is up unless a test replaces this. The value is a set of TIOCM_ bits, or -1 for a
  // device that cannot show its lines.
  std::function<int()> lines = [] { return TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; };

 protected:
  int ControlLines() override { return lines(); }
};

// Returns `n` bytes of every value 0 to 255 in a pattern that shows reordering.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // Each block of 256 holds every value once, as 7 is odd, and starts one higher than the block
  // before: byte 0 is 0, byte 1 is 7, byte 256 is 1792 + 1, which gives 1. A lost or swapped block
  // of 256 therefore shows, which a plain i * 7 would hide.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return s;
}

long long MsSince(steady_clock::time_point start) {
  // Cut down to whole milliseconds, so 199.9 ms counts as 199 and a lower bound of 200 is met only
  // once 200 ms have really gone by.
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// Gives each test its own pseudo-terminal and scratch directory. The ports are locals of the test
// bodies, so they are closed and off the clock before TearDown runs and before clock_ goes away.
class TermiosSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, so that MasterWrite and MasterRead can give up after their five seconds
    // instead of hanging in a system call. O_NOCTTY keeps the terminal from becoming the test
    // program's controlling one.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    // Copied into a string at once: ptsname() may return a static buffer, and one test calls it
    // again for a second terminal.
    slave_ = ::ptsname(master_);
    // mkdtemp() writes the chosen name over the X's, so this has to be an array of its own and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/serialport_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    CloseMaster();
    // With an error code remove_all() does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Tests call this to play a device that vanishes, and TearDown calls it again. Setting master_
  // to -1 keeps the second call from closing a descriptor number that has since been given to
  // something else.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Options bring their own leading comma: ",RB100" gives the slave's path followed by
  // ":9600,N,8,1,RB100".
  std::string Text(const std::string& options = "") { return slave_ + ":9600,N,8,1" + options; }

  // Writes all of `bytes` on the master, waiting for room at most five
  // seconds, so that a port that stopped reading fails a test, not hangs it.
  void MasterWrite(const std::string& bytes) {
    std::size_t done = 0;
    auto start = steady_clock::now();
    while (done < bytes.size() && MsSince(start) < 5000) {
      // The terminal may take only part of the bytes, so `done` marks where the next attempt
      // starts.
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // Any other error ends the writing silently; the test notices it by the bytes that are
      // missing at the port.
      if (errno != EINTR && errno != EAGAIN) return;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }

  // Reads `n` bytes from the master, giving up after five seconds.
  std::string MasterRead(std::size_t n) {
    std::string got;
    auto start = steady_clock::now();
    while (got.size() < n && MsSince(start) < 5000) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      // Never asks for more than is still wanted, so whatever follows the `n` bytes stays queued
      // for the next MasterRead or for a check that nothing follows. On a timeout or an error the
      // caller gets the shorter string.
      ssize_t r = ::read(master_, chunk, std::min(sizeof chunk, n - got.size()));
      if (r > 0)
        got.append(chunk, static_cast<std::size_t>(r));
      else if (r < 0 && errno != EINTR && errno != EAGAIN)
        break;
    }
    return got;
  }

  // True when nothing comes to the master for a tenth of a second.
  bool MasterQuiet() {
    pollfd p{master_, POLLIN, 0};
    // Only a timeout gives 0. A hang-up makes poll() return 1 and so does not count as quiet.
    return ::poll(&p, 1, 100) == 0;
  }

  // Takes `n` bytes from the port as the program does: Waiting, ReadChar and
  // clock sleeps; the buffer must never hold more than `limit`.
  std::string Receive(TermiosSerialPort& port, std::size_t n, std::size_t limit = SIZE_MAX) {
    std::string got;
    auto start = steady_clock::now();
    while (got.size() < n && MsSince(start) < 5000) {
      // The count is taken once and then exactly that many characters are read; the clock sleeps
      // only when the buffer was empty. Waiting() also raises a lost device's error, which then
      // leaves this loop. After five seconds the caller gets what has come so far.
      std::size_t waiting = port.Waiting();
      EXPECT_LE(waiting, limit);
      for (std::size_t i = 0; i < waiting; ++i) got.push_back(port.ReadChar());
      if (waiting == 0) clock_.SleepUntil(clock_.Now() + milliseconds(100), {&port});
    }
    return got;
  }

  // Returns the detail of the BasicError that `f` throws, checking its number.
  std::string ErrorOf(int number, const std::function<void()>& f) { return testing::DetailOf(number, f); }

  PollClock clock_;
  int master_ = -1;
  std::string slave_;
  std::string dir_;
};

TEST_F(TermiosSerialPortTest, ReceivesEveryByteValueInOrder) {
  TermiosSerialPort port(clock_);
  port.Open(Text());  // default CS, DS: a pty's unreportable lines count as up
  ASSERT_TRUE(port.IsOpen());
  // Raw mode: no CR/NL mapping, no XON/XOFF, no signals, no echo.
  std::string bytes = "cmd:\r\n\x11\x13\x03\x1a\x7f" + Pattern(1024);
  MasterWrite(bytes);
  EXPECT_EQ(Receive(port, bytes.size()), bytes);
  // Looked at after everything was received, when an echo would already be on its way to the
  // master.
  EXPECT_TRUE(MasterQuiet()) << "the port echoed";
}

// With VMIN and VTIME at 0, a read from an idle terminal may return 0 just as one from a terminal
// that has hung up. The port must tell the two apart, both when serviced directly and from within
// a sleep.
TEST_F(TermiosSerialPortTest, LiveMasterIsNotTakenForAVanishedDevice) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  EXPECT_NO_THROW(port.Service());
  EXPECT_FALSE(port.Ready());
  EXPECT_EQ(port.Waiting(), 0u);
  EXPECT_GE(port.Fd(), 0);
  clock_.SleepUntil(clock_.Now() + milliseconds(30), {&port});
  EXPECT_EQ(port.Waiting(), 0u);
  MasterWrite("x");
  EXPECT_EQ(Receive(port, 1), "x");
}

TEST_F(TermiosSerialPortTest, BurstWhileBusyArrivesWholeWithinTheBuffer) {
  TermiosSerialPort port(clock_);
  port.Open(Text(",RB15360"));
  EXPECT_EQ(port.BufferCapacity(), 15360u);
  // Far more than the 15360 bytes the port may hold. While nobody services the port, the kernel's
  // queue fills and the writing thread waits for room, so the test shows that the pieces follow
  // each other in order once reading starts.
  std::string burst = Pattern(100000);
  std::thread tnc([&] { MasterWrite(burst); });
  std::this_thread::sleep_for(milliseconds(500));  // the program is busy elsewhere
  std::string got = Receive(port, burst.size(), 15360);
  tnc.join();
  EXPECT_EQ(got.size(), burst.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 100000 bytes of binary; the size
  // check before it tells loss from disorder.
  EXPECT_TRUE(got == burst) << "bytes lost or out of order";
}

TEST_F(TermiosSerialPortTest, FullBufferLeavesTheRestWithTheDevice) {
  TermiosSerialPort port(clock_);
  port.Open(Text(",RB100"));
  std::string bytes = Pattern(3000);
  MasterWrite(bytes);
  clock_.SleepUntil(clock_.Now() + milliseconds(50), {});  // background drain only
  // Of the 3000 bytes 100 fill the buffer and 2900 stay in the kernel. Taking 10 leaves 90, and
  // Waiting() does not read on while it has bytes to report; the next sleep brings the 10 that
  // fit.
  EXPECT_EQ(port.Waiting(), 100u);
  EXPECT_TRUE(port.Ready());
  EXPECT_EQ(port.Fd(), -1) << "a full buffer must not keep a poll clock awake";
  std::string got;
  for (int i = 0; i < 10; ++i) got.push_back(port.ReadChar());
  EXPECT_GE(port.Fd(), 0);
  EXPECT_EQ(port.Waiting(), 90u) << "no read for every byte taken";
  clock_.SleepUntil(clock_.Now() + milliseconds(50), {});
  EXPECT_EQ(port.Waiting(), 100u) << "the next sleep fills the room";
  got += Receive(port, bytes.size() - got.size(), 100);
  EXPECT_TRUE(got == bytes);
}

TEST_F(TermiosSerialPortTest, WritesArriveUnchanged) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  std::string bytes = "MYCALL N0CALL\r\n\x11\x13" + Pattern(512);
  port.Write(bytes);
  EXPECT_TRUE(MasterRead(bytes.size()) == bytes);
  port.WriteLine("CONNECT W1AW");
  port.Write("|");
  // Twelve characters, the carriage return that WriteLine adds, and the bar make 14. There is no
  // line feed, and Write adds nothing of its own.
  EXPECT_EQ(MasterRead(14), "CONNECT W1AW\r|");
}

TEST_F(TermiosSerialPortTest, LongWriteWaitsForTheReader) {
  TermiosSerialPort port(clock_);
  port.Open(Text(",CS2000"));
  // More than the terminal queues at once, so the write has to go out in parts while the thread
  // reads. CS2000 limits the time in which nothing moves, not the whole write.
  std::string bytes = Pattern(200000);
  std::string got;
  std::thread tnc([&] { got = MasterRead(bytes.size()); });
  port.Write(bytes);
  tnc.join();
  EXPECT_TRUE(got == bytes);
}

TEST_F(TermiosSerialPortTest, WriteTakesInputSoTheTncIsNeverBlockedOnUs) {
  TermiosSerialPort port(clock_);
  // The buffer has room for all 50000 incoming bytes. A full buffer stops the port's reading, and
  // then the thread might never get as far as reading what the port writes.
  port.Open(Text(",CS3000,RB65536"));
  std::string incoming = Pattern(50000);
  std::string outgoing = Pattern(200000);
  std::string got;
  // The TNC finishes sending before it reads: our write must keep draining.
  std::thread tnc([&] {
    MasterWrite(incoming);
    got = MasterRead(outgoing.size());
  });
  EXPECT_NO_THROW(port.Write(outgoing));
  tnc.join();
  EXPECT_TRUE(got == outgoing);
  EXPECT_TRUE(Receive(port, incoming.size()) == incoming);
}

TEST_F(TermiosSerialPortTest, WriteGivesUpWhenNothingMovesForCsMilliseconds) {
  TermiosSerialPort port(clock_);
  port.Open(Text(",CS200"));
  auto start = steady_clock::now();
  // Nobody reads the master, so the terminal takes what it can queue and then nothing more; the
  // 200 ms run from there. Timing starts before the write, which keeps the lower bound true.
  std::string detail = ErrorOf(kDeviceTimeout, [&] { port.Write(Pattern(500000)); });
  EXPECT_GE(MsSince(start), 200);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_NE(detail.find("200 ms"), std::string::npos) << detail;
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(TermiosSerialPortTest, WithoutFlowControlAWriteGivesUpWhenNothingMovesForTheStallLimit) {
  // The second argument is the stall limit that applies when CS0 sets none, made short here to
  // keep the test quick.
  TermiosSerialPort port(clock_, milliseconds(300));
  port.Open(Text(",CS0"));
  auto start = steady_clock::now();
  std::string detail = ErrorOf(kDeviceTimeout, [&] { port.Write(Pattern(500000)); });
  EXPECT_GE(MsSince(start), 300);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_NE(detail.find("took nothing for 300 ms"), std::string::npos) << detail;
  EXPECT_GT(clock_.sleeps, 0) << "the write waits through the clock";
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(TermiosSerialPortTest, AFailedWriteCountsWhatTheDeviceReallyTook) {
  TermiosSerialPort port(clock_);
  port.Open(Text(",CS200"));
  port.Write("abc");
  EXPECT_EQ(port.BytesOut(), 3u);
  // The write fails part way, and BytesOut() must count the part that went. If it shows 4099, then
  // 3 are "abc" and the master must find exactly the first 4096 bytes of the pattern after them.
  std::string bytes = Pattern(500000);
  ErrorOf(kDeviceTimeout, [&] { port.Write(bytes); });
  std::uint64_t out = port.BytesOut();
  EXPECT_GT(out, 3u);
  EXPECT_LT(out, 3 + bytes.size());
  EXPECT_NO_THROW(port.WaitUntilSent()) << "a pty keeps no queue of its own";
  // Closed before the master reads anything, so the check below also shows that closing does not
  // flush bytes already counted as sent.
  port.Close();
  EXPECT_EQ(port.BytesOut(), out) << "nothing was thrown away at the close";
  std::string got = MasterRead(static_cast<std::size_t>(out));
  EXPECT_TRUE(got == "abc" + bytes.substr(0, out - 3)) << got.size() << " bytes arrived";
  char more;
  // The master does not block, so this returns at once: -1 when nothing is queued, or when the
  // slave side has been closed.
  EXPECT_LE(::read(master_, &more, 1), 0) << "and no more than that";
}

TEST(LineSettingsTest, RawLineWithTheAskedFraming) {
  // All flags in `set` must be on and all in `clear` off. `size` stands apart because the
  // character sizes are values of one field and CS5 is 0 on Linux, which no test for set bits
  // could find.
  struct Case {
    const char* text;
    speed_t speed;
    tcflag_t size;
    tcflag_t set, clear;
  };
  // The short "COM1:1200" shows the defaults: seven bits, even parity, one stop bit, with flow
  // control on. CS0 takes CRTSCTS away. CD20 asks for a carrier and so clears CLOCAL, which is set
  // in the rows without a CD option.
  const Case cases[] = {
      {"COM1:9600,N,8,1", B9600, CS8, CRTSCTS | CLOCAL | CREAD, PARENB | CSTOPB},
      {"COM1:1200", B1200, CS7, PARENB | CRTSCTS | CLOCAL, PARODD | CSTOPB},
      {"COM1:300,O,5,2,CS0", B300, CS5, PARENB | PARODD | CSTOPB | CLOCAL, CRTSCTS},
      {"COM1:115200,E,6,1,CD20,CS0", B115200, CS6, PARENB, PARODD | CLOCAL | CRTSCTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    termios t{};
    // Start from a cooked line with every flag that must go away.
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY | ISTRIP | INLCR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS8 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL;
    // Both start away from the 0 expected below, so settings left untouched would fail the test.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    SetLineSettings(ParsePortSpec(c.text), t);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & c.set, c.set);
    EXPECT_EQ(t.c_cflag & (c.clear | HUPCL), 0u) << "a close must not drop DTR and RTS";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INLCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(TermiosSerialPortTest, TheDeviceTakesTheLineSettings) {
  // Seven bits with parity too: a pseudo-terminal forces 8N and must still open.
  for (const char* framing : {":300,O,7,2,CS0", ":38400,E,7,1,CD20", ":115200,N,8,1"}) {
    SCOPED_TRACE(framing);
    TermiosSerialPort port(clock_);
    port.Open(slave_ + framing);
    termios want{};
    SetLineSettings(port.Settings(), want);
    int look = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The open port holds the line exclusively, so a second open works only for root. The skip
    // ends the test at the first framing.
    if (look < 0) GTEST_SKIP() << "cannot look at the exclusive line without root";
    termios t{};
    ASSERT_EQ(::tcgetattr(look, &t), 0);
    ::close(look);
    EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&want));
    // Character size and PARENB are left out of the comparison, because the pseudo-terminal
    // replaces them with its own.
    tcflag_t shown = PARODD | CSTOPB | CRTSCTS | CLOCAL;
    EXPECT_EQ(t.c_cflag & shown, want.c_cflag & shown);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST_F(TermiosSerialPortTest, ClosingLeavesTheModemControlLinesAlone) {
  // A pty cannot show DTR; what would drop it at the close is HUPCL.
  int look = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(look, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(look, &t), 0);
  // Switched on beforehand, so that finding it off later is the port's doing. `look` is opened
  // before the port, as the line is exclusive afterwards.
  t.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(look, TCSANOW, &t), 0);
  TermiosSerialPort port(clock_);
  port.Open(Text());
  ASSERT_EQ(::tcgetattr(look, &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "cleared at open";
  port.Close();
  ASSERT_EQ(::tcgetattr(look, &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "still cleared after the close";
  ::close(look);
}

TEST_F(TermiosSerialPortTest, UnreadBytesSurviveACloseAndReopenOfTheSameDevice) {
  std::string link = dir_ + "/tnc";
  ASSERT_EQ(::symlink(slave_.c_str(), link.c_str()), 0);
  TermiosSerialPort port(clock_);
  port.Open(Text(",RB100"));
  std::string before = Pattern(3000);
  MasterWrite(before);
  clock_.SleepUntil(clock_.Now() + milliseconds(50), {});
  EXPECT_EQ(port.Waiting(), 100u) << "a full buffer, the rest in the kernel";
  std::string got;
  for (int i = 0; i < 7; ++i) got.push_back(port.ReadChar());
  port.Close();
  // Seven of the 3000 bytes were taken: 93 left in the buffer and 2900 in the kernel make 2993.
  EXPECT_EQ(port.KeptBytes(), before.size() - 7) << "the buffer and the kernel's queue";
  MasterWrite("while closed");
  port.Open(link + ":1200,N,8,1,RB100");  // the same device by another name
  // The 12 are "while closed", which must come last: first the old buffer, then the kernel's
  // queue, then what arrived during the closure. The new speed and the symbolic link must not make
  // the port take this for another device.
  got += Receive(port, before.size() - 7 + 12);
  EXPECT_TRUE(got == before + "while closed") << "lost or reordered over the close";
}

TEST_F(TermiosSerialPortTest, OpeningAnotherDeviceDropsWhatTheLastOneLeft) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  MasterWrite("stale");
  clock_.SleepUntil(clock_.Now() + milliseconds(50), {});
  port.Close();
  // The five bytes of "stale" are still kept here; it is the opening of a different terminal that
  // drops them, not the close.
  EXPECT_EQ(port.KeptBytes(), 5u);
  int other = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::grantpt(other), 0);
  ASSERT_EQ(::unlockpt(other), 0);
  port.Open(std::string(::ptsname(other)) + ":9600,N,8,1");
  EXPECT_EQ(port.Waiting(), 0u);
  EXPECT_EQ(port.KeptBytes(), 0u);
  port.Close();
  ::close(other);
}

// Returns how many read system calls this process has made.
long ReadCalls() {
  // The file holds pairs such as "syscr: 123". The count is for the whole process, so only the
  // difference between two calls means anything. A missing file or entry gives -1, which makes the
  // test skip.
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

TEST_F(TermiosSerialPortTest, ReceivesInBulkNotAReadPerByte) {
  if (ReadCalls() < 0) GTEST_SKIP() << "no /proc/self/io";
  TermiosSerialPort port(clock_);
  port.Open(Text(",RB15360"));
  std::string burst = Pattern(200000);
  std::thread tnc([&] { MasterWrite(burst); });
  long before = ReadCalls();
  std::string got = Receive(port, burst.size());
  long reads = ReadCalls() - before;
  tnc.join();
  EXPECT_TRUE(got == burst);
  // One read per byte would make at least 200000 calls; 5000 allows for an average of just 40
  // bytes a read.
  EXPECT_LT(reads, 5000) << "one read per wake, not one per byte";
}

TEST_F(TermiosSerialPortTest, RefusesWhatIsNotAUsableSerialPort) {
  std::string file = dir_ + "/notes.txt";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(::symlink((dir_ + "/gone").c_str(), (dir_ + "/dangling").c_str()), 0);
  struct Case {
    std::string path;
    int number;
    std::string detailPart;
  };
  // A path that leads nowhere, dangling link included, is a missing file and the message names it.
  // Something that exists but is no terminal is an unavailable device.
  const Case cases[] = {
      {dir_ + "/ttyUSB9", kFileNotFound, dir_ + "/ttyUSB9"},
      {dir_ + "/dangling", kFileNotFound, dir_ + "/dangling"},
      {"/dev/null", kDeviceUnavailable, "not a serial port"},
      {file, kDeviceUnavailable, "not a serial port"},
      {dir_, kDeviceUnavailable, "not a serial port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TermiosSerialPort port(clock_);
    std::string detail = ErrorOf(c.number, [&] { port.Open(c.path + ":9600"); });
    EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
    EXPECT_FALSE(port.IsOpen());
    // A failed open must not leave the port registered with the clock, which would go on servicing
    // it.
    EXPECT_EQ(clock_.Background(), 0u);
  }
}

TEST_F(TermiosSerialPortTest, ForbiddenDeviceNamesTheDialoutGroup) {
  // Only the device's own permission refuses: the directory is open to all.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  std::string file = dir_ + "/locked";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0000));
  // Root passes over file permissions, so the open has to run as another user. The function
  // returns the error's number, or 0 if the open succeeds, and passes the detail out through its
  // argument.
  std::optional<testing::Outcome> outcome = testing::Unprivileged([&](std::string& detail) {
    TermiosSerialPort port(clock_);
    try {
      port.Open(file + ":9600");
    } catch (const BasicError& e) {
      detail = e.detail();
      return e.number();
    }
    return 0;
  });
  if (!outcome) GTEST_SKIP() << "root has no user nobody to run the open as";
  EXPECT_EQ(outcome->status, kDeviceUnavailable) << outcome->output;
  EXPECT_NE(outcome->output.find("dialout"), std::string::npos) << outcome->output;
}

TEST_F(TermiosSerialPortTest, BadTextLeavesTheOpenPortAlone) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  // An unusable speed and an unknown device are found while the port is still open, and must be
  // refused before anything is closed. A good text, by contrast, closes the old port first.
  ErrorOf(kIllegalFunctionCall, [&] { port.Open(slave_ + ":1234"); });
  ErrorOf(kBadFileNameOrNumber, [&] { port.Open("COM9:9600"); });
  EXPECT_TRUE(port.IsOpen());
  MasterWrite("ok");
  EXPECT_EQ(Receive(port, 2), "ok");
}

TEST_F(TermiosSerialPortTest, TwoProgramsNeverShareThePort) {
  std::string link = dir_ + "/tnc";
  ASSERT_EQ(::symlink(slave_.c_str(), link.c_str()), 0);
  TermiosSerialPort first(clock_);
  first.Open(Text());
  // The second attempt goes through a link, so a claim that went by the path's spelling would miss
  // it.
  for (const std::string& path : {slave_, link}) {
    TermiosSerialPort second(clock_);
    std::string detail = ErrorOf(kDeviceUnavailable, [&] { second.Open(path + ":9600"); });
    EXPECT_NE(detail.find("in use"), std::string::npos) << detail;
    EXPECT_FALSE(second.IsOpen());
  }
  first.Close();
  TermiosSerialPort second(clock_);
  second.Open(link + ":9600");
  EXPECT_TRUE(second.IsOpen());
  MasterWrite("again");
  EXPECT_EQ(Receive(second, 5), "again");
}

TEST_F(TermiosSerialPortTest, IsABackgroundSourceOnlyWhileOpen) {
  TermiosSerialPort port(clock_);
  EXPECT_EQ(clock_.Background(), 0u);
  port.Open(Text());
  EXPECT_EQ(clock_.Background(), 1u);
  port.Open(Text(",RB64"));  // reopening closes first
  EXPECT_EQ(clock_.Background(), 1u);
  EXPECT_EQ(port.BufferCapacity(), 64u);
  port.Close();
  EXPECT_EQ(clock_.Background(), 0u);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Fd(), -1);
  // A closed port answers Waiting() with 0 but raises an error on Write().
  EXPECT_EQ(port.Waiting(), 0u);
  port.Close();  // harmless when closed
  ErrorOf(kBadFileNameOrNumber, [&] { port.Write("x"); });
  {
    TermiosSerialPort scoped(clock_);
    scoped.Open(Text());
  }
  EXPECT_EQ(clock_.Background(), 0u) << "the destructor must close";
}

TEST_F(TermiosSerialPortTest, BackgroundDrainDuringOtherSleeps) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  MasterWrite("abc");
  // A sleep that waits on nothing else still takes the bytes in.
  clock_.SleepUntil(clock_.Now() + milliseconds(100), {});
  CloseMaster();  // from here on only the buffer has them
  std::string got;
  while (port.Ready() && got.size() < 3) got.push_back(port.ReadChar());
  // Bytes already in the buffer can still be read after the device has gone.
  EXPECT_EQ(got, "abc");
}

TEST_F(TermiosSerialPortTest, VanishedDeviceIsError57OnNextUse) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  CloseMaster();
  // Service() runs inside the clock's sleep and so must not throw. It notes the loss, Ready()
  // turns true without a byte to read, and each later use raises the error until the port is
  // closed.
  EXPECT_NO_THROW(port.Service());
  EXPECT_TRUE(port.Ready()) << "a waiting loop must wake up";
  EXPECT_EQ(port.Fd(), -1) << "a hung-up descriptor must not keep a poll clock awake";
  EXPECT_NO_THROW(clock_.SleepUntil(clock_.Now() + milliseconds(20), {}));
  ErrorOf(kDeviceIoError, [&] { port.Waiting(); });
  ErrorOf(kDeviceIoError, [&] { port.ReadChar(); });
  ErrorOf(kDeviceIoError, [&] { port.Write("x"); });
  EXPECT_TRUE(port.IsOpen());
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(clock_.Background(), 0u);
}

TEST_F(TermiosSerialPortTest, VanishingFoundByWaitingAlone) {
  TermiosSerialPort port(clock_);
  port.Open(Text());
  CloseMaster();
  // Nothing has serviced the port since the master closed, so Waiting() itself has to look at the
  // device.
  std::string detail = ErrorOf(kDeviceIoError, [&] { port.Waiting(); });
  EXPECT_NE(detail.find(slave_), std::string::npos) << detail;
}

TEST_F(TermiosSerialPortTest, ControlLinesAtOpen) {
  const int all = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
  struct Case {
    const char* options;
    int lines;
    int error;  // 0: opens
    const char* detailPart;
    int minMs;
  };
  // DS and CD give each line its own time, 0 meaning that it is not waited for. OP limits the
  // whole opening: DS5000 with OP80 fails after 80 ms. OP0 leaves no time to wait but still looks
  // once, so lines that are already up let the port open.
  const Case cases[] = {
      {",DS80", all & ~TIOCM_DSR, kDeviceTimeout, "Data Set Ready did not come within 80 ms", 80},
      {",DS0", all & ~TIOCM_DSR, 0, "", 0},
      {",DS0,CD80", all & ~TIOCM_CAR, kDeviceTimeout, "Carrier Detect did not come within 80", 80},
      {"", all & ~TIOCM_CAR, 0, "", 0},  // CD0 by default
      {",DS5000,OP80", 0, kDeviceTimeout, "not up within 80 ms", 80},
      {",DS5000,OP0", all & ~TIOCM_DSR, kDeviceTimeout, "not up within 0 ms", 0},
      {",DS5000,CD5000,OP0", all, 0, "", 0},
      {",DS100", -1, 0, "", 0},  // lines the device cannot show count as up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ScriptedLinesPort port(clock_);
    port.lines = [&] { return c.lines; };
    auto start = steady_clock::now();
    if (c.error == 0) {
      port.Open(Text(c.options));
      // The rows that open stop here, and the port's destructor closes it before the next row.
      EXPECT_TRUE(port.IsOpen());
      continue;
    }
    std::string detail = ErrorOf(c.error, [&] { port.Open(Text(c.options)); });
    EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
    EXPECT_GE(MsSince(start), c.minMs);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(clock_.Background(), 0u);
  }
}

TEST_F(TermiosSerialPortTest, OpenWaitsForLinesThatComeUp) {
  ScriptedLinesPort port(clock_);
  auto start = steady_clock::now();
  // Both lines stay down for the first 60 ms, so an open that returned earlier would fail the
  // lower bound below.
  port.lines = [&] { return MsSince(start) < 60 ? 0 : TIOCM_DSR | TIOCM_CAR; };
  port.Open(Text(",DS3000,CD3000"));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_GE(MsSince(start), 60);
  EXPECT_GT(clock_.sleeps, 0) << "the open waits through the clock";
}

TEST_F(TermiosSerialPortTest, WriteWaitsForClearToSend) {
  ScriptedLinesPort port(clock_);
  // Atomic because the second thread sets it while Write() on this thread keeps asking for the
  // lines.
  std::atomic<bool> cts{false};
  port.lines = [&] { return TIOCM_DSR | (cts ? TIOCM_CTS : 0); };
  port.Open(Text(",CS100"));
  auto start = steady_clock::now();
  int sleeps = clock_.sleeps;
  std::string detail = ErrorOf(kDeviceTimeout, [&] { port.Write("lost"); });
  EXPECT_GE(MsSince(start), 100);
  EXPECT_GT(clock_.sleeps, sleeps) << "the wait for Clear To Send goes through the clock";
  EXPECT_NE(detail.find("Clear To Send did not come within 100 ms"), std::string::npos) << detail;
  EXPECT_TRUE(port.IsOpen());
  std::thread raise([&] {
    // Well within CS100, so the second write sees the line rise before its own limit runs out.
    std::this_thread::sleep_for(milliseconds(40));
    cts = true;
  });
  port.Write("sent");
  raise.join();
  // Had any of "lost" been sent, it would be the first thing read here.
  EXPECT_EQ(MasterRead(4), "sent") << "nothing of the timed-out write may go out";
}

TEST_F(TermiosSerialPortTest, NoFlowControlIgnoresClearToSend) {
  ScriptedLinesPort port(clock_);
  // Clear To Send stays down throughout, and with CS0 the write must go out all the same.
  port.lines = [] { return TIOCM_DSR; };
  port.Open(Text(",CS0"));
  port.Write("go");
  EXPECT_EQ(MasterRead(2), "go");
}

}  // namespace
}  // namespace dorvale

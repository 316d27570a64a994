// The event log: its lines, the file that keeps them, and how the station
// reports through it.
#include "platform/file_event_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "link/tnc_routines.h"
#include "support/fakes.h"
#include "support/station_fixture.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

using testing::TempDir;

// Splits at line feeds and drops them. A line feed at the very end adds no empty line, so the
// count equals the number of records written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EventLogTest, StampsEachLineWithTheLocalTimeAndItsOffset) {
  struct Case {
    LocalDateTime t;
    const char* stamp;
  };
  // The last field is the offset from UTC in minutes, so -330 is 5 hours and 30 minutes behind and
  // prints as -0530.
  const Case cases[] = {
      {{2027, 1, 2, 15, 4, 5, 60}, "2027-01-02 15:04:05 +0100"},
      {{2026, 12, 31, 23, 59, 59, 0}, "2026-12-31 23:59:59 +0000"},
      {{2027, 7, 9, 8, 0, 0, -330}, "2027-07-09 08:00:00 -0530"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogStamp(c.t), c.stamp);
}

TEST(EventLogTest, AnEventIsOneLineThatLosesNothing) {
  EXPECT_EQ(LogLine("Mail for N0CALL\r\n"), "Mail for N0CALL") << "a received line's own end goes";
  // Control bytes inside an event, the tab and DEL among them, become \x and two capital hex
  // digits, so no event can break its line or send the terminal a control code.
  EXPECT_EQ(LogLine("a\rb\nc\td\x1b\x7f"), "a\\x0Db\\x0Ac\\x09d\\x1B\\x7F");
  EXPECT_EQ(LogLine("\xfe\xff caf\xc3\xa9"), "\xfe\xff caf\xc3\xa9") << "other bytes pass as they are";
}

TEST(EventLogTest, AppendsStampedLinesToTheFile) {
  TempDir dir;
  testing::FakeClock clock;
  clock.SetLocal({2027, 1, 2, 15, 4, 5, 60});
  FileEventLog log(clock, dir.Path("dorvale.log"));
  // The file appears only after the log object is made, and its line must still be there at the
  // end: recording has to append, not truncate.
  dir.Put("dorvale.log", "2027-01-01 10:00:00 +0100 from an earlier run\n");
  EXPECT_TRUE(log.Record("caller W1AW connected"));
  clock.SetLocal({2027, 1, 2, 15, 4, 6, 60});
  EXPECT_TRUE(log.Record("mail stored: W1AW.100 (20 bytes) from W1AW\r\n"));
  EXPECT_EQ(dir.Get("dorvale.log"),
            "2027-01-01 10:00:00 +0100 from an earlier run\n"
            "2027-01-02 15:04:05 +0100 caller W1AW connected\n"
            "2027-01-02 15:04:06 +0100 mail stored: W1AW.100 (20 bytes) from W1AW\n");
  EXPECT_EQ(log.TakeFailureNotice(), "");
}

TEST(EventLogTest, WritersAtTheSameTimeNeverMixTheirLines) {
  // Four processes log as fast as they can into one file: a line written
  // in more than one write, or without O_APPEND, would break or overwrite.
  TempDir dir;
  // Enough lines for the writers to overlap many times, 6000 in all.
  constexpr int kWriters = 4, kLines = 1500;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      testing::FakeClock clock;
      // The limit of 1 GiB keeps renaming out of this test. All lines together come to about 1.5
      // MB, so every one must be found in the one file.
      FileEventLog log(clock, dir.Path("dorvale.log"), std::size_t{1} << 30);
      std::string body(200, static_cast<char>('a' + w));
      // The child leaves through _exit, which runs no destructors and no test framework code, so
      // the parent's directory and results stay the parent's. Its exit status is its only report.
      for (int i = 0; i < kLines; ++i)
        if (!log.Record("writer " + std::to_string(w) + " line " + std::to_string(i) + " " + body))
          ::_exit(1);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = Lines(dir.Get("dorvale.log"));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
  // The back reference asks for the same letter 200 times, so a line with another writer's bytes
  // inside it does not match. The time is the one FakeClock starts with.
  std::regex whole("2026-12-20 09:05:07 \\+0000 writer ([0-3]) line [0-9]+ ([a-d])\\2{199}");
  std::vector<int> count(kWriters);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 120);
    // The letter must belong to the writer's number as well: writer 2 fills its lines with 'c'.
    EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
    ++count[m[1].str()[0] - '0'];
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(count[w], kLines);
}

// Ten lines of 100 bytes fill the limit of 1000 exactly and still fit; the eleventh goes to a new
// file. Of 25 lines, 0 to 9 are lost when the second rename replaces the old generation.
TEST(EventLogTest, PastItsSizeTheLogIsRenamedAndOneOldGenerationKept) {
  TempDir dir;
  testing::FakeClock clock;
  FileEventLog log(clock, dir.Path("dorvale.log"), 1000);
  // Lines of 100 bytes: 26 for the stamp and its blank, 73 of event, the line feed.
  auto event = [](int i) {
    // For i = 10 the text "event 110 " has 10 characters and gets 63 dots, which makes the 73 that
    // the line length depends on.
    std::string text = "event " + std::to_string(100 + i) + " ";
    return text + std::string(73 - text.size(), '.');
  };
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(log.Record(event(i)));
  std::vector<std::string> current = Lines(dir.Get("dorvale.log"));
  std::vector<std::string> old = Lines(dir.Get("dorvale.log.1"));
  ASSERT_EQ(current.size(), 5u) << "the third file, lines 20 to 24";
  ASSERT_EQ(old.size(), 10u) << "the second, lines 10 to 19; the first is gone";
  EXPECT_NE(old.front().find(event(10)), std::string::npos);
  EXPECT_NE(old.back().find(event(19)), std::string::npos);
  EXPECT_NE(current.front().find(event(20)), std::string::npos);
  EXPECT_NE(current.back().find(event(24)), std::string::npos);
  EXPECT_EQ(dir.Get("dorvale.log.2"), "<missing>");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("dorvale.log.1").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 1000);
}

TEST(EventLogTest, ALogThatCannotBeWrittenSaysSoOnceAndNeverThrows) {
  TempDir dir;
  testing::FakeClock clock;
  struct Case {
    const char* name;
    std::string path;
    const char* why;
  };
  // Nobody reads this FIFO. A plain open for writing would wait for a reader for good; a
  // non-blocking one fails at once with the error expected below.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  dir.MakeDirectory("directory");
  const Case cases[] = {
      {"no such directory", dir.Path("gone/dorvale.log"), "No such file or directory"},
      {"a FIFO", dir.Path("fifo"), "No such device or address"},
      {"a directory", dir.Path("directory"), "Is a directory"},
  };
  for (const Case& c : cases) {
    FileEventLog log(clock, c.path);
    EXPECT_FALSE(log.Record("started")) << c.name;
    // The notice names dorvale.log whatever the path was, and taking it clears it. Later failures
    // still return false but leave no new notice.
    EXPECT_EQ(log.TakeFailureNotice(), std::string("Event log dorvale.log not written (") + c.why +
                                           "); the station goes on without it")
        << c.name;
    EXPECT_FALSE(log.Record("still not"));
    EXPECT_EQ(log.TakeFailureNotice(), "") << c.name << ": said once";
  }
}

TEST(EventLogTest, ADiskThatFillsUpLeavesOnlyWholeLines) {
  TempDir dir;
  // The limit is set in a child because it would otherwise hold for the rest of the test process.
  // SIGXFSZ is ignored there so that a write past the limit returns an error instead of killing
  // the child.
  pid_t pid = ::fork();
  if (pid == 0) {
    // A file may grow to 150 bytes: the second line of 100 fits only half.
    rlimit limit = {150, 150};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    testing::FakeClock clock;
    FileEventLog log(clock, dir.Path("dorvale.log"));
    std::string body(73, 'x');
    bool first = log.Record(body), second = log.Record(body);
    bool told = log.TakeFailureNotice().find("not written") != std::string::npos;
    ::_exit(first && !second && told ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first line takes 26 + 73 + 1 = 100 bytes, which leaves room for 50 of the second. None of
  // those 50 may remain, or the next record would be joined to half a line.
  EXPECT_EQ(dir.Get("dorvale.log"), "2026-12-20 09:05:07 +0000 " + std::string(73, 'x') + "\n");
}

// The station's side: what the operator is shown, and the log behind it.
TEST(EventLogTest, AMessageTooLongForItsRowPointsToTheLog) {
  testing::StationFixture f;
  // 79 characters are the longest message that passes uncut when no width is given.
  std::string fits(79, 'f');
  EXPECT_EQ(f.con.Reported(fits), fits);
  std::string whole =
      "Serial port: File not found: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0: "
      "no such device";
  std::string shown = f.con.Reported(whole, 64);
  // The pointer " (see dorvale.log)" takes 18 characters, so at a width of 64 the first 46 of the
  // message stay.
  EXPECT_EQ(shown, whole.substr(0, 64 - 18) + " (see dorvale.log)");
  EXPECT_EQ(f.log.events, (std::vector<std::string>{fits, whole})) << "the log holds each whole";

  // Without a log that keeps it, the message is only cut.
  f.log.failing = true;
  f.log.events.clear();
  // The pointer is left out here, since it would send the operator to a log that does not hold the
  // message.
  EXPECT_EQ(f.con.Reported(whole, 64), whole.substr(0, 64));
}

TEST(EventLogTest, TheStationGoesOnWithoutALogAndSaysSoOnce) {
  testing::StationFixture f;
  f.UseDefaults();
  f.log.failing = true;
  f.screen.SetCursor(10, 1);
  f.con.Log("TNC initialised");
  std::string notice = "Event log dorvale.log not written (Disk full); the station goes on without it";
  EXPECT_EQ(f.screen.RowText(11), notice) << "on a line of its own";
  EXPECT_EQ(f.screen.At(11, 1).bg, 7) << "in reverse video";
  EXPECT_EQ(f.screen.CursorRow(), 12);
  // Both ways of reporting are tried against the failing log. The cursor staying on row 12 shows
  // that neither printed the notice again.
  f.con.Log("port closed");
  f.con.Reported("Serial port: Device I/O error");
  EXPECT_EQ(f.screen.CursorRow(), 12) << "said once only";

  // A port failure, its message whole in the log and cut on the keyboard line.
  f.log.failing = false;
  std::string shown;
  // The hook runs while the failure report waits for a key. It has to read the row before typing
  // the blank, because the key ends the wait and with it the message.
  f.clock.whenStuck = [&] {
    shown = f.screen.RowText(Screen::kKeyboardLine);
    f.keys.Type(" ");
    return true;
  };
  std::string detail = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0: the device hung up";
  ReportPortFailure(f.station, BasicError(kDeviceIoError, detail));
  EXPECT_EQ(f.log.events.back(), "Serial port: Device I/O error: " + detail);
  EXPECT_EQ(shown.size(), 79u) << shown;
  // The pointer with 17 characters, two blanks and the key prompt with 13 make these 32. The
  // message itself is cut to what remains of the 79.
  EXPECT_EQ(shown.substr(shown.size() - 32), "(see dorvale.log)  (hit any key)") << shown;
}

}  // namespace
}  // namespace dorvale

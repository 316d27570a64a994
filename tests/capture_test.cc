#include "files/capture.h"

#include <gtest/gtest.h>

#include "files/capture_close.h"
#include "mailbox/mail_file.h"
#include "session/dispatcher.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

// The flags a capture opening leaves.
struct Flags {
  float mailWaitMode, localOpen, logActive, mailSessionOpen;
  std::string captureName;
  bool operator==(const Flags&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "{" << f.mailWaitMode << ", " << f.localOpen << ", " << f.logActive << ", "
             << f.mailSessionOpen << ", \"" << f.captureName << "\"}";
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.screen.SetCursor(Screen::kBottomLine, 1);
  }
  // Answers the name question with `answer` and opens a log.
  void Log(const std::string& answer) {
    f.keys.Type(answer + "\r");
    LogFileOn(f.station, dispatcher);
    EXPECT_TRUE(f.keys.Empty());
  }
  // The same for a download.
  void Download(const std::string& answer) {
    f.keys.Type(answer + "\r");
    OpenDownloadFile(f.station, dispatcher);
    EXPECT_TRUE(f.keys.Empty());
  }
  // Hands a line to the dispatcher as the receive path or the loop would.
  void Line(const std::string& line) {
    st().rxLine = line;
    dispatcher.DispatchReceivedLine(f.station);
  }
  Flags Now() const {
    const SessionState& s = f.station.session;
    return {s.mailWaitMode, s.localOpen, s.logActive, s.mailSessionOpen, s.captureName};
  }
  std::string File(const std::string& path) { return f.fs.HasFile(path) ? f.fs.Contents(path) : "<missing>"; }
  // Returns the lowest row that holds `text`, or 0.
  int RowOf(const std::string& text) const {
    for (int r = Screen::kRows; r >= 1; --r)
      if (f.screen.RowText(r).find(text) != std::string::npos) return r;
    return 0;
  }
  SessionState& st() { return f.station.session; }
  StationFixture f;
  Dispatcher dispatcher;
};

TEST_F(CaptureTest, ALogStoresEveryLineInCapitalsUntilItIsClosed) {
  std::string asked;
  f.clock.whenStuck = [&] {
    asked = f.screen.RowText(25);
    f.keys.Type("my.log\r");
    return true;
  };
  LogFileOn(f.station, dispatcher);
  EXPECT_EQ(asked, "Enter log File Name OR Q to return to com mode: ?");
  // The answer's line end scrolls the question off the keyboard line.
  EXPECT_TRUE(ShowsExactly(f.screen, {{25, "my.log.100 open"}}));
  EXPECT_EQ(Now(), (Flags{0, 0, 1, 1, "my.log"}));
  EXPECT_EQ(f.port.openCount, 1) << "closed and opened again";
  EXPECT_FALSE(f.port.IsOpen()) << "and closed before returning";
  EXPECT_EQ(f.port.AllWritten(), "") << "nothing goes to the TNC";

  // In Terminal Mode: a received line, a typed one, the endings that only
  // show a notice, a "/B" line, which starts nothing.
  for (const char* line : {"Hello there\r\n", "typed line\r\n", "/EX\r\n", "*** DISCONNECTED\r\n",
                           "/b x.bin\r\n", "cmd:", "last\r\n"})
    Line(line);
  EXPECT_EQ(File("/MY_LOG.100"), "HELLO THERE\r\nTYPED LINE\r\n/B X.BIN\r\nLAST\r\n");
  EXPECT_NE(RowOf("FILE: my.log.XXX open"), 0);
  EXPECT_EQ(Now(), (Flags{0, 0, 1, 1, "my.log"}));

  CloseCaptureFile(f.station);
  int closed = RowOf("my.log.100 closed");
  ASSERT_NE(closed, 0);
  EXPECT_EQ(VideoOf(f.screen, closed), std::string(27, '.') + std::string(17, 'r'));
  EXPECT_EQ(Now(), (Flags{0, 0, 0, 0, ""}));
  Line("after\r\n");
  EXPECT_EQ(File("/MY_LOG.100"), "HELLO THERE\r\nTYPED LINE\r\n/B X.BIN\r\nLAST\r\n");
}

TEST_F(CaptureTest, ADownloadShowsItsStoredNameAndKeepsWaitingForMail) {
  std::string asked, video;
  f.clock.whenStuck = [&] {
    asked = f.screen.RowText(25);
    video = VideoOf(f.screen, 25);
    f.keys.Type("\r");
    return true;
  };
  OpenDownloadFile(f.station, dispatcher);
  EXPECT_EQ(asked, "Enter file name OR Q to quit and retrun to com mode: ?");
  EXPECT_EQ(video, std::string(52, 'r'));
  EXPECT_TRUE(ShowsExactly(f.screen, {{25, "Download file  DOWNLOAD.100  open"}}));
  EXPECT_EQ(Now(), (Flags{1, 1, 0, 1, "DOWNLOAD"}));
  EXPECT_FALSE(f.port.IsOpen());
  Line("data line\r\n");
  EXPECT_EQ(File("/DOWNLOAD.100"), "DATA LINE\r\n");
}

TEST_F(CaptureTest, QOrQCancelsAndAnyOtherAnswerIsAName) {
  struct Case {
    bool download;
    const char* answer;
    const char* file;  // the file opened, or "" for none
  };
  for (Case c :
       {Case{false, "q", ""}, Case{false, "Q", ""}, Case{true, "q", ""}, Case{true, "Q", ""},
        Case{false, "", "/PACKETLG.100"}, Case{false, "Quit", "/QUIT.100"}, Case{true, "qrz", "/QRZ.100"}}) {
    StationFixture g;
    g.UseDefaults();
    Dispatcher d;
    g.keys.Type(std::string(c.answer) + "\r");
    if (c.download)
      OpenDownloadFile(g.station, d);
    else
      LogFileOn(g.station, d);
    const SessionState& s = g.station.session;
    SCOPED_TRACE(std::string(c.download ? "download " : "log ") + "\"" + c.answer + "\"");
    EXPECT_FALSE(g.port.IsOpen());
    EXPECT_EQ(g.port.openCount, 1);
    if (*c.file == '\0') {
      EXPECT_EQ((Flags{s.mailWaitMode, s.localOpen, s.logActive, s.mailSessionOpen, s.captureName}),
                (Flags{0, 0, 0, 0, ""}));
      EXPECT_EQ(g.fs.Paths(), std::vector<std::string>{});
      EXPECT_FALSE(g.files.IsOpen(kCaptureChannel));
    } else {
      EXPECT_TRUE(g.fs.HasFile(c.file));
      EXPECT_EQ(s.mailSessionOpen, 1);
    }
  }
}

TEST_F(CaptureTest, OneCaptureReplacesAnotherWithItsClosingNotice) {
  Log("averylongname");
  EXPECT_NE(RowOf("averylongn.100 open"), 0) << "the name as typed, cut to 10";
  EXPECT_TRUE(f.fs.HasFile("/AVERYLON.100"));
  Line("one\r\n");
  Download("second");
  EXPECT_NE(RowOf("averylongn.100 closed"), 0);
  EXPECT_NE(RowOf("Download file  SECOND.101  open"), 0);
  Line("two\r\n");
  EXPECT_EQ(File("/AVERYLON.100"), "ONE\r\n");
  EXPECT_EQ(File("/SECOND.101"), "TWO\r\n");
}

TEST_F(CaptureTest, AnOperatorsNameKeepsItsDriveAndDirectories) {
  f.fs.AddDirectory("/home/op/logs");
  Log("C:\\home\\op/logs/today's log");
  EXPECT_TRUE(f.fs.HasFile("/home/op/logs/TODAY_S_.100"));
  EXPECT_NE(RowOf("C:\\home\\op/logs/today's lo.100 open"), 0);
  Line("kept\r\n");
  EXPECT_EQ(File("/home/op/logs/TODAY_S_.100"), "KEPT\r\n");
  Download("logs/dl");
  EXPECT_NE(RowOf("C:\\home\\op/logs/today's lo.100 closed"), 0);
  EXPECT_FALSE(f.fs.HasFile("/logs/DL.101")) << "no such directory here";
  EXPECT_NE(RowOf("Capture not opened, logs/DL.101 not created: Path not found"), 0);
  EXPECT_EQ(RowOf("Download file"), 0) << "no notice for a file that is not there";
  EXPECT_EQ(Now(), (Flags{0, 0, 0, 0, ""}));
}

TEST_F(CaptureTest, AFileThatCannotBeCreatedLeavesEveryFlagAtRest) {
  f.fs.FailCreateWith(kDiskFull);
  Log("full");
  EXPECT_NE(RowOf("Capture not opened, FULL.100 not created: Disk full"), 0);
  EXPECT_EQ(RowOf("100 open"), 0);
  EXPECT_EQ(Now(), (Flags{0, 0, 0, 0, ""}));
  Line("shown, not stored\r\n");
  EXPECT_NE(RowOf("shown, not stored"), 0);
}

TEST_F(CaptureTest, APortThatCannotBeOpenedCostsTheCaptureNothing) {
  f.port.failOpenWith = kDeviceUnavailable;
  Log("");
  EXPECT_NE(RowOf("PACKETLG.100 open"), 0);
  EXPECT_EQ(Now(), (Flags{0, 0, 1, 1, "PACKETLG"}));
}

TEST_F(CaptureTest, AWriteToAChannelClosedBehindTheCaptureDoesNotStopTheProgram) {
  Log("lost");
  f.files.Close(kCaptureChannel);
  EXPECT_NO_THROW(Line("nowhere to go\r\n"));
  EXPECT_NE(RowOf("Writing LOST.100 failed"), 0);
  EXPECT_EQ(Now(), (Flags{0, 0, 0, 0, ""}));
}

}  // namespace
}  // namespace dorvale

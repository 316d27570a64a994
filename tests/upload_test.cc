#include "files/upload.h"

#include <gtest/gtest.h>

#include <set>

#include "files/capture.h"
#include "files/capture_close.h"
#include "link/tnc_routines.h"
#include "session/comms_loop.h"
#include "session/dispatcher.h"
#include "state/pauses.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using testing::StationFixture;
using testing::VideoOf;

// What the upload writes before the file: command mode and the stop
// character, then transparent or converse mode.
const std::string kTextStart = "\x03\r\x13\r\x03\rCONV\r";
const std::string kBinaryStart = "\x03\r\x13\r\x03\rT\r";
// And at its end: command mode and the start character.
const std::string kEnd = "\x03\r\x11\r";
// The end of a binary file, before the escape.
const std::string kEndText = "*** DISCONNECTED\r";

// Returns `count` lines "line 0", "line 1", ... each ended with `end`.
std::string NumberedLines(int count, const std::string& end) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

// A station for one upload, keeping every row its screen showed whenever
// the terminal was brought up to date (before each wait), since the
// keyboard line's notices are blanked again before the upload returns.
struct UploadRun {
  StationFixture f;
  Dispatcher dispatcher;
  std::set<std::string> shown;

  UploadRun() {
    f.UseDefaults();
    f.screen.SetCursor(Screen::kBottomLine, 1);
    f.terminal.onPresent = [this] { Look(); };
  }
  // Types `keys` (one key per character) and runs the upload.
  void Upload(const std::string& keys) {
    f.keys.Type(keys);
    UploadFile(f.station, dispatcher);
    Look();
    ExpectRested();
  }
  // What the upload promises its callers however it ended.
  void ExpectRested() {
    const SessionState& st = f.station.session;
    EXPECT_FALSE(f.port.IsOpen());
    EXPECT_FALSE(f.files.IsOpen(kUploadChannel));
    EXPECT_EQ(st.transparentUpload, 0);
    EXPECT_EQ(st.transferCount, 0);
    EXPECT_EQ(st.keyPending, "");
  }
  void Look() {
    for (int r = 1; r <= Screen::kRows; ++r) shown.insert(f.screen.RowText(r));
  }
  // Tells whether some row ever held `text`.
  bool Showed(const std::string& text) const {
    for (const std::string& row : shown)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // Returns the lowest row of the screen now that holds `text`, or 0.
  int RowOf(const std::string& text) const {
    for (int r = Screen::kRows; r >= 1; --r)
      if (f.screen.RowText(r).find(text) != std::string::npos) return r;
    return 0;
  }
  // Returns the writes' bytes in one string, each write after a "|".
  std::string Writes() const {
    std::string all;
    for (const auto& w : f.port.written) all += "|" + w.bytes;
    return all;
  }
  // Counts the "u" characters on the screen.
  int Us() const {
    int n = 0;
    for (int r = 1; r <= Screen::kRows; ++r)
      for (char c : f.screen.RowText(r)) n += c == 'u';
    return n;
  }
  // Opens a log named `name`, as Alt-L does.
  void Log(const std::string& name) {
    f.keys.Type(name + "\r");
    LogFileOn(f.station, dispatcher);
  }
};

class UploadTest : public ::testing::Test {
 protected:
  UploadRun run;
  StationFixture& f = run.f;
};

TEST_F(UploadTest, ATextUploadSendsTheFileUnchangedInConverseMode) {
  f.fs.SetFile("/NOTE.TXT", "first line\r\nsecond\r\nthird line\r\n");
  std::string asked;
  f.clock.whenStuck = [&] {
    asked = f.screen.RowText(25);
    f.keys.Type("NOTE.TXT\r");
    return true;
  };
  run.Upload("x");
  EXPECT_EQ(asked, "ENTER name of file to UPLOAD: ?");
  EXPECT_EQ(run.Writes(),
            "|\x03\r|\x13\r|\x03\r|CONV\r|first line\r\n|second\r\n|third line\r\n|\x03\r|\x11\r")
      << "a chunk for each line";
  EXPECT_TRUE(run.Showed("Enter B for binary upload OR hit any other key to continue"));
  EXPECT_TRUE(run.Showed("Upload in progress"));
  int first = run.RowOf("first line");
  ASSERT_NE(first, 0);
  EXPECT_EQ(f.screen.RowText(first + 1), "second");
  EXPECT_EQ(f.screen.RowText(first + 2), "third line");
  EXPECT_FALSE(run.Showed("SENT")) << "a text upload shows no count";
  EXPECT_EQ(f.station.session.uploadName, "NOTE.TXT");
}

TEST_F(UploadTest, TheOperatorsNameMayCarryTheDriveAndDirectories) {
  f.fs.SetFile("/home/op/up/NOTE.TXT", "from a directory\r\n");
  run.Upload("tC:\\home\\op/up/NOTE.TXT\r");
  EXPECT_EQ(f.port.AllWritten(), kTextStart + "from a directory\r\n" + kEnd);
}

TEST_F(UploadTest, ABinaryUploadEndsWithTheEndTextAndTheEscape) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  f.fs.SetFile("/DATA.BIN", bytes);
  std::string switching, notice, video;
  f.port.onWrite = [&](const std::string& written) {
    if (switching.empty()) switching = f.screen.RowText(25);
    if (written != kEndText) return;
    notice = f.screen.RowText(25);
    video = VideoOf(f.screen, 25);
  };
  run.Upload("bDATA.BIN\r");
  std::string all = f.port.AllWritten();
  ASSERT_EQ(all.substr(0, kBinaryStart.size()), kBinaryStart);
  EXPECT_EQ(all.substr(kBinaryStart.size(), bytes.size()), bytes);
  EXPECT_EQ(all.substr(kBinaryStart.size() + bytes.size()), kEndText + "\x03\x03\x03" + kEnd);

  // Every chunk ends at a line feed or after 128 bytes, and shows one "u".
  const auto& w = f.port.written;
  std::size_t end = 4;
  while (end < w.size() && w[end].bytes != kEndText) ++end;
  for (std::size_t i = 4; i + 1 < end; ++i)
    EXPECT_TRUE(w[i].bytes.back() == '\n' || w[i].bytes.size() == 128) << "chunk " << i;
  EXPECT_LE(w[end - 1].bytes.size(), 128u);
  EXPECT_EQ(run.Us(), static_cast<int>(end - 4));
  EXPECT_EQ(notice, "DATA.BIN SENT,  300 bytes   Wait to reset TNC");
  EXPECT_EQ(video, std::string(28, '.') + std::string(17, 'r'));
  EXPECT_TRUE(run.Showed(std::string(29, ' ') + "Ready for BINARY UPLOAD"));
  EXPECT_EQ(switching, "Setting TNC to Transparent mode");
}

TEST_F(UploadTest, TheEscapeKeepsItsQuietTimes) {
  f.fs.SetFile("/X.BIN", "x");
  run.Upload("BX.BIN\r");
  const auto& w = f.port.written;
  std::size_t end = 0;
  while (end < w.size() && w[end].bytes != kEndText) ++end;
  ASSERT_LT(end + 4, w.size());
  auto passes = [](double n) { return std::chrono::duration_cast<MonoTime>(kPausePass * n); };
  MonoTime idle = passes(f.station.config.idleLimit);
  MonoTime shortPause = passes(f.station.config.pauseShort);
  EXPECT_EQ(w[end + 1].at - w[end].at, 2 * idle);
  EXPECT_EQ(w[end + 2].at - w[end + 1].at, shortPause);
  EXPECT_EQ(w[end + 3].at - w[end + 2].at, shortPause);
  EXPECT_EQ(w[end + 4].at - w[end + 3].at, shortPause + idle);
}

TEST_F(UploadTest, ChunksEndAtEachLineFeedOrAfter128Bytes) {
  struct Case {
    const char* name;
    std::string file;
    std::string chunks;  // the writes of the file, each after a "|"
  };
  const Case cases[] = {
      {"a long line", std::string(200, 'a') + "\n",
       "|" + std::string(128, 'a') + "|" + std::string(72, 'a') + "\n"},
      {"a line feed as the 128th byte", std::string(127, 'b') + "\nc", "|" + std::string(127, 'b') + "\n|c"},
      {"a line feed as the last byte", "one\ntwo\n", "|one\n|two\n"},
      {"a byte 26 is data",
       "a\x1a"
       "b\n",
       "|a\x1a"
       "b\n"},
      {"an empty file", "", ""},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (binary ? ", binary" : ", text"));
      UploadRun g;
      g.f.fs.SetFile("/F", c.file);
      g.Upload(binary ? "bF\r" : "tF\r");
      std::string start = binary ? "|\x03\r|\x13\r|\x03\r|T\r" : "|\x03\r|\x13\r|\x03\r|CONV\r";
      std::string end = binary ? "|" + kEndText + "|\x03|\x03|\x03|\x03\r|\x11\r" : "|\x03\r|\x11\r";
      EXPECT_EQ(g.Writes(), start + c.chunks + end);
      if (binary) {
        EXPECT_TRUE(g.Showed("F SENT,  " + std::to_string(c.file.size()) + " bytes"));
        if (c.file.empty()) {
          EXPECT_EQ(g.Us(), 1) << "one chunk, empty";
        }
      }
    }
  }
}

TEST_F(UploadTest, AnEmptyNameReturnsAtOnceAndTouchesNothing) {
  run.Upload("b\r");
  EXPECT_EQ(f.port.openCount, 0);
  EXPECT_EQ(f.port.AllWritten(), "");
  EXPECT_EQ(f.screen.CursorRow(), 24);
}

TEST_F(UploadTest, AMissingFileAsksAgainAfterTakingTheTncBack) {
  f.fs.SetFile("/THERE.BIN", "x\n");
  run.Upload("bMISSING\rbTHERE.BIN\r");
  int missing = run.RowOf("FILE NOT ON DISK");
  ASSERT_NE(missing, 0);
  EXPECT_EQ(VideoOf(f.screen, missing), std::string(29, '.') + std::string(16, 'r'));
  EXPECT_TRUE(run.Showed(std::string(29, ' ') + "WAIT to reset TNC"));
  EXPECT_EQ(f.port.AllWritten(),
            kBinaryStart + "\x03\x03\x03" + kBinaryStart + "x\n" + kEndText + "\x03\x03\x03" + kEnd);
}

TEST_F(UploadTest, AMissingFilesNoticeHasNoLineEndOfItsOwn) {
  // When the question comes again, the notice stands where the line ends
  // written since put it: on row 20 after a text upload's start.
  int noticeRow = 0;
  std::string question;
  f.clock.whenStuck = [&] {
    noticeRow = run.RowOf("FILE NOT ON DISK");
    question = f.screen.RowText(Screen::kKeyboardLine);
    f.keys.Type("t\r");
    return true;
  };
  run.Upload("tMISSING\r");
  EXPECT_EQ(question, "Enter B for binary upload OR hit any other key to continue");
  EXPECT_EQ(noticeRow, 20);
}

TEST_F(UploadTest, GivingUpAfterAMissingFileGivesTheTncItsStartCharacterBack) {
  run.Upload("tMISSING\rt\r");
  EXPECT_NE(run.RowOf("FILE NOT ON DISK"), 0);
  EXPECT_EQ(f.port.AllWritten(), "\x03\r\x13\r" + kEnd) << "never left stopped";
}

TEST_F(UploadTest, OtherOpeningErrorsShowTheLocationCodeAndTheNumber) {
  f.fs.AddDirectory("/DIR");
  run.Upload("tDIR\rt\r");
  EXPECT_NE(run.RowOf(std::string(29, ' ') + " 64000        75"), 0);
}

TEST_F(UploadTest, AKeyOffersToEndTheUpload) {
  std::string file = NumberedLines(10, "\n");
  struct Case {
    const char* answer;
    bool ends;
  };
  for (Case c : {Case{"n", false}, Case{"", false}, Case{"y", true}, Case{"Y", true}}) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    UploadRun g;
    g.f.fs.SetFile("/F", file);
    // The key comes once the third line has gone.
    int chunks = 0;
    g.f.port.onWrite = [&](const std::string& bytes) {
      if (bytes.rfind("line ", 0) != 0 || ++chunks != 3) return;
      g.f.keys.Type("k");
      g.f.clock.whenStuck = [&] {
        g.f.keys.Type(std::string(c.answer) + "\r");
        g.f.clock.whenStuck = nullptr;
        return true;
      };
    };
    g.Upload("bF\r");
    std::string all = g.f.port.AllWritten();
    EXPECT_TRUE(g.Showed("UPLOAD interrupted - END Upload ? (y/n) ?"));
    EXPECT_EQ(all.find('k'), std::string::npos) << "the key is not sent";
    if (c.ends) {
      EXPECT_EQ(all, kBinaryStart + file.substr(0, 21) + kEndText + "\x03\x03\x03" + kEnd);
      EXPECT_TRUE(g.Showed("F SENT,  21 bytes")) << "the count holds what was taken";
    } else {
      EXPECT_EQ(all, kBinaryStart + file + kEndText + "\x03\x03\x03" + kEnd);
    }
  }
}

TEST_F(UploadTest, WhatArrivesMeanwhileIsDispatched) {
  std::string file = NumberedLines(20, "\r\n");
  f.fs.SetFile("/F", file);
  int chunks = 0;
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes.rfind("line ", 0) == 0 && ++chunks == 5) f.port.Arrive("from the remote\r\n");
  };
  run.Upload("tF\r");
  int shown = run.RowOf("from the remote");
  ASSERT_NE(shown, 0);
  EXPECT_EQ(f.screen.RowText(shown - 1), "line 4") << "between two chunks";
  EXPECT_EQ(f.screen.RowText(shown + 1), "line 5");
}

TEST_F(UploadTest, TheEndOfTheLinkStopsATransparentUpload) {
  f.fs.SetFile("/F", std::string(2000, 'z'));
  run.Log("link.log");
  int chunks = 0;
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes[0] == 'z' && ++chunks == 2) f.port.Arrive("*** DISCONNECTED\r\n");
  };
  run.Upload("bF\r");
  EXPECT_TRUE(run.Showed("Disconnected F CLOSED"));
  EXPECT_EQ(f.port.AllWritten().find(std::string(3 * 128, 'z')), std::string::npos)
      << "it stopped at the next pass";
  EXPECT_FALSE(f.files.IsOpen(kCaptureChannel)) << "during an upload the disconnect closes the log";
}

TEST_F(UploadTest, AFailedWriteStopsTheUploadAndSaysWhatWentOut) {
  std::string file = NumberedLines(50, "\n");
  f.fs.SetFile("/F", file);
  int chunks = 0;
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes.rfind("line ", 0) == 0 && ++chunks == 4) f.port.failWriteWith = kDeviceTimeout;
  };
  run.Upload("bF\r");
  EXPECT_EQ(f.port.AllWritten(), kBinaryStart + file.substr(0, 4 * 7))
      << "nothing more is tried on a failed port";
  int row = run.RowOf("UPLOAD STOPPED after 28 of 390 bytes: F");
  ASSERT_NE(row, 0);
  EXPECT_EQ(VideoOf(f.screen, row), std::string(39, 'r'));
  EXPECT_EQ(f.screen.RowText(row + 1).rfind("Error 24: Device timeout", 0), 0u) << f.screen.RowText(row + 1);
  EXPECT_FALSE(run.Showed("SENT,")) << "a stopped upload is not reported as sent";
}

TEST_F(UploadTest, AFileThatCannotBeReadStopsTheUploadAndTheTncIsReset) {
  std::string file(10000, 'r');
  f.fs.SetFile("/F", file);
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes[0] == 'r') f.fs.SetFile("/F", file.substr(0, 5000));
  };
  run.Upload("bF\r");
  EXPECT_EQ(f.port.AllWritten(), kBinaryStart + file.substr(0, 5000) + kEndText + "\x03\x03\x03" + kEnd);
  int row = run.RowOf("UPLOAD STOPPED after 5000 of 10000 bytes: F");
  ASSERT_NE(row, 0);
  EXPECT_EQ(f.screen.RowText(row + 1), "Error 62: Input past end of file");
}

TEST_F(UploadTest, APortThatCannotBeOpenedStopsTheUploadWithItsReason) {
  f.fs.SetFile("/F", "x");
  f.port.failOpenWith = kDeviceUnavailable;
  run.Upload("tF\r");
  int row = run.RowOf("UPLOAD STOPPED, nothing sent: F");
  ASSERT_NE(row, 0);
  EXPECT_EQ(f.screen.RowText(row + 1).rfind("Error 68: Device unavailable", 0), 0u);
}

TEST_F(UploadTest, AnOpenCaptureStaysOpenThroughAFailedStart) {
  run.Log("keep.log");
  f.fs.SetFile("/F", "data\n");
  run.Upload("bNONE\rtF\r");
  EXPECT_TRUE(run.Showed("WAIT to reset TNC"));
  EXPECT_TRUE(f.files.IsOpen(kCaptureChannel));
  EXPECT_EQ(f.station.session.mailSessionOpen, 1);
  f.station.session.rxLine = "still logged\r\n";
  run.dispatcher.DispatchReceivedLine(f.station);
  EXPECT_EQ(f.fs.Contents("/KEEP_LOG.100"), "STILL LOGGED\r\n");
}

TEST_F(UploadTest, ACallersBinaryFileStillArrivingIsFinishedFirst) {
  f.station.session.mailWaitMode = 1;
  f.port.Open(f.station.config.portSpec);
  for (const char* line : {"*** CONNECTED to W1AW\r\n", "/B GOT.BIN\r\n", "some data\n"}) {
    f.station.session.rxLine = line;
    run.dispatcher.DispatchReceivedLine(f.station);
  }
  f.port.Close();
  ASSERT_EQ(f.station.session.transferCount, 1);
  f.port.ClearWritten();
  f.fs.SetFile("/F", "mine\n");
  run.Upload("tF\r");
  EXPECT_EQ(f.fs.Contents("/GOT.BIN"), "some data\n");
  EXPECT_EQ(f.station.session.mailSessionOpen, 0);
  std::string all = f.port.AllWritten();
  EXPECT_NE(all.find("GOT.BIN Received"), std::string::npos);
  EXPECT_NE(all.find(kTextStart + "mine\n" + kEnd), std::string::npos);
}

TEST_F(UploadTest, AfterAltUTheLoopPutsTheTncBackIntoConverseMode) {
  f.fs.SetFile("/F", "one line\r\n");
  f.keys.Press(ExtendedKey(kScanAltU));
  f.keys.Type("tF\r");
  std::string complete, video;
  f.clock.afterSleep = [&] {
    if (!complete.empty() || f.screen.RowText(25).rfind("UPLOAD COMPLETE", 0) != 0) return;
    complete = f.screen.RowText(25);
    video = VideoOf(f.screen, 25);
    f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(complete, "UPLOAD COMPLETE:  Converse mode - hit ^C for Com mode");
  EXPECT_EQ(video, std::string(18, '.') + std::string(35, 'r'));
  EXPECT_EQ(f.port.AllWritten(), kTextStart + "one line\r\n" + kEnd + "CONV\r");
  EXPECT_EQ(f.port.openCount, 3) << "the loop's, the upload's, and again after it";
}

TEST_F(UploadTest, AStalledBinaryUploadIsNotCalledCompleteAndTheTncIsBroughtBackFirst) {
  // The TNC stops taking bytes in the middle of a binary upload started
  // with Alt-U, and takes them again when the loop opens the port after
  // it: before converse mode it gets a command character (which waits for
  // the port and follows what the stall held up), the escape from
  // transparent mode and the start character.
  std::string file = NumberedLines(50, "\n");
  f.fs.SetFile("/F", file);
  int chunks = 0;
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes.rfind("line ", 0) == 0 && ++chunks == 4) f.port.failNextWriteWith = kDeviceTimeout;
  };
  f.keys.Press(ExtendedKey(kScanAltU));
  f.keys.Type("bF\r");
  std::string keyboardLine;
  f.clock.afterSleep = [&] {
    if (!keyboardLine.empty() || f.screen.RowText(25).rfind("UPLOAD ", 0) != 0) return;
    keyboardLine = f.screen.RowText(25);
    f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(keyboardLine, "UPLOAD STOPPED:  Converse mode - hit ^C for Com mode");
  EXPECT_TRUE(run.Showed("UPLOAD STOPPED after 28 of 390 bytes: F"));
  EXPECT_EQ(f.port.AllWritten(),
            kBinaryStart + file.substr(0, 28) + "\x03" + "\x03\x03\x03" + kEnd + "CONV\r");
  EXPECT_EQ(f.station.session.escapeOwed, 0);
  EXPECT_EQ(f.station.session.startCharOwed, 0);
}

TEST_F(UploadTest, AnUploadInWaitForMailEndsOnceThePortThatFailedAfterItIsBack) {
  // The port cannot be opened again after an upload started with Alt-U:
  // once the retry opens it, the TNC is put back into converse mode and
  // the keyboard line says how the upload ended.
  struct Case {
    const char* what;
    const char* keys;
    bool stalls;  // the TNC stops taking the file's bytes
    const char* ending;
  };
  const Case cases[] = {
      {"a whole text upload", "tF\r", false, "UPLOAD COMPLETE:  Converse mode - hit ^C for Com mode"},
      {"a stalled binary upload", "bF\r", true, "UPLOAD STOPPED:  Converse mode - hit ^C for Com mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadRun r;
    StationFixture& g = r.f;
    std::string file = NumberedLines(50, "\n");
    g.fs.SetFile("/F", file);
    int chunks = 0;
    g.port.onWrite = [&](const std::string& bytes) {
      if (c.stalls && bytes.rfind("line ", 0) == 0 && ++chunks == 4)
        g.port.failNextWriteWith = kDeviceTimeout;
    };
    // The loop's opening, the upload's, then the one after it: that fails.
    g.port.onOpen = [&] { g.port.failOpenWith = g.port.openRequests.size() == 3 ? kDeviceUnavailable : 0; };
    g.station.session.mailWaitMode = 1;
    g.keys.Press(ExtendedKey(kScanAltU));
    g.keys.Type(c.keys);
    std::string keyboardLine;
    std::size_t writtenBeforeReopen = 0;
    g.clock.afterSleep = [&] {
      if (g.port.openRequests.size() == 3) writtenBeforeReopen = g.port.written.size();
      if (!keyboardLine.empty() || g.screen.RowText(25).rfind("UPLOAD ", 0) != 0) {
        if (g.clock.Now() > std::chrono::minutes(10) && g.keys.Empty()) g.keys.Press(ExtendedKey(kScanAltQ));
        return;
      }
      keyboardLine = g.screen.RowText(25);
      g.keys.Press(ExtendedKey(kScanAltQ));
    };
    RunCommsLoop(g.station);
    EXPECT_EQ(g.port.openRequests.size(), 4u) << "opened again by the retry";
    EXPECT_EQ(keyboardLine, c.ending);
    ASSERT_GT(g.port.written.size(), writtenBeforeReopen);
    EXPECT_EQ(g.port.written.back().bytes, "CONV\r") << "after the port came back";
    EXPECT_TRUE(r.Showed("Serial port open again"));
  }
}

TEST_F(UploadTest, ATncStillStalledAfterTheUploadIsBroughtBackAtTheNextOpening) {
  // The port takes nothing until the menu: the loop gives up with the port
  // failure, and the TNC's first bytes at the next opening are the escape.
  f.fs.SetFile("/F", "data\n");
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes == "data\n") f.port.failWriteWith = kDeviceTimeout;
  };
  f.clock.whenStuck = [&] {
    f.keys.Type(" ");  // the port failure's message
    return true;
  };
  f.keys.Press(ExtendedKey(kScanAltU));
  f.keys.Type("bF\r");
  EnterTerminalMode(f.station);
  EXPECT_FALSE(f.port.IsOpen());
  EXPECT_EQ(f.station.session.escapeOwed, 1) << "owed";
  f.port.failWriteWith = 0;
  f.port.ClearWritten();
  InitializeTnc(f.station);
  EXPECT_EQ(f.port.AllWritten().substr(0, 8), "\x03\x03\x03\x03" + kEnd) << "before the initialisation";
  EXPECT_EQ(f.port.AllWritten().substr(8, 1), "*");
}

}  // namespace
}  // namespace dorvale

// End-to-end: log and download capture and the upload of the built dorvale
// in a pseudo-terminal, against pk232sim; the binary upload also to a second
// dorvale waiting for mail behind a linked simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "pk232sim/escapes.h"
#include "support/mailbox_run.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

using pk232sim::Chunk;

// Enters Terminal Mode from the menu and wakes the TNC.
void ToTerminalMode(StationRun& run) {
  ASSERT_TRUE(run.EnterTerminalMode()) << "no Terminal Mode";
  run.Type("*\r");
  ASSERT_TRUE(run.WaitText("cmd:", 20)) << "the TNC did not wake";
}

// Starts an upload with Alt-U: `kind` ("b" for binary, another key for
// text), then the file's name.
void StartUpload(StationRun& run, const std::string& kind, const std::string& name) {
  run.Alt('u');
  ASSERT_TRUE(run.WaitText("Enter B for binary upload OR hit any other key to continue"));
  run.Type(kind);
  ASSERT_TRUE(run.WaitText("ENTER name of file to UPLOAD: ?"));
  run.Type(name + "\r");
}

// Waits up to `seconds` until the file `name` of the station directory is
// `size` bytes long; returns its contents.
std::string WaitForFile(const StationRun& run, const std::string& name, std::size_t size,
                        double seconds = 30) {
  WaitFileSize(run, name, size, seconds);
  return run.dir().Get(name);
}

// Returns the bytes 0, 1, ... 255, 0, 1, ... up to `size`.
std::string AllByteValues(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xff);
  return bytes;
}

// Returns what the station sent after the first `after` in it.
std::string SentAfter(const StationRun& run, const std::string& after) {
  std::string all = pk232sim::StationBytes(run.Transcript());
  std::size_t at = all.find(after);
  return at == std::string::npos ? "<not sent>" : all.substr(at + after.size());
}

// Returns a capture without its empty lines: whether the TNC's line end
// before a beacon comes alone or with the "cmd:" prompt before it (and is
// then not stored with it) depends on how the bytes happen to arrive.
std::string WithoutEmptyLines(std::string text) {
  for (std::size_t at; (at = text.find("\r\n\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// Tells where the first byte of two strings differs, for a failure message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(i);
}

TEST(CaptureUploadEndToEndTest, LogAndDownloadRecordEveryLineInCapitals) {
  StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000"),
                 "wait-command MYCALL 60\nbeacon Remote Line One\nbeacon second remote line\n"
                 "wait-command ECHO 60\nbeacon third for the download\n");
  ASSERT_TRUE(run.EnterTerminalMode());

  run.Alt('l');
  ASSERT_TRUE(run.WaitText("Enter log File Name OR Q to return to com mode: ?"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitText("PACKETLG.100 open"));
  run.Type("*\r");
  ASSERT_TRUE(run.WaitText("cmd:"));
  run.Type("MYCALL\r");
  ASSERT_TRUE(run.WaitText("second remote line", 20));
  run.Alt('k');
  ASSERT_TRUE(run.WaitText(std::string(27, ' ') + "PACKETLG.100 closed"));
  // Typed and received lines alike, in capitals, each with its line end;
  // the prompts are shown but not stored; the TNC starts its beacon on a
  // new line.
  EXPECT_EQ(WithoutEmptyLines(run.dir().Get("PACKETLG.100")),
            "*\r\nPK-232 SIMULATOR READY\r\nMYCALL\r\nMYCALL\r\nMYCALL PK232\r\n"
            "REMOTE LINE ONE\r\nSECOND REMOTE LINE\r\n");

  run.Alt('o');
  ASSERT_TRUE(run.WaitText("Enter file name OR Q to quit and retrun to com mode: ?"));
  run.Type("dl\r");
  ASSERT_TRUE(run.WaitText("Download file  DL.101  open"));
  run.Type("ECHO\r");
  ASSERT_TRUE(run.WaitText("third for the download", 20));
  run.Alt('k');
  ASSERT_TRUE(run.WaitText(std::string(27, ' ') + "dl.101 closed"));
  EXPECT_EQ(WithoutEmptyLines(run.dir().Get("DL.101")),
            "ECHO\r\nECHO\r\nECHO ON\r\nTHIRD FOR THE DOWNLOAD\r\n");
  EXPECT_EQ(run.dir().Get("PACKETLG.100").find("ECHO"), std::string::npos) << "closed for good";
  run.LeaveLoopAndExit();
}

TEST(CaptureUploadEndToEndTest, ATextUploadReachesTheRemoteUnchangedInConverseMode) {
  const std::string file = "first line of three\r\nsecond, with MIXED case\r\nthird and last\r\n";
  StationRun run(QuickMailboxLines(),
                 "wait-for \"first line of three\\rsecond, with MIXED case\\rthird and last\\r\" 60\n"
                 "print TEXT ARRIVED\n",
                 {kQuickGuard}, [&](const TempDir& dir) { dir.Put("NOTE.TXT", file); });
  ToTerminalMode(run);
  StartUpload(run, "t", "NOTE.TXT");
  ASSERT_TRUE(run.WaitText("UPLOAD COMPLETE:  Converse mode - hit ^C for Com mode", 30));
  ScreenDump d = run.Screen();
  EXPECT_TRUE(d.Has("first line of three") && d.Has("second, with MIXED case") && d.Has("third and last"));
  EXPECT_EQ(SentAfter(run, "\x03\r\x13\r\x03\rCONV\r"), file + "\x03\r\x11\rCONV\r");
  // The stop and start characters are flow control to the TNC, not
  // commands it refuses.
  EXPECT_EQ(pk232sim::TncBytes(run.Transcript()).find("?bad"), std::string::npos);
  EXPECT_FALSE(run.Screen().Has("?bad"));
  std::string err;
  for (int i = 0; i < 500 && err.find("TEXT ARRIVED") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    err = run.dir().Get("sim.err");
  }
  EXPECT_NE(err.find("TEXT ARRIVED"), std::string::npos) << err;
  run.LeaveLoopAndExit();
}

TEST(CaptureUploadEndToEndTest, AMissingFilesNoticeStandsTwoRowsAboveTheQuestionAskedAgain) {
  StationRun run(QuickMailboxLines(), "", {kQuickGuard});
  ToTerminalMode(run);
  StartUpload(run, "t", "NOSUCH.TXT");
  ScreenDump d;
  // The notice has no line end after it; the question's start writes three.
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& s) {
        return s.Has("FILE NOT ON DISK") && s.Row(25).rfind("Enter B for binary upload", 0) == 0;
      },
      20, &d));
  EXPECT_EQ(d.Row(20), std::string(29, ' ') + "FILE NOT ON DISK");
  EXPECT_EQ(d.reverse[19], std::string(29, '.') + std::string(16, 'r') + std::string(35, '.'));
  run.Type("t");
  ASSERT_TRUE(run.WaitText("ENTER name of file to UPLOAD: ?"));
  run.Type("\r");
  run.LeaveLoopAndExit();
}

TEST(CaptureUploadEndToEndTest, AFunctionKeyAtTheBinaryQuestionLeavesItsScanCodeForTheName) {
  // F10 has no text: it reads as NUL and its scan code 68, "D". The NUL
  // answers the question (a text upload); the "D" begins the name.
  const std::string file = "sent as text\r\n";
  StationRun run(QuickMailboxLines(), "", {kQuickGuard},
                 [&](const TempDir& dir) { dir.Put("DATA.TXT", file); });
  ToTerminalMode(run);
  StartUpload(run, "\x1b[21~", "ATA.TXT");
  ASSERT_TRUE(run.WaitText("UPLOAD COMPLETE:  Converse mode - hit ^C for Com mode", 30));
  EXPECT_EQ(SentAfter(run, "\x03\r\x13\r\x03\rCONV\r"), file + "\x03\r\x11\rCONV\r");
  run.LeaveLoopAndExit();
}

TEST(CaptureUploadEndToEndTest, ABinaryUploadIsStoredByteForByteByASecondStation) {
  const std::string file = AllByteValues(20480);
  std::vector<std::string> data = QuickMailboxLines();
  StationRun a(data, "",
               {kQuickGuard, "--mycall", "AAA", "--peer-listen", "0", "--peer-port-file", "@DIR@/peer.port"},
               [&](const TempDir& dir) { dir.Put("TEST.BIN", file); });
  std::string port;
  for (int i = 0; i < 1000 && port.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = a.dir().Get("peer.port");
  }
  ASSERT_NE(std::atoi(port.c_str()), 0) << a.dir().Get("sim.err");
  data[15] = "MY BBB";  // B's initialisation keeps its TNC's call
  StationRun b(data, "",
               {kQuickGuard, "--mycall", "BBB", "--peer", "127.0.0.1:" + port.substr(0, port.find('\n'))});
  ToTerminalMode(a);
  ASSERT_TRUE(StartWaitingForMail(b));

  a.Type("CONNECT BBB\r");
  ASSERT_TRUE(a.WaitText("For binary file send  /B FILENAME.EXT  now!", 30))
      << "A's TNC got: " << pk232sim::TncBytes(a.Transcript());
  a.Type("/B TEST.BIN\r");
  ASSERT_TRUE(a.WaitText("TEST.BIN Open - ready to receive BINARY FILE", 30));
  StartUpload(a, "b", "TEST.BIN");
  ASSERT_TRUE(a.WaitText("UPLOAD COMPLETE:", 60));

  // What A's TNC received: the file, the end text, and the escape with its
  // quiet times (the transcript's clock; the pauses are 0.1 s of quiet
  // before and after, the guard 40 ms), after which the TNC was back in
  // command mode.
  std::string sent = SentAfter(a, "\x03\r\x13\r\x03\rT\r");
  ASSERT_GE(sent.size(), file.size() + 20);
  EXPECT_TRUE(sent.substr(0, file.size()) == file) << FirstDifference(sent.substr(0, file.size()), file);
  EXPECT_EQ(sent.substr(file.size(), 20), "*** DISCONNECTED\r\x03\x03\x03");
  std::string all;
  std::vector<double> times;  // when each byte from the station reached the TNC
  for (const Chunk& c : a.Transcript()) {
    if (c.dir != pk232sim::kFromStation) continue;
    all += c.bytes;
    times.insert(times.end(), c.bytes.size(), c.seconds);
  }
  std::size_t cr = all.find("*** DISCONNECTED\r\x03\x03\x03") + 16;
  ASSERT_GE(times.size(), cr + 5);
  EXPECT_GE(times[cr + 1] - times[cr], 0.19) << "quiet before the escape";
  EXPECT_GE(times[cr + 4] - times[cr + 3], 0.09) << "quiet after it";
  EXPECT_NE(pk232sim::TncBytes(a.Transcript()).find("\r\ncmd:"), std::string::npos);

  // B stored it whole: the end text that followed the file is not in it.
  ASSERT_TRUE(b.WaitSent("TEST.BIN Received", 60)) << "the reception ends at B's idle limit";
  std::string stored = WaitForFile(b, "TEST.BIN", file.size());
  EXPECT_TRUE(stored == file) << FirstDifference(stored, file);
  for (StationRun* run : {&a, &b}) run->LeaveLoopAndExit();
}

TEST(CaptureUploadEndToEndTest, AFailedWriteStopsTheUploadAndNamesTheBytesSent) {
  const std::string file = AllByteValues(200000);
  std::vector<std::string> data = DefaultDataLines("@LINK@:9600,N,8,1,CS2000");
  StationRun run(data, "wait-command T 60\nstall 8\n", {},
                 [&](const TempDir& dir) { dir.Put("BIG.BIN", file); });
  ToTerminalMode(run);
  StartUpload(run, "b", "BIG.BIN");
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen([](const ScreenDump& s) { return s.Has("UPLOAD STOPPED after "); }, 30, &d));
  std::smatch m;
  std::string text;
  for (const std::string& row : d.rows)
    if (row.find("UPLOAD STOPPED") != std::string::npos) text = row;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("after (\\d+) of 200000 bytes: BIG.BIN")));
  std::size_t reported = std::stoul(m[1]);
  RecordProperty("bytes_sent", std::to_string(reported));
  EXPECT_TRUE(d.Has("Error 24: Device timeout"));
  // The program goes on: the loop finds the port still stuck and says so.
  ASSERT_TRUE(run.WaitText("Serial port: Device timeout", 30));
  run.Type(" ");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 20));

  // Once the TNC reads again it gets exactly the bytes the message named.
  std::string sent;
  for (int i = 0; i < 1500; ++i) {
    sent = SentAfter(run, "\x03\r\x13\r\x03\rT\r");
    if (sent.size() >= reported && i > 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(reported, 0u);
  EXPECT_TRUE(sent == file.substr(0, reported)) << FirstDifference(sent, file.substr(0, reported));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(CaptureUploadEndToEndTest, AStalledBinaryUploadIsNotCalledCompleteAndTheTncLeavesTransparentModeFirst) {
  // The TNC stops reading for 3 s once the binary upload's first bytes
  // reach it (not from its T, which a loaded machine may take longer than
  // a second to follow with data), and each write may wait 2 s: the
  // upload stops. Once the TNC reads again it
  // gets what the stall held up, a command character behind it, the escape
  // with its quiet times, the start character in command mode, and only
  // then the converse command, as a command.
  const std::string file = AllByteValues(200000);
  std::vector<std::string> data = QuickMailboxLines();
  for (std::string& line : data)
    if (line.find("@LINK@") != std::string::npos) line = "@LINK@:9600,N,8,1,CS2000";
  StationRun run(data, "wait-command T 60\nwait-for \\x00\\x01\\x02\\x03 60\nstall 3\n",
                 {kQuickGuard, "--verbose"}, [&](const TempDir& dir) { dir.Put("BIG.BIN", file); });
  ToTerminalMode(run);
  StartUpload(run, "b", "BIG.BIN");
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen([](const ScreenDump& s) { return s.Row(25).rfind("UPLOAD ", 0) == 0; }, 60, &d));
  EXPECT_EQ(d.Row(25), "UPLOAD STOPPED:  Converse mode - hit ^C for Com mode");
  std::smatch m;
  std::string text;
  for (const std::string& row : d.rows)
    if (row.find("UPLOAD STOPPED after") != std::string::npos) text = row;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("after (\\d+) of 200000 bytes: BIG.BIN"))) << text;
  std::size_t reported = std::stoul(m[1]);
  std::string sent = SentAfter(run, "\x03\r\x13\r\x03\rT\r");
  EXPECT_TRUE(sent.substr(0, reported) == file.substr(0, reported))
      << FirstDifference(sent, file.substr(0, reported));
  EXPECT_EQ(pk232sim::EscapeBytes(sent.substr(reported)), pk232sim::EscapeBytes("\x03"
                                                                                "\x03\x03\x03"
                                                                                "\x03\r\x11\r"
                                                                                "CONV\r"));
  std::string notes = run.dir().Get("sim.err");
  std::size_t resumed = notes.find("transparent mode");
  ASSERT_NE(resumed, std::string::npos);
  std::size_t command = notes.find("pk232sim: command mode", resumed);
  std::size_t conv = notes.find("pk232sim: command CONV", resumed);
  EXPECT_NE(command, std::string::npos) << "the escape was taken";
  EXPECT_NE(conv, std::string::npos) << "CONV went to the TNC as a command";
  EXPECT_LT(command, conv);
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing

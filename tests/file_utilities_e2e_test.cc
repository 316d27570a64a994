// End-to-end: the file utilities and the function-key menu of the built
// dorvale in a pseudo-terminal, against pk232sim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/scoped_env.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

std::vector<std::string> SimulatorStation() { return DefaultDataLines("@LINK@:9600,N,8,1,CS60000"); }

// Waits until `row` of the screen is exactly `text`; `last` gets the screen.
bool WaitRow(StationRun& run, int row, const std::string& text, ScreenDump* last = nullptr) {
  return run.WaitScreen([&](const ScreenDump& d) { return d.Row(row) == text; }, 10, last);
}

// Starts Terminal Mode from the menu.
void EnterTerminalMode(StationRun& run) {
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10)) << "no menu";
  run.Type("3\r");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>")) << "no Terminal Mode";
}

TEST(FileUtilitiesEndToEndTest, TypeToDiskStoresTheTypedLines) {
  StationRun run({});
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("6\r");
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("NOTE.TXT\r");
  ASSERT_TRUE(run.WaitText("NOTE.TXT OPEN, end with  /EX  on a line by itself"));
  run.Type("hello wo");
  run.Type("x\bx\b");  // backspace takes back the last key
  run.Type("rld\r");
  ScreenDump d;
  EXPECT_TRUE(WaitRow(run, 23, "hello world", &d));
  EXPECT_EQ(d.Row(15), "ENTER name of file to TYPE to disk");
  EXPECT_EQ(d.Row(19), "? NOTE.TXT");
  EXPECT_EQ(d.Row(21), "NOTE.TXT OPEN, end with  /EX  on a line by itself");
  EXPECT_EQ(d.Row(24), "");
  EXPECT_EQ(d.cursorRow, 24);
  EXPECT_EQ(d.cursorColumn, 1);
  run.Type("/EX\r");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  EXPECT_EQ(run.dir().Get("NOTE.TXT"), "hello world\r\n/EX\r\n");

  run.Type("6\r");  // the same name again is refused
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("NOTE.TXT\r");
  EXPECT_TRUE(run.WaitText(std::string(29, ' ') + "NOTE.TXT Exists, enter NEW Name"));
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  EXPECT_EQ(run.dir().Get("NOTE.TXT"), "hello world\r\n/EX\r\n");
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(FileUtilitiesEndToEndTest, ViewFileHoldsOnCtrlSAndEndsOnRequest) {
  StationRun run(SimulatorStation());
  run.dir().Put("VIEW.TXT", "first line\r\nsecond line\r\n\x1Anot shown\r\n");
  run.dir().Put("OTHER.TXT", "other file\r\n");
  EnterTerminalMode(run);

  run.Alt('v');
  ASSERT_TRUE(run.WaitText("ENTER name of file to VIEW"));
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("VIEW.TXT\r\x13");  // Ctrl-S, read before the first byte
  ASSERT_TRUE(run.WaitText("? VIEW.TXT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(run.Screen().Has("first line")) << "held by Ctrl-S";
  run.Type("k");
  ScreenDump d;
  ASSERT_TRUE(WaitRow(run, 25, "HIT any KEY to continue", &d));
  EXPECT_EQ(d.Row(12), "ENTER name of file to VIEW");
  EXPECT_EQ(d.Row(16), "? VIEW.TXT");
  EXPECT_EQ(d.Row(19), "first line");
  EXPECT_EQ(d.Row(20), "second line");
  EXPECT_FALSE(d.Has("not shown"));
  EXPECT_FALSE(d.Has("interrupted")) << "Ctrl-S asks nothing";
  run.Type(" ");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>"));

  run.Alt('v');
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("OTHER.TXT\rx");  // any other key asks
  ASSERT_TRUE(run.WaitText("interrupted - END ? (y/n) ?"));
  run.Type("y\r");
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& s) { return s.Row(23) == "Com Mode>" && s.Has("interrupted - END ? (y/n) ? y"); },
      10, &d));
  EXPECT_FALSE(d.Has("other file"));
  EXPECT_FALSE(d.Row(25) == "HIT any KEY to continue") << "no final wait after y";

  run.Alt('v');
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("MISSING.TXT\r");
  EXPECT_TRUE(run.WaitText(std::string(29, ' ') + "File Not On Disk"));
  ASSERT_TRUE(WaitRow(run, 24, "?"));
  run.Type("\r");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>"));
  run.LeaveLoopAndExit();
}

// Tells whether a name of the listing stands alone in one of its 18-column
// cells. The order of the names is the directory's, which differs between
// file systems, and a row's trailing blanks are not kept.
bool InGridCell(const ScreenDump& d, const std::string& name) {
  for (const std::string& row : d.rows)
    for (std::size_t at = row.find(name); at != std::string::npos; at = row.find(name, at + 1)) {
      std::size_t end = std::min(at + 18, row.size());
      if (at % 18 == 0 && row.find_first_not_of(' ', at + name.size()) >= end) return true;
    }
  return false;
}

TEST(FileUtilitiesEndToEndTest, DisplayFilesListsTheStationDirectory) {
  StationRun run(SimulatorStation());
  run.dir().Put("LONGFILENAME.TEXT", "");
  run.dir().Put(".hidden", "");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("9\r");
  ASSERT_TRUE(run.WaitText("Enter Drive: ?"));
  run.Type("c\r");
  ScreenDump d;
  ASSERT_TRUE(WaitRow(run, 25, "HIT ANY KEY TO CONTINUE", &d));
  std::string heading = "C:" + run.dir().path();
  std::replace(heading.begin(), heading.end(), '/', '\\');
  EXPECT_TRUE(d.Has(heading));
  EXPECT_TRUE(InGridCell(d, "LONGFILE.TEX")) << "8.3 form";
  EXPECT_TRUE(InGridCell(d, "DORV6   .DAT"));
  EXPECT_FALSE(d.Has("hidden"));
  EXPECT_TRUE(d.Row(20).ends_with(" Bytes free")) << d.Row(20);
  run.Type(" ");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));

  run.Type("3\r");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>"));
  run.Alt('f');
  ASSERT_TRUE(run.WaitText("Enter Drive: ?"));
  run.Type("D\r");
  ASSERT_TRUE(WaitRow(run, 24, "Drive Not Ready"));
  EXPECT_EQ(run.Screen().reverse.at(23).substr(0, 15), std::string(15, 'r'));
  run.Type(" ");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>"));
  run.LeaveLoopAndExit();
}

TEST(FileUtilitiesEndToEndTest, FunctionKeyMenuChangesAKeyThatThenTypes) {
  StationRun run(SimulatorStation());
  EnterTerminalMode(run);
  run.Alt('s');
  ASSERT_TRUE(run.WaitText("FUNCTION KEY MENU"));
  ASSERT_TRUE(run.WaitText("CHOICE:?"));
  run.Type("1\r");
  ScreenDump d;
  ASSERT_TRUE(WaitRow(run, 25, "HIT any KEY to continue", &d));
  EXPECT_EQ(d.Row(11), "F1  ENTER");
  EXPECT_EQ(d.Row(13), "F3  15 CHARACTERS");
  EXPECT_EQ(d.Row(20), "F10");
  run.Type(" ");
  ASSERT_TRUE(run.WaitText("CHOICE:?"));
  run.Type("2\r");
  ASSERT_TRUE(run.WaitText("ENTER: Function key # ?"));
  run.Type("11\r");  // there is no F11
  ASSERT_TRUE(run.WaitText("Function key 1 to 10 only"));
  run.Type(" ");
  ASSERT_TRUE(run.WaitText("CHOICE:?"));
  run.Type("2\r");
  ASSERT_TRUE(run.WaitText("ENTER: Function key # ?"));
  run.Type("2\r");
  ASSERT_TRUE(run.WaitText("ENTER: Function key string: ?"));
  run.Type("MYCALL\r");
  ASSERT_TRUE(run.WaitText("CHOICE:?"));
  run.Type("3\r");
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>"));
  run.Type("\x1bOQ");  // F2
  ASSERT_TRUE(WaitRow(run, 25, "MYCALL"));
  run.Type("\r");
  EXPECT_TRUE(run.WaitSent("MYCALL\r"));
  run.LeaveLoopAndExit();
}

TEST(FileUtilitiesEndToEndTest, AltDRunsTheShellOnTheTerminal) {
  TempDir scripts;
  // A shell that proves it has the terminal: it reads a line typed there.
  scripts.Put("shell.sh", "#!/bin/sh\ntouch started\nread line\necho \"$line\" > shell.out\n");
  chmod(scripts.Path("shell.sh").c_str(), 0755);
  ScopedEnv shell("SHELL", scripts.Path("shell.sh"));
  StationRun run(SimulatorStation());
  EnterTerminalMode(run);
  run.Alt('d');
  struct stat st;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stat(run.dir().Path("started").c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(stat(run.dir().Path("started").c_str(), &st), 0) << "the shell did not start";
  run.Type("typed in the shell\r");
  ScreenDump d;
  ASSERT_TRUE(WaitRow(run, 23, "Com Mode>", &d));
  EXPECT_EQ(run.dir().Get("shell.out"), "typed in the shell\n");
  for (int r = 1; r <= 25; ++r) {
    if (r != 23) {
      EXPECT_EQ(d.Row(r), "") << r;
    }
  }
  run.Type("*\r");  // the port stayed open: the TNC answers
  EXPECT_TRUE(run.WaitSent("*\r"));
  EXPECT_TRUE(run.WaitText("cmd:"));
  run.LeaveLoopAndExit();
}

TEST(FileUtilitiesEndToEndTest, AShellThatCannotStartIsReportedAndTheLoopGoesOn) {
  ScopedEnv shell("SHELL", "/nonexistent/shell");
  StationRun run(SimulatorStation());
  EnterTerminalMode(run);
  run.Alt('d');
  EXPECT_TRUE(WaitRow(run, 22, "Shell not started: error 5 Illegal function call (/nonexistent/shell)"));
  EXPECT_TRUE(WaitRow(run, 23, "Com Mode>"));
  run.Type("*\r");
  EXPECT_TRUE(run.WaitSent("*\r"));
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing

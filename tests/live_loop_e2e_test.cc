// End-to-end: the communications loop under load, with the real pauses.
// dorvale in a pseudo-terminal against pk232sim: keys and the screen during
// a flood, lines waiting over Ctrl-C, a port that stops taking bytes, and
// terminating signals wherever the program is.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/flood_text.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

using std::chrono::steady_clock;

std::vector<std::string> SimulatorStation(const std::string& options = "CS60000,RB15360") {
  return DefaultDataLines("@LINK@:9600,N,8,1," + options);
}

// Returns the highest flood line number on the screen, 0 for none.
int LastFloodLine(const ScreenDump& d) {
  int last = 0;
  for (const std::string& row : d.rows) {
    int n = 0;
    if (std::sscanf(row.c_str(), "flood line %d", &n) == 1) last = std::max(last, n);
  }
  return last;
}

// Types a line one key at a time, as a person would.
void TypeLine(StationRun& run, const std::string& line) {
  for (char c : line + "\r") run.Type(std::string(1, c));
}

// Leaves Terminal Mode for the menu, and the program with 0.
void QuitAndExit(StationRun& run) {
  run.Alt('q');
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

// Returns the transcript time at which the station's bytes first held
// `text`, or -1.
double SentAt(const std::vector<pk232sim::Chunk>& chunks, const std::string& text) {
  std::string sent;
  for (const pk232sim::Chunk& c : chunks) {
    if (c.dir != '>') continue;
    sent += c.bytes;
    if (sent.find(text) != std::string::npos) return c.seconds;
  }
  return -1;
}

// Tells whether the terminal was given back: the last switch to the
// alternate screen was undone (waiting a moment for the last output).
bool TerminalRestored(const StationRun& run) {
  for (auto deadline = steady_clock::now() + std::chrono::seconds(3); steady_clock::now() < deadline;) {
    std::string output = run.TerminalOutput();
    std::size_t entered = output.rfind("\x1b[?1049h");
    std::size_t left = output.rfind("\x1b[?1049l");
    if (left != std::string::npos && (entered == std::string::npos || left > entered)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends `sig` and returns how long dorvale took to end, in seconds
// (a large number when it did not end within `patience`).
double EndsAfter(StationRun& run, int sig, int* status, double patience = 15) {
  auto start = steady_clock::now();
  kill(run.pid(), sig);
  *status = run.WaitExit(patience);
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Returns how many bytes of flood lines the simulator has sent.
std::size_t FloodSent(const StationRun& run) {
  std::size_t sent = 0;
  for (const pk232sim::Chunk& c : run.Transcript())
    if (c.dir == '<' && c.bytes.find("flood line") != std::string::npos) sent += c.bytes.size();
  return sent;
}

TEST(LiveLoopEndToEndTest, AKeyPressedDuringAFloodIsSentBeforeTheFloodEnds) {
  // The station is stopped as the flood begins, so that the line fills up
  // and the simulator holds the rest; once it goes on, a line is typed when
  // a quarter of the megabyte has been taken.
  const int lines = (1 << 20) / kFloodLineBytes;
  StationRun run(SimulatorStation(), "wait-for GO 60\npause 2\nsend-file @DIR@/flood.txt\n");
  run.dir().Put("flood.txt", FloodText(lines));
  ASSERT_TRUE(run.EnterConverse());
  TypeLine(run, "GO");
  ASSERT_TRUE(run.WaitSent("GO\r"));
  kill(run.pid(), SIGSTOP);  // within the simulator's pause
  std::size_t waiting = 0;
  for (auto deadline = steady_clock::now() + std::chrono::seconds(20); steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::size_t now = FloodSent(run);
    if (now >= 4096 && now == waiting) break;  // the line is full
    waiting = now;
  }
  ASSERT_GE(waiting, 4096u);
  ASSERT_LT(waiting, static_cast<std::size_t>(lines) * kFloodLineBytes / 4) << "the flood was not held back";
  kill(run.pid(), SIGCONT);
  // The key comes once a quarter of the flood has been taken.
  std::size_t quarter = static_cast<std::size_t>(lines) * kFloodLineBytes / 4;
  for (auto deadline = steady_clock::now() + std::chrono::seconds(20);
       FloodSent(run) < quarter && steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::size_t typedAt = FloodSent(run);
  run.Type("HI\r");
  ASSERT_TRUE(run.WaitScreen([&](const ScreenDump& d) { return LastFloodLine(d) == lines; }, 60))
      << "the flood is shown to its last line";
  EXPECT_LT(typedAt, static_cast<std::size_t>(lines) * kFloodLineBytes) << "typed after the flood: no test";
  std::vector<pk232sim::Chunk> chunks = run.Transcript();
  double lastFlood = 0;
  for (const pk232sim::Chunk& c : chunks)
    if (c.dir == '<' && c.bytes.find("flood line") != std::string::npos) lastFlood = c.seconds;
  double hi = SentAt(chunks, "HI\r");
  ASSERT_GE(hi, 0) << "the typed line never reached the TNC";
  EXPECT_LT(hi, lastFlood) << "sent only after the flood had been read";
  QuitAndExit(run);
}

TEST(LiveLoopEndToEndTest, CtrlCWhileLinesWaitUnreadShowsEveryOne) {
  std::string waiting;
  for (int i = 1001; i <= 1100; ++i) waiting += "waiting line " + std::to_string(i) + "\r\n";
  StationRun run(SimulatorStation(), "wait-for GO 60\npause 1\nsend-file @DIR@/waiting.txt\n");
  run.dir().Put("waiting.txt", waiting);
  ASSERT_TRUE(run.EnterConverse());
  TypeLine(run, "GO");
  ASSERT_TRUE(run.WaitSent("GO\r"));
  kill(run.pid(), SIGSTOP);  // the lines arrive while the station is busy
  auto sent = [&] {
    return pk232sim::TncBytes(run.Transcript()).find("waiting line 1100") != std::string::npos;
  };
  for (auto deadline = steady_clock::now() + std::chrono::seconds(20);
       !sent() && steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(sent());
  run.Type("\x03");
  kill(run.pid(), SIGCONT);
  ASSERT_TRUE(run.WaitSent("\x03"));
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen([](const ScreenDump& s) { return s.Has("waiting line 1100"); }, 10, &d))
      << "the lines that waited over the close were lost";
  int expect = 1100;
  for (int r = 24; r >= 1 && expect > 1080; --r) {
    if (d.Row(r).rfind("waiting line ", 0) != 0) continue;
    EXPECT_EQ(d.Row(r), "waiting line " + std::to_string(expect--)) << "row " << r;
  }
  EXPECT_EQ(expect, 1080) << "twenty lines in a row, in order";
  QuitAndExit(run);
}

// Starts Terminal Mode without flow control and stops the simulator, so
// that the port soon takes nothing; then types more than the line holds.
void StallThePort(StationRun& run) {
  ASSERT_TRUE(run.EnterTerminalMode());
  kill(run.simulatorPid(), SIGSTOP);
  run.Type(std::string(200000, 'p'));  // a paste: lines of 79 keys each
}

TEST(LiveLoopEndToEndTest, AStalledWriteWithoutFlowControlTimesOutToTheMenu) {
  StationRun run(SimulatorStation("CS0,RB15360"));
  StallThePort(run);
  run.Alt('q');
  auto start = steady_clock::now();
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& s) { return s.Row(25).find("Serial port: Device timeout") == 0; }, 30, &d))
      << d.Row(25);
  double waited = std::chrono::duration<double>(steady_clock::now() - start).count();
  EXPECT_LT(waited, 12) << "ten seconds without progress, then the message";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(AtMenu(run.Screen())) << "the keys typed ahead must not answer the message";
  run.Type(" ");
  EXPECT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(LiveLoopEndToEndTest, ASignalEndsTheProgramAtOnceWherever) {
  struct Case {
    const char* where;
    int sig;
  };
  for (Case c : {Case{"stalled write", SIGTERM}, Case{"flood", SIGINT}, Case{"long pause", SIGHUP}}) {
    SCOPED_TRACE(c.where);
    std::string where = c.where;
    std::vector<std::string> data =
        SimulatorStation(where == "stalled write" ? "CS0,RB15360" : "CS60000,RB15360");
    if (where == "long pause") data[30] = "32766";  // the medium pause: 3.3 s
    const int lines = 200000;                       // 16 MB
    StationRun run(data, where == "flood" ? "wait-for GO 60\nsend-file @DIR@/flood.txt\n" : "");
    if (where == "stalled write") {
      StallThePort(run);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (where == "flood") {
      run.dir().Put("flood.txt", FloodText(lines));
      ASSERT_TRUE(run.EnterConverse());
      TypeLine(run, "GO");
      ASSERT_TRUE(run.WaitScreen([](const ScreenDump& d) { return LastFloodLine(d) > 0; }, 30));
    } else {
      ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
      run.Type("1\r");
      ASSERT_TRUE(run.WaitSent("*"));
    }
    int status = -1;
    double took = EndsAfter(run, c.sig, &status);
    EXPECT_EQ(status, 128 + c.sig);
    EXPECT_LT(took, 1.0) << "a deaf program ends only when the work is done";
    EXPECT_TRUE(TerminalRestored(run));
    if (where == "flood") {
      EXPECT_LT(LastFloodLine(run.Screen()), lines) << "ended in the middle";
    }
  }
}

}  // namespace
}  // namespace dorvale::testing

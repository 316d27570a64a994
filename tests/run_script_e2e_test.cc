// ./run.sh as a user starts it, in a pseudo-terminal: the demonstration
// (over the simulator, and over the Direwolf pair where it can run) and an
// operator's own station directory. The script runs this build's programs
// (DORVALE_BUILD_DIR), so it builds nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/scope_guard.h"
#include "bench/support/pty_program.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "pk232sim/transcript.h"
#include "support/mailbox_run.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace dorvale::testing {
namespace {

const std::string kTop = SourceTree().string();

// A directory that stands for build/: this build's two programs.
class BuildDir {
 public:
  BuildDir() {
    std::filesystem::create_symlink(DORVALE_BINARY, dir_.Path("dorvale"));
    std::filesystem::create_symlink(PK232SIM_BINARY, dir_.Path("pk232sim"));
  }
  const TempDir& dir() const { return dir_; }
  bench::Launch RunScript(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"sh", kTop + "/run.sh"});
    return {args, dir_.path(), {{"DORVALE_BUILD_DIR", dir_.path()}}};
  }

 private:
  TempDir dir_;
};

// The names in a directory that are not the station's own set-up.
std::set<std::string> StoredFiles(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != "DORV6.DAT" && name.rfind("pk232sim", 0) != 0 && name[0] != '.') names.insert(name);
  }
  return names;
}

// Waits until the station has sent the simulator `text`.
bool StationSent(const std::string& station, const std::string& text, double seconds) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (pk232sim::StationBytes(pk232sim::ReadTranscript(station + "/pk232sim.log")).find(text) !=
        std::string::npos)
      return true;
  return false;
}

bool ExitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(RunScriptEndToEndTest, TheDemonstrationStartsFromACleanStationEveryRun) {
  struct Case {
    std::vector<std::string> args;
    std::string station;
    int runs;
  };
  // Over TCP once: the same station-making, another port.
  const Case cases[] = {{{}, "demo-station", 2}, {{"--tcp"}, "demo-station-tcp", 1}};
  BuildDir build;
  for (const Case& c : cases)
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(c.station + ", run " + std::to_string(run));
      const std::string station = build.dir().Path(c.station);
      bench::PtyProgram script(build.RunScript(c.args));
      ASSERT_TRUE(script.WaitText("Press Enter", 30)) << "the keys to press are said first";
      EXPECT_TRUE(script.WaitText("press 1", 1) && script.WaitText("then 2", 1) &&
                  script.WaitText("Alt-H", 1));
      EXPECT_FALSE(script.WaitScreen(bench::AtMenu, 1)) << "the station waits for Enter";
      script.Type("\r");
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20));
      script.Type("1\r");
      ASSERT_TRUE(StationSent(station, "RESTART\r", 20));
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20)) << "back at the menu after the initialisation";
      script.Type("2\r");
      ASSERT_TRUE(StationSent(station, "DEMO.BIN Received\r\n\rPlease disconnect\r", 150))
          << "both callers came";
      ASSERT_TRUE(script.WaitText("DEMO.BIN CLOSED", 10));
      script.Type("\x1bq");
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 10));
      script.Type("0\r");
      EXPECT_TRUE(ExitedCleanly(script.WaitExit(10)));

      EXPECT_EQ(build.dir().Get(c.station + "/W1AW.100"), kDemonstrationMail);
      EXPECT_EQ(build.dir().Get(c.station + "/DEMO.BIN"), kDemonstrationBinary);
      EXPECT_EQ(StoredFiles(station),
                (std::set<std::string>{"DEMO.BIN", "K1ABC.101", "Mail", "W1AW.100", "dorvale.log"}))
          << "nothing from an earlier run";
    }
}

// What the callers of the demonstration over the air leave, as their
// script sends it: W1AW's lines up to "/EX" (stored in capitals, each with
// CR LF), and the bytes K1ABC sends after "/B" up to the end text.
struct OnTheAir {
  std::string mail, file;
};

OnTheAir SentByTheCallers() {
  std::string error;
  std::optional<std::string> text = pk232sim::ReadWholeFile(kTop + "/demo/direwolf.script", &error);
  EXPECT_TRUE(text) << error;
  pk232sim::Script script = pk232sim::ParseScript(text.value_or(""));
  EXPECT_TRUE(script.errors.empty());
  OnTheAir out;
  bool mail = false, file = false;
  for (const pk232sim::ScriptCommand& c : script.commands) {
    if (c.op == pk232sim::ScriptOp::kConnect) mail = c.text == "W1AW";
    if (c.op == pk232sim::ScriptOp::kSend && mail && c.text == "/EX") mail = false;
    if (c.op == pk232sim::ScriptOp::kSend && mail) {
      for (char ch : c.text) out.mail += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      out.mail += "\r\n";
    }
    if (c.op == pk232sim::ScriptOp::kSend && c.text.rfind("/B ", 0) == 0) file = true;
    if (c.op == pk232sim::ScriptOp::kSendRaw && c.text.rfind("*** DISCONNECTED", 0) == 0) file = false;
    if (c.op == pk232sim::ScriptOp::kSendRaw && file) out.file += c.text;
  }
  return out;
}

// The pair as run.sh started it: its namespace and its processes.
struct PairSeen {
  std::string netns;
  std::vector<pid_t> pids;
};

PairSeen SeePair(const TempDir& build, const std::string& pair) {
  PairSeen seen;
  std::istringstream env(build.Get(pair + "/pair.env"));
  for (std::string line; std::getline(env, line);)
    if (line.rfind("NETNS=", 0) == 0) seen.netns = line.substr(6);
  for (const char* file : {"/a/direwolf.pid", "/b/direwolf.pid", "/pulse.pid"})
    if (pid_t pid = std::atoi(build.Get(pair + file).c_str()); pid > 0) seen.pids.push_back(pid);
  return seen;
}

// What a command prints.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// True while the callers' simulator runs in the namespace.
bool CallersOnTheAir(const std::string& netns) {
  std::istringstream pids(Output("ip netns pids " + netns + " 2>/dev/null"));
  for (std::string pid; pids >> pid;) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "pk232sim") return true;
  }
  return false;
}

// Waits up to `seconds` for `done`.
bool WaitUntil(const std::function<bool()>& done, double seconds) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(200)))
    if (done()) return true;
  return done();
}

// The lines of the callers' notes that tell of a script line gone wrong;
// a call given up while the station is not yet on the air is not one.
std::string ScriptTrouble(const std::string& notes) {
  std::istringstream in(notes);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find("script line") != std::string::npos && line.find("; calling again") == std::string::npos)
      out += line + "\n";
  return out;
}

// As a user tries it, slowly: the pair starts, the first caller's call is
// given up before the user initialises the TNC, and still the callers come:
// the mail, the alert, the file whole with its end text left out, each
// caller through to its receipt. At the end nothing of the pair is left.
TEST(RunScriptEndToEndTest, TheDemonstrationOverDirewolfComesEveryTimeAndLeavesNothingBehind) {
  BuildDir build;
  const std::string pair = "demo-station-direwolf/direwolf";
  // Whatever goes wrong below, no pair outlives the test.
  ScopeGuard stop([&] {
    std::system(
        ("bash " + kTop + "/scripts/direwolf-pair.sh stop '" + build.dir().Path(pair) + "' 2>/dev/null")
            .c_str());
  });
  bench::PtyProgram script(build.RunScript({"--direwolf"}));
  ASSERT_TRUE(script.WaitText("Press Enter", 30));
  EXPECT_TRUE(script.WaitText("press 1", 1) && script.WaitText("then 2", 1) && script.WaitText("Alt-H", 1));
  script.Type("\r");
  std::string skipped;
  ASSERT_TRUE(script.WaitScreen(
      [&](const bench::Screen& s) {
        for (int r = 1; r <= s.Rows(); ++r)
          if (std::size_t at = s.RowText(r).find("skipped: "); at != std::string::npos)
            skipped = s.RowText(r).substr(at + 9);
        return bench::AtMenu(s) || !skipped.empty();
      },
      90));
  if (!skipped.empty()) {
    int status = script.WaitExit(10);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    GTEST_SKIP() << skipped;
  }
  PairSeen seen = SeePair(build.dir(), pair);
  ASSERT_FALSE(seen.netns.empty()) << build.dir().Get(pair + "/pair.env");
  ASSERT_EQ(seen.pids.size(), 3u);

  // Direwolf gives up a call nobody has registered after about 50 s.
  auto notes = [&] { return build.dir().Get("demo-station-direwolf/pk232sim.err"); };
  ASSERT_TRUE(WaitUntil([&] { return notes().find("calling again") != std::string::npos; }, 120)) << notes();
  script.Type("1\r");
  ASSERT_TRUE(script.WaitText("ATTEMPTING TO INITIALIZE TNC", 20));
  ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 30)) << "back at the menu after the initialisation";
  script.Type("2\r");
  ASSERT_TRUE(script.WaitText("DEMO.BIN CLOSED", 240))
      << build.dir().Get("demo-station-direwolf/dorvale.log");

  const OnTheAir sent = SentByTheCallers();
  ASSERT_FALSE(sent.mail.empty() || sent.file.empty());
  EXPECT_EQ(build.dir().Get("demo-station-direwolf/W1AW.100"), sent.mail);
  EXPECT_EQ(build.dir().Get("demo-station-direwolf/DEMO.BIN"), sent.file);
  EXPECT_NE(build.dir().Get("demo-station-direwolf/Mail").find("Mail for N0CALL\r\n"), std::string::npos);
  // The callers' script ran to its end, everything it waited for came (the
  // second caller's receipt too), and each link was there to the end.
  EXPECT_TRUE(WaitUntil([&] { return !CallersOnTheAir(seen.netns); }, 150)) << notes();
  EXPECT_EQ(ScriptTrouble(notes()), "");

  script.Type("\x1bq");
  ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 10));
  script.Type("0\r");
  EXPECT_TRUE(ExitedCleanly(script.WaitExit(30)));
  EXPECT_EQ(Output("ip netns list").find(seen.netns), std::string::npos) << "the namespace is gone";
  for (pid_t pid : seen.pids) EXPECT_NE(kill(pid, 0), 0) << "pid " << pid << " of the pair still runs";
  EXPECT_FALSE(std::filesystem::exists(build.dir().Path(pair + "/pair.env")));
}

TEST(RunScriptEndToEndTest, AStationDirectoryIsRunAsItIs) {
  BuildDir build;
  TempDir station;
  // A station of the operator's: its port no simulator of the script's.
  std::vector<std::string> lines = DemonstrationLines("/dev/null");
  std::string data;
  for (const std::string& line : lines) data += line + "\n";
  station.Put("DORV6.DAT", data);
  station.Put("W1AW.100", "kept\r\n");
  bench::PtyProgram script(build.RunScript({station.path()}));
  ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20)) << "no question first: the station starts at once";
  script.Type("0\r");
  EXPECT_TRUE(ExitedCleanly(script.WaitExit(10)));
  EXPECT_EQ(station.Get("W1AW.100"), "kept\r\n");
  EXPECT_EQ(station.Get("DORV6.DAT"), data);
  EXPECT_FALSE(std::filesystem::exists(build.dir().Path("demo-station")));
}

}  // namespace
}  // namespace dorvale::testing

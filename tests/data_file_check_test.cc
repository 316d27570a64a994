#include "shell/data_file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/real_file_system.h"
#include "platform/system_clock.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace dorvale {
namespace {

using testing::TempDir;

// The demonstration data file of the source tree, its port filled in.
std::string DemoFile() {
  std::ifstream in(testing::SourceTree() / "demo" / "DORV6.DAT.in");
  std::stringstream text;
  text << in.rdbuf();
  std::string demo = text.str();
  demo.replace(demo.find("@PORT@"), 6, "/dev/ttyUSB0");
  return demo;
}

// Replaces the `n`-th line (from 1) of a text.
std::string WithLine(const std::string& text, int n, const std::string& line) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

struct Result {
  int status = -1;
  std::string output;
};

// Checks a file that only root may read: as the user `nobody`, in a child,
// when the tests run as root; otherwise as ourselves, the file made unreadable.
Result CheckUnreadable(const std::string& path, bool* skipped) {
  if (geteuid() != 0) chmod(path.c_str(), 0);
  std::optional<testing::Outcome> outcome = testing::Unprivileged([&](std::string& output) {
    RealFileSystem fs;
    SystemClock clock;
    std::ostringstream text;
    int status = CheckDataFile(fs, clock, path, text);
    output = text.str();
    return status;
  });
  *skipped = !outcome;
  if (!outcome) return {};
  return {outcome->status, outcome->output};
}

TEST(DataFileCheckTest, ExplainsEachKindOfFile) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);  // so that `nobody` meets the file's own permission
  const std::string demo = DemoFile();
  std::string overlong = demo;
  for (int i = 0; i < 1000; ++i) overlong += "free text\n";
  overlong += demo;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    int status;
    std::vector<std::string> lines;  // "@" stands for the file's path
    bool unreadable = false;
  };
  auto put = [](std::string text) {
    return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
  };
  const Case cases[] = {
      {"demo",
       put(demo),
       0,
       {"@:10: 4 serial port: \"/dev/ttyUSB0:9600,N,8,1,CS60000,RB15360\"",
        "@:14: 6 command character: 3 (Ctrl-C)", "@:30: 13 initialisation command 3: \"MY N0CALL\"",
        "@:54: 23 idle limit: 30000 loop passes (the idle screen blanks after about 300 s of quiet)",
        "@:67: 34 F10: \"K\"",
        "@:68: the file ends in the free text after the settings; the whole file was read"}},
      {"code300",
       put(WithLine(demo, 14, "300")),
       1,
       {"@:12: 5 restart command: \"RESTART\"",
        "start state: 6 command character: none; the TNC cannot be put into command mode",
        "start state: 23 idle limit: 0 loop passes; the Terminal Mode screen blanks on every pass, "
        "so no TNC output stays in view, and a silent caller is cut off at once",
        "@:14: character code 300 is outside 0 to 255; reading stopped, settings 6 to 34 keep their "
        "start state"}},
      {"empty",
       put(""),
       1,
       {"start state: 1 station call: \"\"; the menu title reads \" MAILBOX\" and receipts name no station",
        "@: the file is empty; every setting keeps its start state"}},
      {"fifo",
       [](const std::string& path) { mkfifo(path.c_str(), 0644); },
       1,
       {"@: cannot be opened (@ is a FIFO, not a regular file); the start-up uses the built-in defaults",
        "default: 4 serial port: \"COM1:1200,N,8,1,CS60000,RB15360\""}},
      {"unreadable",
       [&](const std::string& path) {
         put(demo)(path);
         chmod(path.c_str(), 0600);
       },
       1,
       {"@: cannot be opened (permission denied); the start-up uses the built-in defaults"},
       true},
      {"agw",
       put(WithLine(demo, 10, "agw:127.0.0.1:8000")),
       0,
       {"@:10: 4 serial port: \"agw:127.0.0.1:8000\"; the AGW server at 127.0.0.1 port 8000, radio port 1, "
        "is driven as a PK-232",
        "@:14: 6 command character: 3 (Ctrl-C)"}},
      {"agwCommandChar",
       put(WithLine(WithLine(demo, 10, "agw:shack:8000:2:9600,N,8,1"), 14, "27")),
       1,
       {"@:14: 6 command character: 27 (Esc); the agw: port's TNC takes only 3 (Ctrl-C) for command mode"}},
      {"negative",
       put(WithLine(demo, 27, "-5")),
       1,
       {"@:27: count -5 is negative; reading stopped, settings 13 to 34 keep their start state"}},
      {"short",
       put(demo.substr(0, demo.find("AWLEN 8"))),
       1,
       {"start state: 13 initialisation command 4: \"\"",
        "@:30: the file ends; reading stopped, initialisation commands 4 to 5 and settings 14 to 34 "
        "keep their start state"}},
      {"nonumber",
       put(WithLine(demo, 54, "six thousand")),
       1,
       {"@:54: 23 idle limit: 0 loop passes; the line \"six thousand\" holds no number, so it counts as 0; "
        "the Terminal Mode screen blanks on every pass, so no TNC output stays in view, and a silent "
        "caller is cut off at once",
        "@:68: the file ends in the free text after the settings; the whole file was read, but 1 "
        "number line holds no number"}},
      {"overlong",
       put(overlong),
       1,
       {"@:1072: 1 station call: \"N0CALL\"", "@:27: 13 initialisation commands: 5 (commands 1 to 5)",
        "@:1069: pass 2 begins: more lines follow the 1000 lines of free text, so the settings are "
        "read again from here",
        "@:1095: the list of initialisation commands cannot be made a second time; reading stopped, "
        "settings 13 to 34 keep the values of pass 1"}},
  };
  alarm(60);  // a FIFO opened by mistake would wait for a writer for ever
  for (const Case& c : cases) {
    std::string path = dir.Path(c.name);
    c.make(path);
    Result r;
    if (c.unreadable) {
      bool skipped = false;
      r = CheckUnreadable(path, &skipped);
      if (skipped) {
        std::cout << "[ SKIPPED  ] " << c.name << ": there is no user nobody to run as here\n";
        continue;
      }
    } else {
      RealFileSystem fs;
      SystemClock clock;
      std::ostringstream out;
      r.status = CheckDataFile(fs, clock, path, out);
      r.output = out.str();
    }
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    for (std::string line : c.lines) {
      for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, path);
      EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << c.name << ": no line\n"
                                                               << line << "\nin\n"
                                                               << r.output;
    }
    for (int n = 1; n <= 34; ++n) {
      std::regex setting("(^|\n)(start state|default|[^\n]*:[0-9]+): " + std::to_string(n) + " [A-Za-z]");
      EXPECT_TRUE(std::regex_search(r.output, setting)) << c.name << ": setting " << n << " is not shown";
    }
  }
  alarm(0);
}

TEST(DataFileCheckTest, WarnsWhenTheInitialisationSetsAnotherCall) {
  // The demonstration's station call is N0CALL; its line 30 is "MY N0CALL".
  TempDir dir;
  struct Case {
    const char* line30;
    int status;
  };
  const Case cases[] = {
      {"MY N0CALL", 0},    {"my n0call", 0},     {"MYCALL N0CALL", 0}, {"MY", 0},
      {"MYALIAS DORV", 0}, {"MYCALLS W1XYZ", 0}, {"M W1XYZ", 0},       {"MY W1XYZ", 1},
      {"mYcAl w1xyz", 1},  {"MYC  N0CALL-1", 1}, {"  MY W1XYZ", 1},
  };
  for (const Case& c : cases) {
    std::string path = dir.Path("DORV6.DAT");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << WithLine(DemoFile(), 30, c.line30);
    RealFileSystem fs;
    SystemClock clock;
    std::ostringstream out;
    EXPECT_EQ(CheckDataFile(fs, clock, path, out), c.status) << c.line30 << "\n" << out.str();
    bool warned = out.str().find("; the TNC would identify as ") != std::string::npos;
    EXPECT_EQ(warned, c.status == 1) << c.line30;
  }
}

}  // namespace
}  // namespace dorvale

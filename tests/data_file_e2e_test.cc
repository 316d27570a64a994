// End-to-end: a DORV6.DAT that is not a regular file, and the terminal given
// back when a signal ends the program at the menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "support/station_run.h"

namespace dorvale::testing {
namespace {

TEST(DataFileEndToEndTest, ADataFileThatIsNotAFileGivesTheDefaultsAtOnce) {
  struct Case {
    const char* kind;
    std::function<void(const TempDir&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.Path("DORV6.DAT").c_str(), 0644), 0); }},
      {"a link to /dev/zero",
       [](const TempDir& d) { ASSERT_EQ(symlink("/dev/zero", d.Path("DORV6.DAT").c_str()), 0); }},
      {"a directory", [](const TempDir& d) { d.MakeDirectory("DORV6.DAT"); }},
  };
  for (const Case& c : cases) {
    StationRun run({}, "", {}, c.make);
    ScreenDump d;
    ASSERT_TRUE(run.WaitScreen(
        [](const ScreenDump& s) {
          return s.Has("0. Exit") && s.Row(24).find("CHOICE ?") != std::string::npos;
        },
        10, &d))
        << c.kind << ": no menu";
    EXPECT_EQ(d.Row(8), std::string(30, ' ') + "PK232 MAILBOX") << c.kind << ": the defaults";
    EXPECT_FALSE(d.Has("Reading data file")) << c.kind << ": as for a missing file";
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.WaitExit(5), 128 + SIGTERM) << c.kind;
    termios modes{};
    ASSERT_EQ(tcgetattr(run.terminal(), &modes), 0);
    EXPECT_TRUE((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO)) << c.kind << ": the terminal is restored";
  }
}

}  // namespace
}  // namespace dorvale::testing

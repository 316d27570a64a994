// The curses terminal's ways in and out. curses is global state and wants
// a terminal on standard input and output, so each check runs in a child
// process of its own with a pseudo-terminal there.
#include "console/curses_terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "console/screen.h"
#include "support/open_fds.h"

namespace dorvale {
namespace {

constexpr int kTakenSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};

// Puts a fresh 80x25 pseudo-terminal on standard input and output, runs
// `check` and ends the process: status 0 when it returned no complaint.
[[noreturn]] void RunOnPty(const std::function<std::string()>& check) {
  int master, slave;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::_Exit(2);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  std::string complaint = check();
  std::fprintf(stderr, "%s\n", complaint.c_str());
  std::_Exit(complaint.empty() ? 0 : 1);
}

// The handlers of the signals the terminal takes over, in order.
std::string Handlers() {
  std::string text;
  for (int sig : kTakenSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    text += std::to_string(reinterpret_cast<std::uintptr_t>(now.sa_handler)) + " ";
  }
  return text;
}

// Returns what differs from the descriptors and handlers of before.
std::string Changes(const std::set<int>& fds, const std::string& handlers) {
  if (testing::OpenDescriptors() != fds) return "a descriptor was left open";
  if (Handlers() != handlers) return "a signal handler was not given back";
  return "";
}

TEST(CursesTerminalTest, AFailedStartGivesBackAllItTookAndAStartAfterItWorks) {
  EXPECT_EXIT(RunOnPty([] {
                std::set<int> fds = testing::OpenDescriptors();
                std::string handlers = Handlers();
                ::setenv("TERM", "no-such-terminal-type", 1);
                try {
                  CursesTerminal refused;
                  return std::string("a terminal curses cannot drive was taken");
                } catch (const std::runtime_error&) {
                }
                if (std::string changed = Changes(fds, handlers); !changed.empty())
                  return "failed start: " + changed;
                ::setenv("TERM", "xterm", 1);
                {
                  CursesTerminal terminal;
                  Screen screen;
                  screen.PrintText("73");
                  terminal.Present(screen);
                  if (terminal.Rows() != 25 || terminal.Columns() != 80) return std::string("wrong size");
                }
                if (std::string changed = Changes(fds, handlers); !changed.empty())
                  return "after use: " + changed;
                return std::string();
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dorvale

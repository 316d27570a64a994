// dorvale: a packet-radio station for the PK-232 TNC.
//
// Builds the real platform services, runs the station, and on every way out
// (the menu's 0, Ctrl-C at a prompt, a signal, an error nobody handled)
// closes the files and the port and gives the terminal back.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/cp437.h"
#include "console/curses_terminal.h"
#include "console/errors.h"
#include "console/file_channels.h"
#include "console/posix_command_shell.h"
#include "console/posix_mail_hook.h"
#include "console/real_file_system.h"
#include "console/screen_dump.h"
#include "console/system_clock.h"
#include "console/tty_key_source.h"
#include "link/port_factory.h"
#include "mailbox/conversation.h"
#include "shell/main_menu.h"
#include "shell/options.h"
#include "state/station.h"

namespace {

// Prints the screen rows up to the cursor, so the last menu stays in view
// after the terminal has been given back.
void PrintLastScreen(const dorvale::Screen& screen) {
  int last = screen.RawRow();
  for (int row = 1; row < last; ++row) {
    std::printf("%s\n", dorvale::Cp437ToUtf8(screen.RowText(row)).c_str());
  }
  std::fflush(stdout);
}

// Returns the station directory as an absolute path, for the hook.
std::string StationDirectory(dorvale::FileSystem& fs) {
  try {
    return fs.CurrentDirectory();
  } catch (const dorvale::BasicError&) {
    return ".";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvale;
  CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.action != CommandLine::Action::kRunStation)
    return RunCommandLineAction(commandLine, std::cout, std::cerr);

  SystemClock clock;
  RealFileSystem fs(&clock);
  FileChannels files(fs);
  PosixCommandShell shell(clock);
  std::optional<PosixMailHook> hook;
  if (std::string command = HookCommand(commandLine, std::getenv("DORVALE_ON_MAIL")); !command.empty()) {
    hook.emplace(clock, command, StationDirectory(fs));
    clock.AddBackground(&*hook);
  }
  Screen screen;
  std::optional<CursesTerminal> curses;
  try {
    curses.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvale: %s\n", e.what());
    return 1;
  }
  clock.AddBackground(&curses->Signals());
  std::unique_ptr<Terminal> dump;
  Terminal* terminal = &*curses;
  if (const char* path = std::getenv("DORVALE_SCREEN_DUMP"); path && *path) {
    dump = std::make_unique<ScreenDumpTerminal>(*curses, path);
    terminal = dump.get();
  }
  TtyKeySource keys(clock);
  Keyboard keyboard(keys, clock);
  // Keys are taken in during every sleep too, so that an escape sequence is
  // timed as it arrived, and a paste never fills the terminal's queue.
  clock.AddBackground(&keyboard);
  // A terminal device or a TCP connection, as the port setting says.
  SwitchingSerialPort port(clock);
  Console con{screen, keyboard, files, clock, *terminal, shell, hook ? *hook : NoMailHook()};
  Station station{StationConfig{}, SessionState{}, con, port};

  int status = 0;
  std::string message;
  try {
    StartStation(station);
  } catch (const ProgramExit& exit) {
    status = exit.status;
  } catch (const BasicError& error) {
    screen.LineEnd();
    screen.PrintText(ErrorMessage(error.number()));
    message = error.what();
    status = 1;
  } catch (const std::exception& error) {
    message = error.what();
    status = 1;
  }
  // What a caller sent after its last line end goes into its file first.
  KeepUnfinishedLine(station);
  files.CloseAll();
  // A second signal must not cut short the closing of the port.
  clock.RemoveBackground(&curses->Signals());
  port.Close();
  terminal->Present(screen);
  dump.reset();
  curses.reset();
  if (status == 0) PrintLastScreen(screen);
  if (!message.empty()) std::fprintf(stderr, "dorvale: %s\n", message.c_str());
  return status;
}

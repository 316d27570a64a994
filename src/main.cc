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

#include "base/cp437.h"
#include "base/errors.h"
#include "console/console.h"
#include "console/event_log.h"
#include "console/file_channels.h"
#include "link/port_factory.h"
#include "link/uucp_lock.h"
#include "mailbox/conversation.h"
#include "platform/curses_terminal.h"
#include "platform/file_event_log.h"
#include "platform/posix_command_shell.h"
#include "platform/posix_mail_hook.h"
#include "platform/real_file_system.h"
#include "platform/screen_dump.h"
#include "platform/system_clock.h"
#include "platform/tty_key_source.h"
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
  using Action = CommandLine::Action;
  const char* stationEnvironment = std::getenv("DORVALE_STATION");
  // The station directory is entered before anything is read or written,
  // the data file a check reads included.
  if (commandLine.action == Action::kRunStation || commandLine.action == Action::kCheck) {
    if (int status = EnterStationDirectory(StationDirectory(commandLine, stationEnvironment), std::cerr))
      return status;
  }
  if (commandLine.action == Action::kCheck) {
    SystemClock clock;
    RealFileSystem fs;
    return RunDataFileCheck(commandLine, fs, clock, std::cout, stationEnvironment);
  }
  if (commandLine.action != Action::kRunStation)
    return RunCommandLineAction(commandLine, std::cout, std::cerr);

  SystemClock clock;
  RealFileSystem fs(&clock);
  FileChannels files(fs);
  FileEventLog log(clock, StationDirectory(fs) + "/" + kEventLogName);
  // The one note the locks make goes to the log, so it is said once a run.
  UucpLockDirectory locks(kSystemLockDirectories, [&log](const std::string& note) { log.Record(note); });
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
    log.Record(std::string("dorvale could not start: ") + e.what() + "; ended, exit status 1");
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
  SwitchingSerialPort port(clock, &locks, log);
  Console con{screen, keyboard, files, clock, *terminal, shell, hook ? *hook : NoMailHook(), log};
  Station station{StationConfig{}, SessionState{}, con, port};

  int status = 0;
  std::string message;
  try {
    StartStation(station, commandLine.port.value_or(""));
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
  if (!message.empty()) log.Record("error: " + message);
  log.Record("dorvale ended, exit status " + std::to_string(status));
  return status;
}

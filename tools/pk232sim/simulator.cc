// The simulator's poll loop and the glue between its parts.
#include "pk232sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace pk232sim {
namespace {

// On the way out, give the station this long to read what is still queued.
constexpr Time kDrainTime = std::chrono::seconds(1);
// While draining, look this often whether the station has read it.
constexpr Time kDrainCheck = std::chrono::milliseconds(20);
// Bytes written to the master reach the slave's input a little later, so
// "nothing unread" only counts this long after the last write.
constexpr Time kSettle = std::chrono::milliseconds(100);

int gSignalPipe[2] = {-1, -1};

// Tells the poll loop that a signal came.
extern "C" void OnSignal(int) {
  char byte = 1;
  ssize_t ignored = write(gSignalPipe[1], &byte, 1);
  (void)ignored;
}

// Routes the stop signals into the signal pipe.
bool InstallSignals() {
  if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Puts the default signal handling back and closes the pipe.
void RemoveSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  for (int& fd : gSignalPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Returns the TNC settings the options ask for.
TncSettings SettingsFor(const Options& o) {
  TncSettings s;
  s.commandChar = static_cast<char>(o.commandChar);
  s.guard = std::chrono::milliseconds(o.guardMs);
  s.myCall = o.myCall;
  return s;
}

}  // namespace

Simulator::Simulator(const Options& options, std::vector<ScriptCommand> script, bool haveScript)
    : options_(options), start_(std::chrono::steady_clock::now()), tnc_(SettingsFor(options)) {
  interactive_ = options.interactive || (!haveScript && isatty(STDIN_FILENO));
  verbose_ = options.verbose || interactive_;
  consoleOpen_ = interactive_;
  if (!haveScript) return;
  RunnerHooks hooks;
  hooks.report = [this](const std::string& m) { Note(m); };
  runner_ = std::make_unique<ScriptRunner>(std::move(script), tnc_, hooks, options.strict);
}

Simulator::~Simulator() {
  RemoveSignals();
}

int Simulator::Run() {
  if (!Start()) return kExitFailure;
  for (;;) {
    Time now = Now();
    Step(now);
    if (StopNow(now)) break;
    Sleep(now);
  }
  link_.Close();
  return exitCode_;
}

// Opens the transcript and the pty and says where the port is.
bool Simulator::Start() {
  std::string error;
  if (!InstallSignals()) error = std::string("pipe: ") + std::strerror(errno);
  if (error.empty() && !options_.transcript.empty()) transcript_.Open(options_.transcript, &error);
  if (error.empty()) link_.Open(options_.link, &error);
  if (!error.empty()) {
    Note(error);
    return false;
  }
  Note("serial port " + link_.slavePath() + " published at " + link_.linkPath() + " (" +
       std::to_string(options_.speed) + " baud for show)");
  if (interactive_) Note("interactive: type lines for the station, /help for commands");
  return true;
}

// Does one pass: input, the TNC's timers, the script, output.
void Simulator::Step(Time now) {
  ReadStation(now);
  tnc_.Advance(now);
  Dispatch();
  if (runner_ && !stopping_) {
    runner_->Run(now);
    Dispatch();
    CheckScript();
  }
  Deliver(now);
}

// Sleeps until a descriptor has something or the next timer is due.
void Simulator::Sleep(Time now) {
  Time deadline = std::min(tnc_.NextDeadline(), runner_ ? runner_->NextDeadline() : kNever);
  if (stopping_) deadline = std::min({deadline, stopBy_, now + kDrainCheck});
  pollfd fds[3] = {};
  fds[0] = {link_.masterFd(), static_cast<short>(POLLIN | (link_.HasQueued() ? POLLOUT : 0)), 0};
  fds[1] = {gSignalPipe[0], POLLIN, 0};
  fds[2] = {consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0};
  int timeoutMs = -1;
  if (deadline != kNever) {
    // Rounded up, so the loop never wakes just before a timer and spins.
    auto wait = std::max(Time(0), deadline - now).count();
    timeoutMs = static_cast<int>(std::min<Time::rep>((wait + 999) / 1000, 3600 * 1000));
  }
  if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) Fail("poll failed");
  if (fds[1].revents & POLLIN) signalled_ = true;
  if (fds[2].revents & (POLLIN | POLLHUP)) ReadConsole();
}

// Takes what the station sent into the TNC, and into the transcript.
void Simulator::ReadStation(Time now) {
  std::string chunk, error;
  if (!link_.Read(&chunk, &error)) return Fail(error);
  if (chunk.empty()) return;
  transcript_.Write(now, kFromStation, chunk);
  tnc_.Feed(chunk, now);
}

// Takes typed lines from stdin; the end of input ends the simulator.
void Simulator::ReadConsole() {
  char buf[4096];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    consoleOpen_ = false;
    StopSoon(kExitOk);
    return;
  }
  consoleIn_.append(buf, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = consoleIn_.find('\n')) != std::string::npos;) {
    std::string line = consoleIn_.substr(0, nl);
    consoleIn_.erase(0, nl + 1);
    ExecuteConsole(ParseConsoleLine(line));
    Dispatch();
  }
}

// Carries out one console line.
void Simulator::ExecuteConsole(const ConsoleCommand& cmd) {
  std::string error;
  switch (cmd.op) {
    case ConsoleOp::kLine:
      if (!tnc_.connected()) Note("(not connected; sent anyway)");
      tnc_.RemoteLine(cmd.text);
      return;
    case ConsoleOp::kRaw: tnc_.RemoteBytes(cmd.text); return;
    case ConsoleOp::kConnect:
      if (!tnc_.RemoteConnect(cmd.text)) Note("already connected to " + tnc_.remoteCall());
      return;
    case ConsoleOp::kDisconnect:
      if (!tnc_.RemoteDisconnect()) Note("not connected");
      return;
    case ConsoleOp::kBeacon: tnc_.Beacon(cmd.text); return;
    case ConsoleOp::kSendFile:
      if (std::optional<std::string> bytes = ReadWholeFile(cmd.text, &error)) {
        tnc_.RemoteBytes(*bytes);
        Note("sent " + std::to_string(bytes->size()) + " bytes");
      } else {
        Note(error);
      }
      return;
    case ConsoleOp::kStatus:
      Note(std::string("mode ") + ModeName(tnc_.mode()) + ", " +
           (tnc_.connected() ? "connected to " + tnc_.remoteCall() : "not connected") +
           ", echo " + (tnc_.echo() ? "on" : "off"));
      return;
    case ConsoleOp::kQuit: StopSoon(kExitOk); return;
    case ConsoleOp::kHelp: std::cerr << ConsoleHelp(); return;
    case ConsoleOp::kBad: Note(cmd.text); return;
  }
}

// Hands the TNC's events to the script and the console.
void Simulator::Dispatch() {
  std::vector<TncEvent> events = tnc_.TakeEvents();
  if (events.empty()) return;
  if (runner_) runner_->Observe(events);
  for (const TncEvent& e : events) ShowEvent(e);
}

// Shows an event to the user as far as they asked for it.
void Simulator::ShowEvent(const TncEvent& e) {
  if (!verbose_) return;
  std::string text = printer_.Print(e);
  if (!text.empty()) {
    std::cout << text << std::flush;
    return;
  }
  switch (e.kind) {
    case EventKind::kCommand:
      Note("command " + e.command.word + (e.command.argument.empty() ? "" : " " + e.command.argument));
      return;
    case EventKind::kConnected: Note("connected to " + e.text); return;
    case EventKind::kDisconnected: Note("disconnected from " + e.text); return;
    case EventKind::kModeChanged: Note(e.text + " mode"); return;
    default: return;
  }
}

// Queues what the TNC said and writes what the master takes now.
void Simulator::Deliver(Time now) {
  link_.Queue(tnc_.TakeOutput());
  std::string error;
  auto written = [&](std::string_view chunk) {
    transcript_.Write(now, kToStation, chunk);
    lastWrite_ = now;
  };
  if (!link_.Flush(written, &error)) Fail(error);
}

// Stops when the script asked for it, failed, or ran out with --exit-after-script.
void Simulator::CheckScript() {
  if (runner_->Failed()) {
    Note("stopping: the script failed (--strict)");
    StopSoon(kExitScriptFailed);
  } else if (runner_->ExitRequested()) {
    StopSoon(kExitOk);
  } else if (runner_->Finished() && options_.exitAfterScript) {
    StopSoon(kExitOk);
  }
}

// Starts stopping: what is queued still goes out for a moment.
void Simulator::StopSoon(int code) {
  if (stopping_) return;
  stopping_ = true;
  exitCode_ = code;
  stopBy_ = Now() + kDrainTime;
}

// True when the loop must end now.
bool Simulator::StopNow(Time now) {
  if (signalled_) return true;
  if (!stopping_) return false;
  bool drained = !link_.HasQueued() && now - lastWrite_ >= kSettle && link_.Unread() == 0;
  return drained || now >= stopBy_;
}

// Returns the time since start-up.
Time Simulator::Now() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - start_);
}

// Tells the user something on stderr.
void Simulator::Note(const std::string& message) {
  std::cerr << "pk232sim: " << message << std::endl;
}

// Reports a failure of the pty and stops at once.
void Simulator::Fail(const std::string& message) {
  Note(message);
  exitCode_ = kExitFailure;
  signalled_ = true;
}

}  // namespace pk232sim

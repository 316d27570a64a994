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

#include "base/scope_guard.h"
#include "pk232sim/pty_link.h"
#include "pk232sim/tcp_link.h"

namespace pk232sim {
namespace {

// On the way out, give the station this long to read what is still queued.
constexpr Time kDrainTime = std::chrono::seconds(1);
// While draining, look this often whether the station has read it.
constexpr Time kDrainCheck = std::chrono::milliseconds(20);
// With nothing due, the loop still looks up this often.
constexpr Time kLongestSleep = std::chrono::seconds(60);
// Data still going over the air may take this long to be acknowledged.
constexpr Time kAgwDrainTime = std::chrono::seconds(120);
constexpr double kAgwConnectSeconds = 180;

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
  s.connectIsRequest = o.peer || o.peerListen || o.agw;
  if (o.agw)
    s.signOn = "PK-232 simulator on the AGW server at " + o.agw->server.Describe() + ", radio port " +
               std::to_string(o.agw->radioPort);
  return s;
}

// Returns " for N seconds" for a device change that ends by itself, or "".
std::string ForSeconds(double seconds) {
  if (seconds < 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, " for %g s", seconds);
  return text;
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
  hooks.connect = [this](const std::string& call, const std::string& station, std::string* why) {
    return RemoteConnect(call, station, why);
  };
  hooks.disconnect = [this] { return RemoteDisconnect(); };
  hooks.line = [this](const std::string& text) { RemoteLine(text); };
  hooks.bytes = [this](const std::string& bytes) { RemoteBytes(bytes); };
  hooks.beacon = [this](const std::string& text) { RemoteBeacon(text); };
  if (options.agwRemote) {
    hooks.seesStation = false;
    // Over the air a connect takes seconds, and a TNC gives up on an absent
    // station only after all its retries.
    hooks.connectSeconds = kAgwConnectSeconds;
  }
  hooks.device = [this](const ScriptCommand& cmd) { return Device(cmd.op, cmd.seconds); };
  runner_ = std::make_unique<ScriptRunner>(std::move(script), tnc_, hooks, options.strict);
}

Simulator::~Simulator() { RemoveSignals(); }

int Simulator::Run() {
  dorvale::ScopeGuard cleanUp([this] {
    links_.clear();
    for (const std::string& path : portFiles_) unlink(path.c_str());
  });
  if (!Start()) return kExitFailure;
  for (;;) {
    Time now = Now();
    Step(now);
    if (StopNow(now)) break;
    Sleep(now);
  }
  return exitCode_;
}

// Opens the transcript and the links and says where the port is.
bool Simulator::Start() {
  std::string error;
  bool ok = InstallSignals();
  if (!ok) error = std::string("pipe: ") + std::strerror(errno);
  if (ok && !options_.transcript.empty()) ok = transcript_.Open(options_.transcript, &error);
  if (ok && options_.tcp) ok = OpenTcp(&error);
  if (ok && (options_.peer || options_.peerListen)) ok = OpenPeer(&error);
  if (ok && options_.agw) ok = OpenBridge(&error);
  if (ok && options_.agwRemote) ok = OpenAgw(&error);
  // The pty's link comes last: whoever waits for it finds the port files.
  if (ok && !options_.link.empty()) ok = OpenPty(&error);
  if (!ok) {
    Note(error);
    return false;
  }
  if (interactive_) Note("interactive: type lines for the station, /help for commands");
  return true;
}

// Listens for the station on TCP and writes the port file.
bool Simulator::OpenTcp(std::string* error) {
  auto tcp = std::make_unique<TcpLink>([this](const std::string& m) { Note(m); });
  if (!tcp->Open(*options_.tcp, error)) return false;
  if (!options_.portFile.empty()) {
    if (!WritePortFile(options_.portFile, tcp->bound().port, error)) return false;
    portFiles_.push_back(options_.portFile);
  }
  Note(tcp->Where() + " (" + std::to_string(options_.speed) + " baud for show)");
  links_.push_back(std::move(tcp));
  return true;
}

// Sets up the link with the other simulator of a pair.
bool Simulator::OpenPeer(std::string* error) {
  PeerHooks hooks;
  hooks.up = [this] { bridge_->Up(); };
  hooks.down = [this] { bridge_->Down(); };
  hooks.received = [this](const Frame& frame) { bridge_->Received(frame); };
  hooks.note = [this](const std::string& m) { Note(m); };
  peer_ = std::make_unique<PeerLink>(hooks);
  bridge_ = std::make_unique<PeerBridge>(tnc_, [this](const Frame& f) { peer_->Send(f); });
  if (options_.peer) {
    peer_->Connect(*options_.peer, Now());
    Note("linking with the peer simulator at " + options_.peer->Describe());
    return true;
  }
  if (!peer_->Listen(*options_.peerListen, error)) return false;
  if (!options_.peerPortFile.empty()) {
    if (!WritePortFile(options_.peerPortFile, peer_->bound().port, error)) return false;
    portFiles_.push_back(options_.peerPortFile);
  }
  Note("waiting for the peer simulator at " + peer_->bound().Describe());
  return true;
}

// Connects to the AGW server whose radio the TNC uses from now on.
bool Simulator::OpenBridge(std::string* error) {
  agwLink_ = std::make_unique<AgwLink>();
  if (!agwLink_->Connect(options_.agw->server, error)) return false;
  dorvale::tnc::AgwTncSettings settings;
  settings.radioPort = static_cast<std::uint8_t>(options_.agw->radioPort - 1);
  agwTnc_ = std::make_unique<dorvale::tnc::AgwTnc>(tnc_, settings);
  agwTnc_->Start();
  Note("the radio is the AGW server at " + options_.agw->server.Describe() + ", radio port " +
       std::to_string(options_.agw->radioPort));
  return true;
}

// Connects to the AGW server the remote stations go on the air by.
bool Simulator::OpenAgw(std::string* error) {
  agw_ = std::make_unique<AgwRemote>(*options_.agwRemote, options_.myCall, options_.agwCall,
                                     [this](const std::string& m) { Note(m); });
  if (!agw_->Open(error)) return false;
  Note(agw_->Where());
  return true;
}

// Opens the pty and publishes its link.
bool Simulator::OpenPty(std::string* error) {
  auto pty = std::make_unique<PtyLink>();
  if (!pty->Open(options_.link, error)) return false;
  Note(pty->Where() + " (" + std::to_string(options_.speed) + " baud for show)");
  links_.push_back(std::move(pty));
  return true;
}

// Does one pass: timers, input, the TNC's timers, the script, output.
void Simulator::Step(Time now) {
  RunTimers(now);
  if (agwLink_) ReadBridge();
  if (agwTnc_) FeedStation(now);
  if (StationReading()) ReadStation(now);
  if (peer_) peer_->Service(now);
  if (std::string error; agw_ && !agw_->Service(now, &error)) Fail(error);
  tnc_.Advance(now);
  Dispatch();
  if (agwTnc_) agwTnc_->Advance(now);
  if (runner_ && !stopping_) {
    runner_->Run(now);
    Dispatch();
    CheckScript();
  }
  Deliver(now);
}

// Sleeps until a descriptor has something or the next timer is due.
void Simulator::Sleep(Time now) {
  std::vector<pollfd> fds = {{gSignalPipe[0], POLLIN, 0}, {consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0}};
  for (const auto& link : links_) link->Watch(fds, StationReading());
  if (peer_) peer_->Watch(fds);
  if (agwLink_) agwLink_->Watch(fds);
  if (agw_) agw_->Watch(fds);
  // Rounded up, so the loop never wakes just before a timer and spins.
  auto wait = std::clamp(NextDeadline(now) - now, Time(0), kLongestSleep).count();
  int timeoutMs = static_cast<int>((wait + 999) / 1000);
  if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) Fail("poll failed");
  if (fds[0].revents & POLLIN) signalled_ = true;
  if (fds[1].revents & (POLLIN | POLLHUP)) ReadConsole();
}

// Returns when the next timer is due.
Time Simulator::NextDeadline(Time now) const {
  Time deadline =
      std::min({tnc_.NextDeadline(), runner_ ? runner_->NextDeadline() : kNever, restoreAt_, resumeAt_,
                peer_ ? peer_->NextDeadline() : kNever, agw_ ? agw_->NextDeadline() : kNever,
                agwTnc_ ? agwTnc_->NextDeadline() : kNever});
  if (stopping_) deadline = std::min({deadline, stopBy_, now + kDrainCheck});
  return deadline;
}

// Takes what the station sent into the TNC, and into the transcript.
void Simulator::ReadStation(Time now) {
  for (const auto& link : links_) {
    std::string chunk, error;
    if (!link->Read(&chunk, &error)) return Fail(error);
    if (chunk.empty()) continue;
    transcript_.Write(now, kFromStation, chunk);
    if (!agwTnc_) {
      tnc_.Feed(chunk, now);
      continue;
    }
    stationIn_ += chunk;
    FeedStation(now);
  }
}

// True while the TNC takes what the station sends: not while it is told to
// stop reading, nor while the AGW server holds too many of its frames.
bool Simulator::StationReading() const {
  return !stalled_ && (!agwTnc_ || (stationIn_.empty() && agwTnc_->StationMayWrite()));
}

// Gives the TNC what the station sent, a line at a time while the AGW
// server has room, so that one chunk of the station's cannot fill it past
// its bound; the rest waits for room.
void Simulator::FeedStation(Time now) {
  while (!stationIn_.empty() && agwTnc_->StationMayWrite()) {
    std::size_t end = std::min(stationIn_.find('\r'), stationIn_.size() - 1) + 1;
    tnc_.Feed(std::string_view(stationIn_).substr(0, end), now);
    stationIn_.erase(0, end);
    Dispatch();
  }
}

// Takes what the AGW server sent into the TNC.
void Simulator::ReadBridge() {
  std::string bytes, error;
  if (!agwLink_->Read(&bytes, &error)) return Fail(error);
  if (bytes.empty()) return;
  agwTnc_->FromServer(bytes);
  if (agwTnc_->failed()) return Fail("the AGW server sent garbage: " + agwTnc_->error());
  Dispatch();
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
      if (!agw_ && !tnc_.connected()) Note("(not connected; sent anyway)");
      RemoteLine(cmd.text);
      return;
    case ConsoleOp::kRaw: RemoteBytes(cmd.text); return;
    case ConsoleOp::kConnect:
      if (RemoteConnect(cmd.text, "", &error) == LinkAnswer::kRefused) Note(error);
      return;
    case ConsoleOp::kDisconnect:
      if (!RemoteDisconnect()) Note("not connected");
      return;
    case ConsoleOp::kBeacon: RemoteBeacon(cmd.text); return;
    case ConsoleOp::kSendFile:
      if (std::optional<std::string> bytes = ReadWholeFile(cmd.text, &error)) {
        RemoteBytes(*bytes);
        Note("sent " + std::to_string(bytes->size()) + " bytes");
      } else {
        Note(error);
      }
      return;
    case ConsoleOp::kStatus:
      if (agw_) {
        Note(agw_->linked() ? "connected to " + agw_->remoteCall() : "not connected");
        return;
      }
      Note(std::string("mode ") + ModeName(tnc_.mode()) + ", " +
           (tnc_.connected() ? "connected to " + tnc_.remoteCall() : "not connected") + ", echo " +
           (tnc_.echo() ? "on" : "off") + (hungUp_ ? ", device gone" : "") +
           (stalled_ ? ", not reading" : "") +
           (bridge_ ? (bridge_->up() ? ", peer linked" : ", peer not linked") : ""));
      return;
    case ConsoleOp::kDevice:
      if (std::string e = Device(cmd.device, cmd.seconds); !e.empty()) Note(e);
      return;
    case ConsoleOp::kQuit: StopSoon(kExitOk); return;
    case ConsoleOp::kHelp: std::cerr << ConsoleHelp(); return;
    case ConsoleOp::kBad: Note(cmd.text); return;
  }
}

// A remote station connects: over the air with an AGW server, through the
// peer's TNC when linked, else at once.
LinkAnswer Simulator::RemoteConnect(const std::string& call, const std::string& station, std::string* why) {
  if (agw_) return agw_->Connect(call, station, why);
  if (!NamesTnc(tnc_, station, why)) return LinkAnswer::kRefused;
  if (bridge_) return bridge_->Connect(call, why);
  return ConnectAtOnce(tnc_, call, why);
}

// The remote station ends the link; false when there is none.
bool Simulator::RemoteDisconnect() {
  if (agw_) return agw_->Disconnect();
  return bridge_ ? bridge_->Disconnect() : tnc_.RemoteDisconnect();
}

// The remote station sends a line, bytes, a beacon.
void Simulator::RemoteLine(const std::string& text) { agw_ ? agw_->Line(text) : tnc_.RemoteLine(text); }

void Simulator::RemoteBytes(const std::string& bytes) { agw_ ? agw_->Bytes(bytes) : tnc_.RemoteBytes(bytes); }

void Simulator::RemoteBeacon(const std::string& text) { agw_ ? agw_->Beacon(text) : tnc_.Beacon(text); }

// Carries out hangup, restore, stall or resume; returns what went wrong.
std::string Simulator::Device(ScriptOp op, double seconds) {
  switch (op) {
    case ScriptOp::kHangup: return Hangup(seconds);
    case ScriptOp::kRestore: return Restore();
    case ScriptOp::kStall:
      if (stalled_) return "the TNC is not reading already";
      stalled_ = true;
      resumeAt_ = seconds < 0 ? kNever : Now() + FromSeconds(seconds);
      Note("the TNC stops reading from the station" + ForSeconds(seconds));
      return "";
    case ScriptOp::kResume:
      if (!stalled_) return "the TNC is reading already";
      stalled_ = false;
      resumeAt_ = kNever;
      Note("the TNC reads from the station again");
      return "";
    default: return "";
  }
}

// Makes the serial device vanish for the station, on every link.
std::string Simulator::Hangup(double seconds) {
  if (hungUp_) return "the serial device is gone already";
  for (const auto& link : links_) link->Hangup();
  hungUp_ = true;
  restoreAt_ = seconds < 0 ? kNever : Now() + FromSeconds(seconds);
  Note("the serial device hangs up" + ForSeconds(seconds));
  return "";
}

// Brings the serial device back after a hangup.
std::string Simulator::Restore() {
  if (!hungUp_) return "the serial device is not gone";
  restoreAt_ = kNever;
  std::string errors;
  hungUp_ = false;
  for (const auto& link : links_) {
    std::string error;
    if (!link->Restore(&error)) errors += (errors.empty() ? "" : "; ") + error;
    hungUp_ = hungUp_ || link->hungUp();
  }
  for (const auto& link : links_)
    if (!link->hungUp()) Note("the serial device is back: " + link->Where());
  return errors;
}

// Ends a hangup or stall whose time is up.
void Simulator::RunTimers(Time now) {
  if (now >= restoreAt_)
    if (std::string e = Restore(); !e.empty()) Note(e);
  if (now >= resumeAt_) Device(ScriptOp::kResume, kNoTimeout);
}

// Hands the TNC's events to the script, the peer and the console, until
// acting on them brings no more.
void Simulator::Dispatch() {
  for (;;) {
    std::vector<TncEvent> events = tnc_.TakeEvents();
    if (agw_)
      for (TncEvent& e : agw_->TakeEvents()) events.push_back(std::move(e));
    if (events.empty()) return;
    if (runner_) runner_->Observe(events);
    if (bridge_) bridge_->Observe(events);
    if (agwTnc_) agwTnc_->Observe(events, Now());
    for (const TncEvent& e : events) ShowEvent(e);
  }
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
    case EventKind::kConnectRequested: Note("asking the peer for a link with " + e.text); return;
    case EventKind::kConnectFailed: Note("no link: " + e.text); return;
    default: return;
  }
}

// Queues what the TNC said on every link and writes what each takes now.
void Simulator::Deliver(Time now) {
  std::string out = tnc_.TakeOutput();
  auto written = [&](std::string_view chunk) { transcript_.Write(now, kToStation, chunk); };
  for (const auto& link : links_) {
    link->Queue(out);
    std::string error;
    if (!link->Flush(now, written, &error)) Fail(error);
  }
  if (peer_) peer_->Flush(now);
  if (std::string error; agwTnc_ && !agwLink_->Send(agwTnc_->TakeToServer(), &error)) Fail(error);
  if (std::string error; agw_ && !agw_->Flush(now, &error)) Fail(error);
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
  stopBy_ = Now() + (agw_ ? kAgwDrainTime : kDrainTime);
}

// True when the loop must end now.
bool Simulator::StopNow(Time now) {
  if (signalled_) return true;
  if (!stopping_) return false;
  bool drained =
      std::all_of(links_.begin(), links_.end(), [&](const auto& link) { return link->Drained(now); }) &&
      (!peer_ || peer_->Drained()) && (!agwLink_ || agwLink_->Drained()) && (!agw_ || agw_->Drained());
  return drained || now >= stopBy_;
}

// Returns the time since start-up.
Time Simulator::Now() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - start_);
}

// Tells the user something on stderr.
void Simulator::Note(const std::string& message) { std::cerr << "pk232sim: " << message << std::endl; }

// Reports a failure of a link and stops at once.
void Simulator::Fail(const std::string& message) {
  Note(message);
  exitCode_ = kExitFailure;
  signalled_ = true;
}

}  // namespace pk232sim

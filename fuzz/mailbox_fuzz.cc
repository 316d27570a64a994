// Fuzzes the station waiting for mail: the receive path, the dispatcher,
// the mailbox (conversations, mail files, binary reception) and captures,
// run by the communications loop on the fake clock against the test port
// and files in memory.
//
// The input is what the TNC sends, with events marked by 0xFF and a code:
//   0xFF 0xFF  the byte 0xFF         0xFF '|'  a new burst, 10 ms later
//   0xFF 'E' Enter, 'B' Backspace, 'H' Alt-H, 'A' Ctrl-A, 'I' Tab,
//        'C' Ctrl-C, 'K' Alt-K, 'Q' Alt-Q and back into Wait For Mail, 'M'
//        Alt-Q and on into Terminal Mode:
//        pressed as the bytes that follow arrive, so that they cut the
//        line being received; alone when no bytes follow
//   0xFF 'T' n c...   a line of n keys typed and sent with Enter, as the
//        bytes that follow arrive
//   0xFF 'L' i / 'O' i   a log / a download capture opened under name i
//   0xFF 'G'   a silence: until the idle cut has ended a session, or 40 s
//   0xFF 'F'   from now on the disk is full, 'X' no file can be created,
//        'f' the disk works again
//   0xFF 'P'   in Wait For Mail, the serial port fails and is opened again
//        a second later (elsewhere nothing)
//   0xFF 'S'   a signal ends the program; the rest of the input is not used
// Every burst and key is given to the program only once it has dealt with
// the one before and waits again, so that where lines are cut follows from
// the input alone. At the end Alt-Q leaves the loop, or the signal ends the
// program, which then closes its files as the program's exit does.
//
// A model of the station's rules (mailbox_model.h) takes the same events.
// Whenever the program waits with nothing to do, it must agree with the
// model: the line being built (never more than 127 bytes), the session
// flags (0 or 1; mailSessionOpen exactly while channel 2 holds a file),
// every file of the station directory byte for byte, and every write to the
// TNC so far, in order. Nothing may be created outside the station
// directory. At the end, besides: each escape from transparent mode has its
// guard times, every receipt and every notice to the operator's hook names
// a file that exists and holds what was stored, and no exception but
// ProgramExit has left the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/keyboard.h"
#include "files/capture_close.h"
#include "link/tnc_routines.h"
#include "mailbox/binary_reception.h"
#include "mailbox/conversation.h"
#include "mailbox_model.h"
#include "session/comms_loop.h"
#include "session/dispatcher.h"
#include "state/pauses.h"
#include "support/fuzz_station.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

constexpr unsigned char kMark = 0xFF;
// Inputs are cut here. A step (two bytes at least) lets the loop count a
// few quiet passes, so steps alone stay far below the idle limit: only a
// silence reaches it.
constexpr std::size_t kMaxInput = 4096;
constexpr MonoTime kBurstGap = std::chrono::milliseconds(10);
// A silence with no session open: long enough to blank the screen.
constexpr MonoTime kSilence = std::chrono::seconds(40);
// How long after the idle cut a silence ends: its pauses and escape are
// over, and the next cut far off.
constexpr MonoTime kAfterCut = std::chrono::seconds(30);
const std::string kStation = FuzzStation::kDirectory;

// Capture names the operator might type, with the base name the station
// must make of each ("" when it cannot create the file in the station).
struct CaptureName {
  const char* typed;
  const char* base;
};
const CaptureName kCaptureNames[] = {
    {"PACKETLG", "PACKETLG"}, {"DOWNLOAD", "DOWNLOAD"},
    {"my.log", "MY_LOG"},     {"Traffic log 2", "TRAFFIC_"},
    {"C:log", "C:LOG"},       {"n0call", "N0CALL"},
    {"  spaced  ", "SPACED"}, {"ABCDEFGHIJKLMNOP", "ABCDEFGH"},
    {"NODIR\\LOG", ""},       {"A:", ""},
};

// Files in the station directory before the run.
const std::map<std::string, std::string> kExisting = {
    {"N0CALL.100", "AN OLD MAIL\r\n"}, {"EXISTS.BIN", "old"}, {"Mail", "an old alert"}};

struct Step {
  enum Kind { kBurst, kTyped, kCapture, kDisk, kPortFails, kSignal } kind = kBurst;
  std::string bytes;
  std::optional<ModelKey> key;  // pressed as the bytes arrive
  bool terminal = false;        // after Alt-Q, Terminal Mode rather than Wait For Mail
  bool silence = false;         // the burst comes after a long silence
  std::string typed;
  int capture = 0;
  bool download = false;
  char disk = 0;  // 'F', 'X' or 'f'
};

// Returns the key a mark's code stands for.
std::optional<ModelKey> KeyOf(unsigned char code) {
  switch (code) {
    case 'E': return ModelKey::kEnter;
    case 'B': return ModelKey::kBackspace;
    case 'H': return ModelKey::kAltH;
    case 'A': return ModelKey::kCtrlA;
    case 'I': return ModelKey::kTab;
    case 'C': return ModelKey::kCtrlC;
    case 'K': return ModelKey::kAltK;
    case 'Q':
    case 'M': return ModelKey::kAltQ;
    default: return std::nullopt;
  }
}

// Returns the key as the keyboard delivers it.
std::string KeyText(ModelKey key) {
  switch (key) {
    case ModelKey::kEnter: return "\r";
    case ModelKey::kBackspace: return "\b";
    case ModelKey::kAltH: return ExtendedKey(kScanAltH);
    case ModelKey::kCtrlA: return "\x01";
    case ModelKey::kTab: return "\t";
    case ModelKey::kCtrlC: return "\x03";
    case ModelKey::kAltK: return ExtendedKey(kScanAltK);
    case ModelKey::kAltQ: return ExtendedKey(kScanAltQ);
  }
  return "";
}

// Cuts the input into steps.
class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  // Returns the steps of the whole input.
  std::vector<Step> Steps() {
    while (i_ < in_.size()) {
      auto c = static_cast<unsigned char>(in_[i_++]);
      if (c != kMark || i_ == in_.size()) {
        burst_.bytes += static_cast<char>(c);
        continue;
      }
      Marked(static_cast<unsigned char>(in_[i_++]));
    }
    Flush();
    return std::move(steps_);
  }

 private:
  // Acts on the code after a mark.
  void Marked(unsigned char code) {
    if (code == kMark) {
      burst_.bytes += static_cast<char>(kMark);
      return;
    }
    Flush();
    if (auto key = KeyOf(code)) {
      burst_.key = key;
      burst_.terminal = code == 'M';
    } else if (code == 'T') {
      // The line's keys go with the bytes that follow, as the key does.
      std::size_t n = 1 + Next() % 78;
      for (std::size_t k = 0; k < n && i_ < in_.size(); ++k)
        burst_.typed += static_cast<char>(32 + Next() % 95);
      if (!burst_.typed.empty()) burst_.kind = Step::kTyped;
    } else if (code == 'L' || code == 'O') {
      Step capture;
      capture.kind = Step::kCapture;
      capture.capture = Next() % std::size(kCaptureNames);
      capture.download = code == 'O';
      steps_.push_back(capture);
    } else if (code == 'F' || code == 'X' || code == 'f') {
      Step disk;
      disk.kind = Step::kDisk;
      disk.disk = static_cast<char>(code);
      steps_.push_back(disk);
    } else if (code == 'P' || code == 'S') {
      Step event;
      event.kind = code == 'P' ? Step::kPortFails : Step::kSignal;
      steps_.push_back(event);
    } else if (code == 'G') {
      // The silence ends with a key that changes nothing.
      Step quiet;
      quiet.key = ModelKey::kBackspace;
      quiet.silence = true;
      steps_.push_back(quiet);
    }
  }

  unsigned char Next() { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_++]) : 0; }

  // Ends the burst being gathered.
  void Flush() {
    if (!burst_.bytes.empty() || burst_.key || !burst_.typed.empty()) steps_.push_back(burst_);
    burst_ = Step{};
  }

  std::string_view in_;
  std::size_t i_ = 0;
  Step burst_;
  std::vector<Step> steps_;
};

// Hands the program a burst and its keys at a given time, from the clock's
// own sources, so that they come while it sleeps.
class Feeder : public WaitSource {
 public:
  explicit Feeder(FuzzStation& f) : f_(f) { f_.clock.AddBackground(this); }
  ~Feeder() override { f_.clock.RemoveBackground(this); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Makes `bytes` arrive and `keys` pressed at `at`.
  void Arm(MonoTime at, std::string bytes, std::vector<std::string> keys) {
    armed_ = true;
    at_ = at;
    bytes_ = std::move(bytes);
    keys_ = std::move(keys);
  }
  bool Armed() const { return armed_; }

  bool Ready() override { return false; }
  std::optional<MonoTime> NextEvent() override {
    return armed_ ? std::optional<MonoTime>(at_) : std::nullopt;
  }
  // Hands the burst over once its time has come.
  void Service() override {
    if (!armed_ || f_.clock.Now() < at_) return;
    armed_ = false;
    if (!bytes_.empty()) f_.port.Arrive(bytes_);
    for (const std::string& key : keys_) f_.keys.Press(key);
  }

 private:
  FuzzStation& f_;
  bool armed_ = false;
  MonoTime at_{0};
  std::string bytes_;
  std::vector<std::string> keys_;
};

// One run of the station over one input.
class MailboxRun {
 public:
  explicit MailboxRun(std::vector<Step> steps) : steps_(std::move(steps)), feeder_(f_), model_(kExisting) {
    f_.UseDefaults();
    for (const auto& [name, bytes] : kExisting) f_.fs.SetFile(kStation + "/" + name, bytes);
    before_ = f_.fs.Paths();
    f_.clock.beforeSleep = [this](MonoTime deadline, const std::vector<WaitSource*>& wakers) {
      if (deadline != kForever && wakers.size() == 2 && wakers[0] == &f_.port) AtLoopSleep();
    };
    if (trace_)
      f_.port.onWrite = [this](const std::string& bytes) {
        std::fprintf(stderr, "%.3f s: written \"%s\"\n", f_.clock.Now().count() / 1e6,
                     Escaped(bytes).c_str());
      };
    f_.atEveryWait = [this] {
      CheckSessionFlags(f_.station.session);
      FUZZ_CHECK(f_.station.session.rxLine.size() <= 128,
                 "rxLine of " + std::to_string(f_.station.session.rxLine.size()) + " bytes");
    };
  }

  // Runs Wait For Mail until the last step, then checks the end.
  void Go() {
    bool signalled = false;
    try {
      do {
        if (terminalNext_)
          EnterTerminalMode(f_.station);
        else
          EnterWaitForMail(f_.station);
      } while (!finished_);
    } catch (const OutOfInput&) {
      FUZZ_CHECK(false, std::string("the program waits for a key for ever"));
    } catch (const ProgramExit&) {
      FUZZ_CHECK(signalled_, std::string("the program ended with no signal"));
      signalled = true;
      // As the program's exit does.
      KeepUnfinishedLine(f_.station);
      f_.files.CloseAll();
      model_.Stop();
      CheckWrites("after the signal");
    }
    if (!signalled) Check("at the end");
    CheckAllFiles();
    CheckEscapes();
    CheckReceipts();
    CheckHook();
    CheckScreen(f_.screen);
  }

 private:
  // The loop waits for a byte or a key: when it has nothing left to do,
  // check it and give it the next step.
  void AtLoopSleep() {
    if (inStep_ || feeder_.Armed() || f_.port.Unread() != 0 || !f_.keys.Empty()) return;
    inStep_ = true;
    ScopeGuard done([this] { inStep_ = false; });
    Check("before step " + std::to_string(next_));
    while (next_ < steps_.size() && Instant(steps_[next_])) {
      const Step& step = steps_[next_++];
      if (step.kind == Step::kCapture)
        OpenCapture(step);
      else if (step.kind == Step::kDisk)
        ChangeDisk(step.disk);
      Check("after step " + std::to_string(next_ - 1));
    }
    if (next_ < steps_.size() && steps_[next_].kind == Step::kSignal) {
      signalled_ = true;
      throw ProgramExit{128 + 15};
    }
    if (next_ == steps_.size()) {
      finished_ = true;
      model_.Leave();
      feeder_.Arm(f_.clock.Now() + kBurstGap, "", {KeyText(ModelKey::kAltQ)});
      return;
    }
    Give(steps_[next_++]);
  }

  // Tells whether a step is taken at once, with no burst to wait for: a
  // capture, the disk, a port failure that changes nothing here.
  bool Instant(const Step& step) const {
    if (step.kind == Step::kPortFails) return !WaitingForMail();
    return step.kind == Step::kCapture || step.kind == Step::kDisk;
  }
  // Tells whether the station is the unattended mailbox, which opens a
  // failed port again by itself.
  bool WaitingForMail() const { return !terminalNext_ && f_.station.session.mailWaitMode == 1; }

  // Tells the model about a step and arms the feeder with it.
  void Give(const Step& step) {
    if (step.kind == Step::kPortFails) {
      // The loop wakes at once, fails, and opens the port a second later.
      f_.port.failNextWaitingWith = kDeviceIoError;
      model_.PortFailsAndComesBack();
      return;
    }
    MonoTime at = f_.clock.Now() + (step.silence ? SilenceLength() : kBurstGap);
    if (trace_)
      std::fprintf(stderr, "%.3f s: step %zu%s%s%s \"%s\"\n", f_.clock.Now().count() / 1e6, next_ - 1,
                   step.silence ? " after a silence" : "", step.key ? " with a key" : "",
                   step.kind == Step::kTyped ? " typed" : "",
                   Escaped(step.kind == Step::kTyped ? step.typed : step.bytes).c_str());
    if (step.kind == Step::kTyped) {
      // While the line is edited, each key takes up to two of the bytes
      // waiting, shows them and holds them for when the line is sent.
      std::size_t held = std::min(2 * step.typed.size(), step.bytes.size());
      if (!step.bytes.empty()) model_.KeyCut();
      model_.TypedLine(step.typed, std::string_view(step.bytes).substr(0, held));
      model_.Arrive(std::string_view(step.bytes).substr(held));
      std::vector<std::string> keys;
      for (char c : step.typed) keys.push_back(std::string(1, c));
      keys.push_back("\r");
      feeder_.Arm(at, step.bytes, keys);
      return;
    }
    if (step.silence) model_.Silence();
    if (step.key) {
      if (!step.bytes.empty()) model_.KeyCut();
      if (*step.key == ModelKey::kAltQ) {
        model_.Reenter(step.terminal);
        terminalNext_ = step.terminal;
      } else {
        model_.Key(*step.key);
      }
    }
    if (!step.bytes.empty()) model_.Arrive(step.bytes);
    std::vector<std::string> keys;
    if (step.key) keys.push_back(KeyText(*step.key));
    feeder_.Arm(at, step.bytes, keys);
  }

  // Returns how long a silence lasts: with a session open, or a caller
  // still linked after its receipt, until just after the idle cut has ended
  // it (or, for a capture, once), however long the station has been
  // counting already; otherwise a while.
  MonoTime SilenceLength() const {
    const Station& s = f_.station;
    bool lingering = s.session.callerLingers == 1 && s.session.mailWaitMode == 1;
    if (s.session.mailSessionOpen != 1 && !lingering) return kSilence;
    double passes = (s.config.idleLimit - s.session.idleCount) / 2 + 2;
    return kLoopTick * static_cast<long>(passes) + kAfterCut;
  }

  // Makes the disk fail, or work again.
  void ChangeDisk(char how) {
    if (how == 'F') {
      f_.fs.DiskFullAfter(0);
      model_.DiskFull();
    } else if (how == 'X') {
      f_.fs.FailCreateWith(kDiskFull);
      model_.CreationFails();
    } else {
      f_.fs.ClearFailures();
      model_.DiskWorks();
    }
  }

  // Opens a capture the way the log and download openings do, with the
  // port closed around it as they leave it.
  void OpenCapture(const Step& step) {
    const CaptureName& name = kCaptureNames[step.capture];
    Station& s = f_.station;
    FUZZ_CHECK(ModelBaseName(name.typed, false) == name.base || !*name.base,
               std::string("the model names ") + name.typed + " " + ModelBaseName(name.typed, false));
    // As the loop does before an opening takes channel 2.
    EndRunningReception(s);
    s.port.Close();
    OpenSerialPort(s);
    CloseCaptureFile(s);
    s.session.mailWaitMode = 1;
    s.session.localOpen = 1;
    if (!step.download) s.session.logActive = 1;
    s.session.captureName = name.typed;
    s.session.rxLine = std::string("/O ") + name.typed;
    dispatcher_.DispatchReceivedLine(s);
    s.port.Close();
    if (!step.download) {
      s.session.localOpen = 0;
      s.session.mailWaitMode = 0;
    }
    OpenSerialPort(s);
    model_.OpenCapture(name.typed, step.download);
  }

  // Checks that the program agrees with the model now.
  void Check(const std::string& when) {
    const SessionState& st = f_.station.session;
    CheckSessionFlags(st);
    auto flag = [&](const char* name, double value, int expected) {
      FUZZ_CHECK(value == expected, std::string(name) + " is " + std::to_string(value) + ", not " +
                                        std::to_string(expected) + ", " + when);
    };
    FUZZ_CHECK(st.rxLine == model_.rxLine(),
               "rxLine \"" + Escaped(st.rxLine) + "\", not \"" + Escaped(model_.rxLine()) + "\", " + when);
    flag("mailSessionOpen", st.mailSessionOpen, model_.mailSessionOpen());
    flag("mailWaitMode", st.mailWaitMode, model_.mailWaitMode());
    flag("localOpen", st.localOpen, model_.localOpen());
    flag("logActive", st.logActive, model_.logActive());
    flag("callerLingers", st.callerLingers, model_.callerLingers());
    if (model_.mailSessionOpen() == 1) flag("transferCount", st.transferCount, model_.transferCount());
    FUZZ_CHECK(st.captureName == model_.captureName(),
               "captureName \"" + Escaped(st.captureName) + "\", " + when);
    FUZZ_CHECK(f_.files.IsOpen(2) == (st.mailSessionOpen == 1),
               std::string("channel 2 ") + (f_.files.IsOpen(2) ? "open" : "closed") +
                   " with mailSessionOpen " + std::to_string(st.mailSessionOpen) + ", " + when);
    CheckWrites(when);
    for (const std::string& name : model_.TakeChanged()) CheckFile(name, when);
    CheckNothingOutside(f_.fs, kStation, before_);
  }

  // Checks the writes to the TNC since the last check.
  void CheckWrites(const std::string& when) {
    const auto& got = f_.port.written;
    const auto& want = model_.writes();
    for (std::size_t i = writesChecked_; i < std::max(got.size(), want.size()); ++i) {
      std::string g = i < got.size() ? got[i].bytes : "(nothing)";
      std::string w = i < want.size() ? want[i].bytes : "(nothing)";
      FUZZ_CHECK(g == w, "write " + std::to_string(i) + " to the TNC is \"" + Escaped(g) + "\", not \"" +
                             Escaped(w) + "\", " + when);
    }
    writesChecked_ = got.size();
  }

  // Checks one file of the station directory.
  void CheckFile(const std::string& name, const std::string& when) {
    std::string path = kStation + "/" + name;
    if (model_.MayBeMissing(name) && !f_.fs.HasFile(path)) return;
    FUZZ_CHECK(f_.fs.HasFile(path), "no file " + path + ", " + when);
    std::string got = f_.fs.Contents(path), want = model_.FileBytes(name);
    FUZZ_CHECK(got == want, path + " holds \"" + Escaped(got) + "\", not \"" + Escaped(want) + "\", " + when);
  }

  // Checks every file, and that there are no others.
  void CheckAllFiles() {
    std::map<std::string, std::string> want = model_.Files();
    for (const auto& entry : want) CheckFile(entry.first, "at the end");
    for (const std::string& path : f_.fs.Paths()) {
      if (path.rfind(kStation + "/", 0) != 0) continue;
      FUZZ_CHECK(want.count(path.substr(kStation.size() + 1)) != 0, "an unexpected file " + path);
    }
  }

  // Checks that no write comes near an escape from transparent mode.
  void CheckEscapes() {
    const Station& s = f_.station;
    MonoTime guard = kPausePass * static_cast<long>(s.config.idleLimit);
    MonoTime between = kPausePass * static_cast<long>(s.config.pauseShort);
    const auto& got = f_.port.written;
    const auto& want = model_.writes();
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!want[i].escape) continue;
      bool first = i == 0 || !want[i - 1].escape;
      bool last = i + 1 == want.size() || !want[i + 1].escape;
      if (i > 0) {
        MonoTime gap = got[i].at - got[i - 1].at;
        FUZZ_CHECK(gap >= (first ? guard : between), "escape write " + std::to_string(i) + " " +
                                                         std::to_string(gap.count()) +
                                                         " us after the one before");
      }
      if (last && i + 1 < got.size()) {
        MonoTime gap = got[i + 1].at - got[i].at;
        FUZZ_CHECK(gap >= guard, "write " + std::to_string(i + 1) + " " + std::to_string(gap.count()) +
                                     " us after an escape");
      }
    }
  }

  // Checks that every receipt names a file that holds what was stored.
  void CheckReceipts() {
    const auto& w = f_.port.written;
    auto named = [&](std::string name) {
      if (name.rfind("C:", 0) == 0) name = name.substr(2);
      std::string path = kStation + "/" + name;
      FUZZ_CHECK(f_.fs.HasFile(path), "a receipt names " + path + ", which does not exist");
      FUZZ_CHECK(f_.fs.Contents(path) == model_.FileBytes(name),
                 "a receipt names " + path + ", which does not hold the conversation");
    };
    const std::string received = " Received\r\n\r";
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
      if (w[i].bytes == "MAIL RECEIVED AT PK232" && w[i + 1].bytes == " FROM ")
        named(w[i + 2].bytes.substr(0, w[i + 2].bytes.size() - 1));
      const std::string& b = w[i].bytes;
      if (w[i + 1].bytes == "Please disconnect\r" && b.size() > received.size() &&
          b.compare(b.size() - received.size(), received.size(), received) == 0)
        named(b.substr(0, b.size() - received.size()));
    }
  }

  // Checks that every notice to the hook names a file of that length.
  void CheckHook() {
    for (const HookNotice& n : f_.hook.notices) {
      std::string path = kStation + "/" + n.file;
      FUZZ_CHECK(f_.fs.HasFile(path), "the hook is told of " + path + ", which does not exist");
      FUZZ_CHECK(static_cast<std::int64_t>(f_.fs.Contents(path).size()) == n.bytes,
                 "the hook is told " + path + " has " + std::to_string(n.bytes) + " bytes");
    }
  }

  FuzzStation f_;
  std::vector<Step> steps_;
  Feeder feeder_;
  StationModel model_;
  Dispatcher dispatcher_;
  std::vector<std::string> before_;
  std::size_t next_ = 0;
  std::size_t writesChecked_ = 0;
  bool inStep_ = false;
  bool terminalNext_ = false;
  // DORVALE_FUZZ_TRACE=1 prints the steps and the writes as they come.
  bool trace_ = std::getenv("DORVALE_FUZZ_TRACE") != nullptr;
  bool finished_ = false;
  bool signalled_ = false;
};

}  // namespace
}  // namespace dorvale::fuzz

// Runs the station over one input and checks it against the model.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
  MailboxRun run(Decoder(input).Steps());
  try {
    run.Go();
  } catch (const dorvale::ProgramExit&) {
  }
  return 0;
}

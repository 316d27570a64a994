#include "session/comms_loop.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "files/file_utilities.h"
#include "link/receive_path.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "mailbox/binary_reception.h"
#include "mailbox/conversation.h"
#include "mailbox/end_text.h"
#include "session/dispatcher.h"
#include "state/pauses.h"

namespace dorvale {
namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr char kCtrlC = 3;
constexpr int kLineKeys = 78;
// The most quiet passes slept out at once (about a quarter of an hour).
constexpr long kMaxQuietPasses = 100000;

// What the loop does after a key has been handled.
enum class Next { kIdle, kPass, kFreshKey, kLeave };

// What the loop does once an Alt-key command has run: show "Com Mode>" and
// empty keyText (opening the serial port again for the commands that
// closed it), leave that to the command itself, or finish an upload.
enum class After { kPrompt, kPromptAndReopen, kNothing, kUpload };

struct AltCommand {
  unsigned char scan;
  void (*run)(Station&, LineReceiver&);  // none for the upload, run by the loop
  After after;
  // The command takes file channel 2 (it ends what is open there): a
  // caller's binary file still arriving is finished first.
  bool takesChannel2;
};

// The Alt-key commands (Alt-Q, which leaves the loop, apart). The upload
// finishes a reception itself, after its notice.
const AltCommand kAltCommands[] = {
    {kScanAltO, [](Station& s, LineReceiver& d) { OpenDownloadFile(s, d); }, After::kPromptAndReopen, true},
    {kScanAltL, [](Station& s, LineReceiver& d) { LogFileOn(s, d); }, After::kPromptAndReopen, true},
    {kScanAltK, [](Station& s, LineReceiver&) { CloseCaptureFile(s); }, After::kPrompt, true},
    {kScanAltT, [](Station& s, LineReceiver&) { TypeToDisk(s); }, After::kPrompt, true},
    {kScanAltV, [](Station& s, LineReceiver&) { ViewFile(s); }, After::kPrompt, true},
    {kScanAltS, [](Station& s, LineReceiver&) { FunctionKeyMenu(s); }, After::kNothing, false},
    {kScanAltD, [](Station& s, LineReceiver&) { DosShell(s); }, After::kNothing, false},
    {kScanAltU, nullptr, After::kUpload, false},
    {kScanAltF, [](Station& s, LineReceiver&) { DisplayFiles(s); }, After::kPrompt, false},
    {kScanAltH,
     [](Station& s, LineReceiver&) {
       ShowHelpScreen(s.screen());
       s.screen().LineEnd();
     },
     After::kPrompt, false},
};

class CommsLoop {
 public:
  explicit CommsLoop(Station& s) : s_(s), st_(s.session), screen_(s.screen()) {}

  // Runs passes until Alt-Q. A loop that goes on after the port failed
  // and was opened again keeps what the caller sent before the failure
  // without its line end: what the port kept comes next.
  void Run(bool reopened) {
    st_.keyText.clear();
    st_.keyPending.clear();
    if (!reopened) {
      st_.rxLine.clear();
      OpenSerialPort(s_);
    }
    if (reopened && uploadEnding_) EndUpload();
    bool freshKey = false;
    MonoTime start{};
    for (;;) {
      // A fresh key after an abandoned line is still part of the pass that
      // began the line.
      if (!freshKey) {
        start = s_.con.clock.Now();
        PollAndCount();
      }
      Next next = TakeKey(freshKey);
      freshKey = next == Next::kFreshKey;
      if (next == Next::kLeave) return;
      if (next == Next::kIdle) SleepQuietPasses(start);
    }
  }

 private:
  // Polls the receive path and counts the pass as idle.
  void PollAndCount() {
    ReceivePoll(s_, dispatcher_);
    HandOnPrompt();
    CountIdlePass();
  }

  // Hands on the TNC's "cmd:" prompt, which has no line end. In a file
  // being received, "cmd:" is data once the data has begun, and does not
  // cut the chunk it stands in.
  void HandOnPrompt() {
    if (st_.rxLine.compare(0, 4, "cmd:") != 0 || !PromptExpected(st_)) return;
    screen_.LineEnd();
    // A caller told to leave may send the same letters: its idle limit
    // counts from the receipt.
    if (!Lingering()) st_.idleCount = 0;
    dispatcher_.DispatchReceivedLine(s_);
  }

  // Tells whether a caller who has had the receipt is still linked while
  // the station waits for mail: the idle limit counts for it as for an
  // open session.
  bool Lingering() const { return CallerLingering(st_) && WaitingForMail(st_) && !InMailSession(st_); }

  // Tells whether a pass counts twice towards the idle limit.
  bool SessionCounts() const { return InMailSession(st_) || Lingering(); }

  // Sleeps out this pass and the quiet passes after it that could change
  // nothing but the idle count, waking at once for a byte or a key. Passes
  // are still counted one by one, so every limit falls on its exact pass,
  // but a station with nothing to do does not wake a hundred times a second.
  // A pass that already took longer than a tick (a pause, a burst) is one
  // pass: the quiet ones are counted from where it ended. A pass that
  // begins as the sleep ends is the one that handles what woke it, not a
  // quiet one.
  void SleepQuietPasses(MonoTime start) {
    start = std::max(start, s_.con.clock.Now() - kLoopTick);
    long ahead = QuietPassesAhead();
    s_.con.Wait(start + kLoopTick * (ahead + 1), {&s_.port, &s_.con.keyboard});
    MonoTime slept = s_.con.clock.Now() - start;
    long begun = slept > MonoTime(0) ? (slept - MonoTime(1)) / kLoopTick : 0;
    for (long pass = 0; pass < std::min(ahead, begun); ++pass) CountIdlePass();
  }

  // Counts the passes that can follow before one of them ends a session or
  // blanks the screen: those whose increments all keep the count within
  // the limit. Worked out at once rather than pass by pass, since the loop
  // asks at every wake.
  long QuietPassesAhead() const {
    double step = SessionCounts() ? 2 : 1;
    double count = st_.idleCount, limit = s_.config.idleLimit;
    auto within = [&](long passes) { return count + step * static_cast<double>(passes) <= limit; };
    double room = std::floor((limit - count) / step);
    long passes = room > 0 ? static_cast<long>(std::min<double>(room, kMaxQuietPasses)) : 0;
    // Settle any rounding of the division as the passes themselves would.
    while (passes > 0 && !within(passes)) --passes;
    while (passes < kMaxQuietPasses && within(passes + 1)) ++passes;
    return passes;
  }

  // Counts one pass towards the idle limits and acts when one is passed.
  void CountIdlePass() {
    if (SessionCounts()) {
      st_.idleCount += 1;
      if (st_.idleCount > s_.config.idleLimit) {
        if (InMailSession(st_))
          EndSilentSession();
        else
          CutLingeringCaller();
      }
    }
    st_.idleCount += 1;
    if (st_.idleCount > s_.config.idleLimit) {
      // With a session open the counter stays up, so that the next pass
      // ends the session whatever the parity of the limit.
      if (!SessionCounts()) st_.idleCount = 0;
      screen_.ClearScreen();
    }
  }

  // Hands on what was received without its line end (a caller's
  // unfinished line, a binary file's bytes after their last line feed), so
  // that a line put in its place, or the next loop's empty start, does not
  // lose it.
  void HandOnUnfinishedLine() {
    if (!st_.rxLine.empty()) dispatcher_.DispatchReceivedLine(s_);
  }

  // Disconnects a caller who has sent nothing for too long. Each part
  // reaches whom it is for: what runs is ended and the receipt sent while
  // the TNC still carries text to the caller, and only then is the TNC
  // told to end the link.
  void EndSilentSession() {
    HandOnUnfinishedLine();
    bool caller = st_.captureName.empty();
    // A binary file's end may have come with the TNC's report of the end of
    // the link glued on: then no link stands.
    bool linked = !InTransfer(st_) || !EndTextHoldsReport(st_.binaryHeld);
    st_.rxLine = "*** DISCONNECTED";
    dispatcher_.DispatchReceivedLine(s_);
    // What the caller sent meanwhile (the escape takes seconds) is taken
    // before the TNC ends the link, while no new caller can connect.
    if (caller && linked) TakeLingeringLines();
    Disconnect();
  }

  // Disconnects a caller who stays linked after the receipt; what it sent
  // before the link went down is still its own.
  void CutLingeringCaller() {
    HandOnUnfinishedLine();
    if (!Lingering()) return;  // that was the TNC's report of the end
    Disconnect();
    TakeLingeringLines();
  }

  // Takes what has arrived as a lingering caller's lines; after them the
  // mailbox is open again, whether or not the TNC has reported the end.
  void TakeLingeringLines() {
    AwaitLinkEnd(s_);
    ReceivePoll(s_, dispatcher_);
    st_.callerLingers = 0;
  }

  // Sends the TNC the disconnect command and waits, as after every idle cut.
  void Disconnect() {
    EnterCommandMode(s_);
    SendDisconnect(s_);
    // The count starts afresh also for a capture, which the disconnect line
    // leaves open; otherwise every pass would disconnect again.
    st_.idleCount = 0;
    PauseLong(s_);
    screen_.ClearScreen();
    PauseLong(s_);
  }

  // Takes a key, if there is one, and acts on it.
  Next TakeKey(bool freshKey) {
    if (!freshKey && !st_.keyPending.empty()) {
      st_.keyText = st_.keyPending;
      st_.keyPending.clear();
    } else {
      st_.keyText = s_.con.keyboard.ReadKey();
    }
    if (st_.keyText.empty()) return Next::kIdle;
    if (!InMailSession(st_) && WaitingForMail(st_)) ShowMonitoringScreen(s_);
    if (st_.keyText == std::string(1, kBackspace)) {
      st_.keyText.clear();
      NewLineClearBottomLine(screen_);
      screen_.LineEnd();
      return Next::kPass;
    }
    screen_.SetCursor(std::nullopt, std::nullopt, true, 7);
    if (st_.keyText.size() > 1) {
      if (AltKey() == Next::kLeave) return Next::kLeave;
      if (st_.keyText.empty()) return Next::kPass;
    } else if (st_.keyText[0] == kEnter) {
      WriteAndDispatch();
      return Next::kPass;
    }
    return EditLine();
  }

  // Runs the command of an extended key; one without a command is left in
  // keyText as the character of its scan code.
  Next AltKey() {
    st_.keyText = st_.keyText.substr(st_.keyText.size() - 1);
    unsigned char scan = static_cast<unsigned char>(st_.keyText[0]);
    if (scan == kScanAltQ) {
      LeaveCommsLoop();
      return Next::kLeave;
    }
    for (const AltCommand& command : kAltCommands) {
      if (command.scan != scan) continue;
      if (command.after == After::kUpload) {
        FinishUpload(UploadFile(s_, dispatcher_));
        break;
      }
      if (command.takesChannel2) EndRunningReception(s_);
      command.run(s_, dispatcher_);
      if (command.after == After::kPrompt || command.after == After::kPromptAndReopen)
        ShowComModePrompt(screen_);
      if (command.after == After::kPromptAndReopen) OpenSerialPort(s_);
      if (command.after != After::kNothing) st_.keyText.clear();
      break;
    }
    return Next::kPass;
  }

  // Puts the TNC back into converse mode after an upload and says so; one
  // that a failure stopped is not called complete (the lines above say how
  // far it got).
  void FinishUpload(bool whole) {
    // A port that fails on the way owes the ending to its next opening.
    uploadEnding_ = whole;
    OpenSerialPort(s_);
    EndUpload();
  }

  // Sends the owed ending on the open port and shows it.
  void EndUpload() {
    bool whole = *uploadEnding_;
    st_.keyText.clear();
    SendConverse(s_);
    uploadEnding_.reset();
    ClearKeyboardLine(screen_);
    screen_.PrintText(whole ? "UPLOAD COMPLETE:  " : "UPLOAD STOPPED:  ", PrintEnd::kNone);
    ReverseVideo(screen_);
    screen_.PrintText("Converse mode - hit ^C for Com mode", PrintEnd::kNone);
    NormalVideo(screen_);
    ClearBottomLine(screen_);
  }

  // Edits a line on the keyboard line, starting with the key in keyText.
  Next EditLine() {
    unsigned char first = static_cast<unsigned char>(st_.keyText[0]);
    if (first < 27) return SendControlKey(first);
    ClearKeyboardLine(screen_);
    ReverseVideo(screen_);
    screen_.PrintText(st_.keyText, PrintEnd::kNone);
    NormalVideo(screen_);
    st_.editColumn = 1;
    st_.editorRxChar.clear();
    st_.editorRxText.clear();
    screen_.SetCursor(std::nullopt, std::nullopt, true, 7);
    MonoTime lastKey = s_.con.clock.Now();
    for (;;) {
      EditorReceivePoll(s_);
      st_.keyChar = s_.con.keyboard.ReadKey();
      if (s_.port.Waiting() > 0) EditorReceivePoll(s_);
      if (st_.keyChar.empty()) {
        if (!WaitInEditor(lastKey)) {
          // Left for as long as a silent caller is given: the line is
          // abandoned, and what the callers sent meanwhile is handed on.
          ClearKeyboardLineAndScroll(screen_);
          HandOnHeldText();
          return Next::kPass;
        }
        continue;
      }
      lastKey = s_.con.clock.Now();
      if (st_.keyChar[0] == kEnter && st_.keyChar.size() == 1) {
        ClearKeyboardLine(screen_);
        HandOnHeldText();
        SendTypedLine();
        return Next::kPass;
      }
      if (st_.keyChar[0] == kBackspace && st_.keyChar.size() == 1) {
        --st_.editColumn;
        EraseLeftOfCursor(screen_);
        if (st_.editColumn == 0) {
          ClearKeyboardLineAndScroll(screen_);
          HandOnHeldText();
          return Next::kFreshKey;
        }
        st_.keyText.resize(static_cast<std::size_t>(st_.editColumn));
        continue;
      }
      ReverseVideo(screen_);
      screen_.SetCursor(Screen::kKeyboardLine, st_.editColumn + 1);
      screen_.PrintText(st_.keyChar, PrintEnd::kNone);
      NormalVideo(screen_);
      st_.keyText += st_.keyChar;
      ++st_.editColumn;
      if (st_.editColumn > kLineKeys) {
        HandOnHeldText();
        SendTypedLine();
        return Next::kPass;
      }
    }
  }

  // Waits in the line editor for a key or a byte; false once no key has
  // come since `lastKey` for as long as a silent caller is given, while the
  // station waits for mail (there an edit must not hold the mailbox).
  // Held text beyond its bound waits in the port, so the wait is then for
  // a key alone.
  bool WaitInEditor(MonoTime lastKey) {
    MonoTime deadline = kForever;
    if (WaitingForMail(st_)) {
      deadline = lastKey + kLoopTick * static_cast<long>(std::ceil(s_.config.idleLimit / 2));
      if (s_.con.clock.Now() >= deadline) return false;
    }
    if (st_.editorHeld.size() >= kEditorHoldLimit)
      s_.con.Wait(deadline, {&s_.con.keyboard});
    else
      s_.con.Wait(deadline, {&s_.port, &s_.con.keyboard});
    return true;
  }

  // Hands on what arrived while the operator typed, before the typed line,
  // as the passes would have handed it on had it arrived then.
  void HandOnHeldText() {
    if (st_.editorHeld.empty()) return;
    HandOnEditorText(s_, dispatcher_);
    HandOnPrompt();
  }

  // Shows a control key as "^" and its letter and sends it at once.
  Next SendControlKey(unsigned char code) {
    screen_.PrintText("^", PrintEnd::kNone);
    screen_.PrintText(std::string(1, static_cast<char>(code + 64)));
    ReverseVideo(screen_);
    NormalVideo(screen_);
    ClearKeyboardLine(screen_);
    st_.keyText = std::string(1, static_cast<char>(code));
    SendTypedLine();
    return Next::kPass;
  }

  // Sends the typed line to the TNC and hands it to the dispatcher; the
  // command character instead goes out alone on a freshly opened port.
  void SendTypedLine() {
    if (st_.keyText == "^C") st_.keyText = std::string(1, kCtrlC);
    if (!st_.keyText.empty() && st_.keyText[0] == kCtrlC) {
      s_.port.Close();
      OpenSerialPort(s_);
      s_.port.Write(st_.keyText);
      FinishSend();
      return;
    }
    WriteAndDispatch();
  }

  // Writes keyText to the TNC, dispatches it with a line end, and finishes.
  void WriteAndDispatch() {
    HandOnUnfinishedLine();
    if (st_.keyText == std::string(1, kEnter))
      s_.port.Write(st_.keyText);
    else
      s_.port.WriteLine(st_.keyText);
    st_.rxLine = st_.keyText + s_.config.crlf;
    dispatcher_.DispatchReceivedLine(s_);
    FinishSend();
  }

  // Ends a sent line: the cursor back on the bottom line, the idle count
  // reset, the receive notification off.
  void FinishSend() {
    screen_.SetCursor(Screen::kBottomLine, 1);
    st_.idleCount = 0;
    s_.port.EnableReceiveEvent(false);
  }

  // Closes the port and leaves the loop for the menu.
  void LeaveCommsLoop() {
    // A caller's binary file cannot wait in transparent mode, deaf to every
    // later command; a text conversation may stay open into the next loop
    // (Terminal Mode keeps it).
    EndRunningReception(s_);
    HandOnUnfinishedLine();
    s_.port.Close();
    s_.port.EnableReceiveEvent(false);
    screen_.ClearScreen();
    NewLineClearBottomLine(screen_);
  }

  Station& s_;
  SessionState& st_;
  Screen& screen_;
  Dispatcher dispatcher_;
  // How an upload ended, while the TNC is still to be told (whole or not).
  std::optional<bool> uploadEnding_;
};

// Opens the serial port again after it failed in Wait For Mail: after a
// pause that starts at a second and doubles with every attempt, to at most
// a minute, counted down on the keyboard line. What failed is shown above
// it, and again whenever an attempt fails otherwise. Only the port is
// opened: the TNC gets nothing the operator did not ask for.
class PortRetry {
 public:
  explicit PortRetry(Station& s) : s_(s), screen_(s.screen()) {}

  // Tries until the port opens (true) or a key is pressed (false).
  bool Reopen(const BasicError& failure) {
    // A port that worked for a while after its last failure starts a new
    // outage; one that fails again soon goes on with the longer pauses.
    if (s_.con.clock.Now() - reopenedAt_ >= kLongestRetry) pause_ = kFirstRetry;
    ShowFailure(failure);
    // Keys typed before the failure must not cut the wait short.
    s_.con.keyboard.DiscardTypeahead();
    for (;;) {
      if (!CountDown(pause_)) {
        NewLineClearKeyboardLine(screen_);
        return false;
      }
      pause_ = std::min(pause_ * 2, kLongestRetry);
      try {
        OpenSerialPort(s_);
      } catch (const PortError& error) {
        s_.port.Close();
        if (PortFailureText(error) != shown_) ShowFailure(error);
        continue;
      }
      reopenedAt_ = s_.con.clock.Now();
      ClearKeyboardLineAndScroll(screen_);
      screen_.PrintText("Serial port open again");
      // With no caller, the station waits for mail as when it was entered.
      if (!InMailSession(s_.session)) {
        ShowMonitoringScreen(s_);
        s_.session.idleCount = s_.config.idleLimit * kWaitForMailIdleStart;
      }
      return true;
    }
  }

 private:
  static constexpr MonoTime kFirstRetry = std::chrono::seconds(1);
  static constexpr MonoTime kLongestRetry = std::chrono::seconds(60);
  static constexpr MonoTime kSecond = std::chrono::seconds(1);

  // Shows what failed in reverse video, where it scrolls up with what
  // follows, and logs it. A failure that stays the same is said once, not
  // at every attempt of a long outage.
  void ShowFailure(const BasicError& error) {
    shown_ = PortFailureText(error);
    std::string text = s_.con.Reported(shown_);
    NewLineClearBottomLine(screen_);
    ReverseVideo(screen_);
    screen_.PrintText(text, PrintEnd::kNone);
    NormalVideo(screen_);
    screen_.LineEnd();
  }

  // Waits `length`, showing the whole seconds left; false when a key is
  // pressed meanwhile.
  bool CountDown(MonoTime length) {
    Clock& clock = s_.con.clock;
    MonoTime end = clock.Now() + length;
    for (MonoTime left; (left = end - clock.Now()) > MonoTime(0);) {
      long seconds = static_cast<long>((left + kSecond - MonoTime(1)) / kSecond);
      ShowSecondsLeft(seconds);
      s_.con.Wait(end - kSecond * (seconds - 1), {&s_.con.keyboard});
      if (!s_.con.keyboard.ReadKey().empty()) return false;
    }
    return true;
  }

  // Says on the keyboard line when the next attempt comes.
  void ShowSecondsLeft(long seconds) {
    std::string text =
        "Opening the serial port again in " + std::to_string(seconds) + " s  (hit any key for the menu)";
    text.resize(Screen::kCols - 1, ' ');
    screen_.SetCursor(Screen::kKeyboardLine, 1);
    ReverseVideo(screen_);
    screen_.PrintText(text, PrintEnd::kNone);
    NormalVideo(screen_);
  }

  Station& s_;
  Screen& screen_;
  MonoTime pause_ = kFirstRetry;
  MonoTime reopenedAt_ = MonoTime::min() / 2;
  std::string shown_;  // the failure shown last
};

// Ends a caller's binary reception as its end marker would, as far as the
// failed port still takes bytes: the file is closed whole either way.
void EndReceptionAsFarAsThePortGoes(Station& s) {
  try {
    EndRunningReception(s);
  } catch (const PortError&) {
  }
}

}  // namespace

void EnterWaitForMail(Station& s) {
  s.screen().ClearScreen();
  CloseCaptureFile(s);
  ShowMonitoringScreen(s);
  s.session.mailWaitMode = 1;
  s.session.idleCount = s.config.idleLimit * kWaitForMailIdleStart;
  RunCommsLoop(s);
}

void EnterTerminalMode(Station& s) {
  ShowHelpScreen(s.screen());
  ShowComModePrompt(s.screen());
  s.session.idleCount = 0;
  s.session.mailWaitMode = 0;
  ClearBottomLine(s.screen());
  RunCommsLoop(s);
}

void RunCommsLoop(Station& s) {
  SessionState& st = s.session;
  // Only the unattended mailbox waits for its port to come back.
  bool waitingForMail = WaitingForMail(st);
  CommsLoop loop(s);
  PortRetry retry(s);
  bool reopened = false;
  for (;;) {
    try {
      loop.Run(reopened);
      break;
    } catch (const PortError& error) {
      bool retrying = waitingForMail && WaitingForMail(st);
      // Leaving the loop, a caller's binary file is ended as an end marker
      // ends it, as far as the port still works; an escape it cannot take
      // is owed to its next opening. Waiting for the port to come back, the
      // reception goes on after it instead, as a mail does.
      if (!retrying) EndReceptionAsFarAsThePortGoes(s);
      // Closed at once: what arrived and was not read is kept for the next
      // opening of the same device.
      s.port.Close();
      s.port.EnableReceiveEvent(false);
      reopened = retrying && retry.Reopen(error);
      if (reopened) continue;
      // The port failed (it could not be opened, or the adapter went away)
      // and the operator is back: end the loop cleanly, with every file
      // closed and nothing lost.
      if (retrying) EndReceptionAsFarAsThePortGoes(s);
      KeepUnfinishedLine(s);
      CloseCaptureFile(s);
      s.con.files.CloseAll();
      if (!retrying) ReportPortFailure(s, error);
      break;
    }
  }
  // Whatever the loop showed was in sight while it ran.
  st.messageShown = false;
}

}  // namespace dorvale

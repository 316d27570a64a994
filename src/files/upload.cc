// The upload runs in three stretches: choosing (binary or text, the file's
// name), switching the TNC and opening the file (again from the start when
// the file cannot be opened), then sending byte by byte and finishing.
//
// What went out is counted as the port counts it: the bytes the device took
// of each chunk, a failed write's part included, less what a close threw
// away unsent. A port that fails is closed at once, so the count is exact
// and nothing more is tried on it; a file that cannot be read leaves the
// port working, and the TNC is reset as after any finish.
#include "files/upload.h"

#include <algorithm>
#include <cstdint>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/line_input.h"
#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "files/file_notices.h"
#include "link/receive_path.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "mailbox/binary_reception.h"

namespace dorvale {
namespace {

constexpr int kNoticeColumn = 30;

// How switching the TNC and opening the file ended.
enum class Opened { kYes, kAgain, kStopped };

// Returns a whole count as the finish shows it: a leading blank, the digits.
std::string CountText(double count) { return " " + std::to_string(static_cast<long long>(count)); }

class Upload {
 public:
  Upload(Station& s, LineReceiver& dispatcher)
      : s_(s), st_(s.session), screen_(s.screen()), dispatcher_(dispatcher) {}

  // Runs the upload from its first question to its return; false when a
  // failure stopped it.
  bool Run() {
    for (;;) {
      Start();
      if (!ChooseAndName()) {
        // A TNC already given the stop character gets the start one back.
        if (switched_)
          Finish();
        else
          Done();
        return !stopped_;
      }
      Opened opened = SwitchAndOpen();
      if (opened == Opened::kAgain) continue;
      if (opened == Opened::kYes) Transfer();
      break;
    }
    Finish();
    return !stopped_;
  }

 private:
  // Closes the port and the file; a binary transfer left in progress is
  // ended first.
  void Start() {
    s_.port.Close();
    s_.con.files.Close(kUploadChannel);
    chunk_.clear();
    if (InTransfer(st_)) ResetTransparentMode();
  }

  // Takes the TNC out of transparent mode. A caller's binary file still
  // being received is finished as the mailbox finishes it, so that the
  // file is closed whole and nothing later lands in it as text.
  void ResetTransparentMode() {
    screen_.LineEnd();
    screen_.SetCursor(Screen::kBottomLine, kNoticeColumn);
    screen_.PrintText("WAIT to reset TNC");
    ClearKeyboardLine(screen_);
    bool reception = ReceptionRunning(st_);
    bool reset = OnPort([&] {
      OpenSerialPort(s_);
      if (reception)
        EndRunningReception(s_);
      else
        LeaveTransparentMode(s_);
    });
    if (reception && !reset) CloseCaptureFile(s_);
    st_.transferCount = 0;
    s_.port.Close();
    s_.con.files.Close(kUploadChannel);
  }

  // Asks for binary or text, then the file's name; false for no name.
  bool ChooseAndName() {
    screen_.LineEnd();
    NewLineClearKeyboardLine(screen_);
    screen_.PrintText("Enter B for binary upload OR hit any other key to continue");
    std::string key = s_.con.ReadKeys(1);
    if (key == "b") key = "B";
    if (key == "B") {
      screen_.SetCursor(Screen::kBottomLine, kNoticeColumn);
      ReverseVideo(screen_);
      screen_.PrintText("Ready for BINARY UPLOAD", PrintEnd::kNone);
      NormalVideo(screen_);
      st_.transferCount = 1;
    }
    NewLineClearKeyboardLine(screen_);
    st_.uploadName = InputLine(s_.con, "ENTER name of file to UPLOAD: ");
    if (!st_.uploadName.empty()) return true;
    st_.transferCount = 0;
    return false;
  }

  // Switches the TNC and opens the file.
  Opened SwitchAndOpen() {
    bool binary = InTransfer(st_);
    if (binary) {
      NewLineClearKeyboardLine(screen_);
      screen_.PrintText("Setting TNC to Transparent mode");
    }
    st_.transparentUpload = 1;
    s_.port.SetReceiveHandler([this] { ReceivePoll(s_, dispatcher_); });
    bool switched = OnPort([&] {
      OpenSerialPort(s_);
      s_.port.EnableReceiveEvent(true);
      EnterCommandMode(s_);
      s_.port.WriteLine(s_.config.xoffChar);
      switched_ = true;
      if (binary) {
        EnterCommandMode(s_);
        transparent_ = true;
        s_.port.WriteLine(s_.config.cmdTransparent);
      }
    });
    if (!switched) return Opened::kStopped;
    Step();
    NewLineClearKeyboardLine(screen_);
    screen_.PrintText("Upload in progress");
    if (!OpenFile()) return Opened::kAgain;
    if (!binary && !OnPort([&] {
          EnterCommandMode(s_);
          SendConverse(s_);
        }))
      return Opened::kStopped;
    Step();
    return portWorks_ ? Opened::kYes : Opened::kStopped;
  }

  // Opens the file and takes its length; false (and said why) when it
  // cannot be opened.
  bool OpenFile() {
    FileChannels& files = s_.con.files;
    try {
      files.Open(st_.uploadName, kUploadChannel, FileMode::kBinary);
      length_ = static_cast<double>(files.FileLength(kUploadChannel));
      opened_ = true;
      count_ = 0;
      return true;
    } catch (const BasicError& e) {
      s_.con.Log("upload of " + st_.uploadName + ": " + e.what());
      if (e.number() == kFileNotFound)
        ShowFileNotice(screen_, "FILE NOT ON DISK", PrintEnd::kNone);
      else if (e.number() == kInputPastEndOfFile)
        ShowFileNotice(screen_, "NO DATA IN FILE", PrintEnd::kNone);
      else
        ShowLocationAndNumber(e.number());
      return false;
    }
  }

  // Shows an unexpected failure to open: the location code, then the number.
  void ShowLocationAndNumber(int number) {
    screen_.LineEnd();
    screen_.SetCursor(Screen::kBottomLine, kNoticeColumn);
    screen_.PrintNumber(kLocationCode, PrintEnd::kNextZone);
    screen_.PrintNumber(number, PrintEnd::kLineEnd);
  }

  // Takes the file byte by byte and sends it in chunks, until its end,
  // the operator's "Y", the end of the link, or a failure.
  void Transfer() {
    FileChannels& files = s_.con.files;
    for (;;) {
      if (!UploadingTransparent(st_)) return;
      if (count_ >= length_) {
        SendChunk();
        return;
      }
      if (KeyEndsUpload()) return;
      char c;
      try {
        c = files.ReadChars(kUploadChannel, 1)[0];
      } catch (const BasicError& e) {
        // What was read is the file's: it goes out before the stop.
        if (SendChunk()) Stop(e);
        return;
      }
      chunk_ += c;
      count_ += 1;
      if (c == '\n' && !SendChunk()) return;
      if (chunk_.size() > kUploadChunkLimit && !SendChunk()) return;
    }
  }

  // Tells whether a key was pressed (now, or while the receive path ran)
  // and the operator then chose to end the upload.
  bool KeyEndsUpload() {
    if (st_.keyPending.empty()) st_.keyPending = s_.con.keyboard.ReadKey();
    if (st_.keyPending.empty()) return false;
    AskEndUpload(s_);
    if (st_.keyPending == "Y") return true;
    st_.keyPending.clear();
    return false;
  }

  // Sends the chunk and counts what the port took of it; then lets the
  // receive path run. False once the port has failed.
  bool SendChunk() {
    std::uint64_t before = s_.port.BytesOut();
    try {
      SendUploadChunk(s_, chunk_);
    } catch (const PortError& e) {
      sent_ += s_.port.BytesOut() - before;
      PortFailed(e);
      return false;
    }
    sent_ += s_.port.BytesOut() - before;
    Step();
    return portWorks_;
  }

  // Finishes: the end text and the escape after a binary upload, then
  // command mode and the start character, as far as the port works.
  void Finish() {
    if (InTransfer(st_)) {
      if (!stopped_) ShowSent();
      OnPort([&] {
        s_.port.WriteLine(s_.config.disconnectText);
        LeaveTransparentMode(s_);
        transparent_ = false;
      });
      Step();
    }
    st_.transferCount = 0;
    OnPort([&] {
      if (!s_.port.IsOpen()) OpenSerialPort(s_);
      EnterCommandMode(s_);
      s_.port.WriteLine(s_.config.xonChar);
      switched_ = false;
      // Closing throws away what a slow line has not sent yet.
      s_.port.WaitUntilSent();
    });
    s_.port.Close();
    s_.con.files.Close(kUploadChannel);
    s_.port.EnableReceiveEvent(false);
    Done();
  }

  // Shows the binary finish's notice: the name and the bytes taken.
  void ShowSent() {
    NewLineClearKeyboardLine(screen_);
    screen_.PrintText(st_.uploadName + " SENT, " + CountText(count_) + " bytes   ", PrintEnd::kNone);
    ReverseVideo(screen_);
    screen_.PrintText("Wait to reset TNC", PrintEnd::kNone);
    NormalVideo(screen_);
  }

  // Ends the upload on the screen and in the flags.
  void Done() {
    st_.transparentUpload = 0;
    ClearKeyboardLineAndScroll(screen_);
    NewLineClearBottomLine(screen_);
    screen_.LineEnd();
    st_.keyPending.clear();
  }

  // Runs the receive path between two steps, if the port still works.
  void Step() {
    OnPort([&] { s_.port.PollReceiveEvent(); });
  }

  // Runs `work` on the port unless it has failed; false when it fails now
  // or had failed before.
  template <typename Work>
  bool OnPort(Work work) {
    if (!portWorks_) return false;
    try {
      work();
    } catch (const PortError& e) {
      PortFailed(e);
      return false;
    }
    return true;
  }

  // Gives the port up: it is closed at once, and what it threw away
  // unsent is not counted as sent.
  void PortFailed(const BasicError& e) {
    portWorks_ = false;
    // What the finish cannot tell the TNC now, it is told as soon as the
    // port is opened again, before anything else.
    if (transparent_) st_.escapeOwed = 1;
    if (switched_) st_.startCharOwed = 1;
    std::uint64_t before = s_.port.BytesOut();
    s_.port.Close();
    sent_ -= std::min<std::uint64_t>(before - s_.port.BytesOut(), sent_);
    Stop(e);
  }

  // Stops the upload and tells the operator how far it got and why.
  void Stop(const BasicError& e) {
    if (stopped_) return;
    stopped_ = true;
    st_.transparentUpload = 0;
    std::string how = opened_ ? "UPLOAD STOPPED after " + std::to_string(sent_) + " of " +
                                    std::to_string(static_cast<long long>(length_)) + " bytes: "
                              : "UPLOAD STOPPED, nothing sent: ";
    // On the bottom line, so that it scrolls up and stays in sight rather
    // than standing on the keyboard line that the finish blanks.
    NewLineClearBottomLine(screen_);
    ReverseVideo(screen_);
    screen_.PrintText(s_.con.Reported(how + st_.uploadName), PrintEnd::kNone);
    NormalVideo(screen_);
    screen_.LineEnd();
    screen_.PrintText(s_.con.Reported("Error " + std::to_string(e.number()) + ": " + e.what()));
    st_.messageShown = true;
  }

  Station& s_;
  SessionState& st_;
  Screen& screen_;
  LineReceiver& dispatcher_;
  std::string chunk_;
  double length_ = 0;         // the file's length in bytes
  double count_ = 0;          // the bytes taken from the file
  std::uint64_t sent_ = 0;    // the bytes of the file the port took
  bool opened_ = false;       // the file was opened
  bool switched_ = false;     // the TNC was given the stop character, and not the start one
  bool transparent_ = false;  // the TNC was switched to transparent mode, and not back
  bool portWorks_ = true;
  bool stopped_ = false;  // a failure stopped the upload
};

}  // namespace

bool UploadFile(Station& s, LineReceiver& dispatcher) {
  SessionState& st = s.session;
  ScopeGuard rest([&] {
    s.con.files.Close(kUploadChannel);
    s.port.EnableReceiveEvent(false);
    s.port.SetReceiveHandler(nullptr);
    st.transparentUpload = 0;
    st.transferCount = 0;
    st.keyPending.clear();
  });
  return Upload(s, dispatcher).Run();
}

void SendUploadChunk(Station& s, std::string& chunk) {
  Screen& screen = s.screen();
  if (InTransfer(s.session))
    screen.PrintText("u", PrintEnd::kNone);
  else
    PrintReceivedText(screen, chunk);
  if (!chunk.empty()) s.port.Write(chunk);
  chunk.clear();
}

void AskEndUpload(Station& s) {
  std::string& answer = s.session.keyPending;
  answer = InputLine(s.con, "UPLOAD interrupted - END Upload ? (y/n) ");
  if (answer == "y") answer = "Y";
}

}  // namespace dorvale

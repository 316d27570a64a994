#include "mailbox/conversation.h"

#include <array>

#include "base/basic_number.h"
#include "console/screen_routines.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "mailbox/binary_reception.h"
#include "mailbox/end_text.h"
#include "mailbox/mail_file.h"
#include "state/pauses.h"

namespace dorvale {
namespace {

constexpr std::size_t kCallLength = 10;

// Returns callColumn as a column of rxLine, from 1.
std::size_t CallColumn(const StationConfig& c) {
  double column = RoundHalfEven(c.callColumn);
  return column < 1 ? 1 : static_cast<std::size_t>(column);
}

// Sends the receipt for the mail file just closed.
void SendReceipt(Station& s) {
  const StationConfig& c = s.config;
  // Marked first: a port that fails on the way leaves a caller still
  // linked, whose lines must not open anything.
  AwaitLinkEnd(s);
  s.port.WriteLine(c.crlf);
  s.port.Write(c.receivedAtText + c.stationCall);
  s.port.Write(" FROM ");
  s.port.WriteLine(MailFileName(s.session));
  s.port.WriteLine(c.crlf);
  s.port.WriteLine("Please disconnect");
}

// Tells a caller in one line what became of what it sent.
void TellCaller(Station& s, const std::string& text) {
  AwaitLinkEnd(s);
  s.port.WriteLine(s.config.crlf);
  s.port.WriteLine(text + ". Please disconnect");
}

// Gives up a conversation whose mail file could not be created.
void RefuseMail(Station& s, const BasicError& error, bool caller) {
  SessionState& st = s.session;
  st.mailSessionOpen = 0;
  st.idleCount = 0;
  std::string why =
      error.number() == kFileAlreadyExists
          ? "all " + std::to_string(kMailNameTries) + " names " + st.connectedCall + ".nnn in use"
          : MailFileName(st) + " not created: " + ErrorMessage(error.number());
  ReportFileProblem(s, (caller ? "Mail refused, " : "Capture not opened, ") + why);
  if (caller) {
    TellCaller(s, "Mailbox cannot take mail now");
    return;
  }
  // No capture exists: the next connect report is a caller's, greeted and
  // confined to the station directory, not the operator's own opening.
  st.captureName.clear();
  st.localOpen = 0;
  st.logActive = 0;
}

// Returns the length of the conversation's file; 0 when it cannot be told.
std::int64_t StoredLength(Station& s) {
  try {
    return s.con.files.FileLength(kMailChannel);
  } catch (const BasicError&) {
    return 0;
  }
}

// Returns the call as the connect report gives it: all of the line from the
// call's column, without the line end and the blanks around it, however
// long or strange it is (the hook gets it as data).
std::string ReportedCall(const std::string& line, std::size_t column) {
  if (column > line.size()) return "";
  std::string call = line.substr(column - 1);
  while (!call.empty() && (call.back() == '\n' || call.back() == '\r' || call.back() == ' ')) call.pop_back();
  std::size_t first = call.find_first_not_of(' ');
  return first == std::string::npos ? "" : call.substr(first);
}

// Closes the conversation's file and acknowledges what it received.
void CloseAndAcknowledge(Station& s) {
  SessionState& st = s.session;
  if (InTransfer(st) && !FinishBinaryFile(s)) return;
  std::int64_t length = StoredLength(s);
  s.con.files.Close(kMailChannel);
  st.mailSessionOpen = 0;
  st.idleCount = 0;
  if (InTransfer(st)) {
    FinishBinaryReception(s);
    return;
  }
  TellThenAnnounce(
      s, [&] { SendReceipt(s); }, [&] { MailStored(s, length); });
}

// Records the end of a caller's link, once however it is reported.
void LogDisconnect(Station& s) {
  if (s.session.callerLinked != 1) return;
  s.session.callerLinked = 0;
  s.con.Log("caller " + s.session.callerCall + " disconnected");
}

// Ends the conversation on the end of the link; during a transparent
// upload the upload is stopped too, whatever is open.
void HandleDisconnectLine(Station& s) {
  SessionState& st = s.session;
  LogDisconnect(s);
  if (!UploadingTransparent(st)) {
    EndConversation(s);
  } else {
    ShowNotice(s.screen(), "Disconnected " + st.uploadName + " CLOSED");
    st.transparentUpload = 0;
    CloseAndAcknowledge(s);
  }
  // The receipt went to a caller already gone.
  LinkEnded(s);
}

// Shows a received line, or a "d" for a chunk of a binary file; nothing
// for one that the screen already shows.
void ShowConversationLine(Station& s) {
  if (LineShown(s.session)) return;
  if (InTransfer(s.session))
    s.screen().PrintText("d", PrintEnd::kNone);
  else
    PrintReceivedText(s.screen(), s.session.rxLine);
}

// Moves the announcement on the keyboard line up into the scroll region,
// colours and all, where the port's failure shown below it leaves it in
// sight.
void LiftKeyboardLine(Screen& screen) {
  std::array<Cell, Screen::kCols> row;
  for (int c = 1; c <= Screen::kCols; ++c) row[c - 1] = screen.At(Screen::kKeyboardLine, c);
  ClearKeyboardLineAndScroll(screen);
  // The last column stays blank: a character there would end the line.
  for (int c = 1; c < Screen::kCols; ++c) {
    const Cell& cell = row[c - 1];
    screen.SetColors(cell.fg, cell.bg);
    screen.PutChar(cell.ch >= 32 ? cell.ch : ' ');
  }
  NormalVideo(screen);
  screen.LineEnd();
}

}  // namespace

void HandleStatusLine(Station& s) {
  std::string& line = s.session.rxLine;
  if (BeginsWith(line, "*** DISCONNECTED")) LogDisconnect(s);
  if (BeginsWith(line, "*** CONNECTED")) {
    s.screen().PrintText(line);
    BeginConversation(s);
  } else if (BeginsWith(line, "/O ") && CaptureIsLocal(s.session)) {
    // The capture's name goes where a caller's call would stand.
    long pad = static_cast<long>(CallColumn(s.config)) - 4;
    if (pad >= 1) line.insert(0, static_cast<std::size_t>(pad), 'X');
    BeginConversation(s);
  }
}

void BeginConversation(Station& s) {
  SessionState& st = s.session;
  std::size_t column = CallColumn(s.config);
  st.connectedCall = column <= st.rxLine.size() ? st.rxLine.substr(column - 1, kCallLength) : "";
  // An operator's capture name keeps its drive and directories whole.
  if (CaptureIsLocal(st) && column >= 4 && column <= st.rxLine.size())
    st.connectedCall = ShortCaptureName(st.rxLine.substr(column - 1));
  st.callerCall = ReportedCall(st.rxLine, column);
  // A reception left behind (the loop was left in the middle of one) is
  // over: a new conversation is text until its caller sends "/B".
  if (!UploadingTransparent(st)) {
    st.transferCount = 0;
    st.binaryHeld.clear();
  }
  bool caller = !CaptureIsLocal(st);
  if (caller) {
    st.callerLinked = 1;
    s.con.Log("caller " + st.callerCall + " connected");
    try {
      GreetCaller(s);
    } catch (const PortError&) {
      // What the caller sends next is kept by the port for its next
      // opening, and must find the mail file open then.
      OpenMailFile(s, caller);
      throw;
    }
  }
  OpenMailFile(s, caller);
}

void GreetCaller(Station& s) {
  const StationConfig& c = s.config;
  PauseLong(s);
  s.port.WriteLine(c.crlf);
  for (int i = 1; i <= c.greetingCount; ++i) {
    s.port.WriteLine(c.greetingLines.Get(i));
    s.port.WriteLine(c.crlf);
  }
}

void OpenMailFile(Station& s, bool caller) {
  s.session.mailSessionOpen = 1;
  try {
    CreateMailFile(s);
  } catch (const BasicError& error) {
    RefuseMail(s, error, caller);
  }
}

void HandleConversationLine(Station& s) {
  SessionState& st = s.session;
  // Every line and every chunk shows the caller is still there: the idle
  // limit counts silence, so a long binary transfer is not cut off.
  st.idleCount = 0;
  ShowConversationLine(s);
  // Once a file's data has begun, a "cmd:" in it is the caller's.
  if (BeginsWith(st.rxLine, "cmd:") && PromptExpected(st)) {
    if (InTransfer(st)) DropPromptChunk(s);
    return;
  }
  std::string received = st.rxLine;
  st.rxLine = Capitals(st.rxLine);
  const std::string& line = st.rxLine;
  if (BeginsWith(line, "?WHAT"))
    EndConversation(s);
  else if (BeginsWith(line, "*** DISCONNECTED"))
    HandleDisconnectLine(s);
  else if (BeginsWith(line, "/EX"))
    EndConversation(s);
  else if (BeginsWith(line, "/B") && st.captureName.empty() &&
           (!InTransfer(st) || AnnouncesNextFile(s, line)))
    StartBinaryReception(s);
  else if (InTransfer(st))
    StoreBinaryChunk(s, received);
  else
    StoreInMailFile(s, line);
}

void EndConversation(Station& s) {
  SessionState& st = s.session;
  if (!st.captureName.empty()) {
    ShowNotice(s.screen(), "FILE: " + ShortCaptureName(st.captureName) + ".XXX open");
    return;
  }
  CloseAndAcknowledge(s);
}

void KeepUnfinishedLine(Station& s) {
  SessionState& st = s.session;
  std::string received;
  received.swap(st.rxLine);
  if (!InMailSession(st) || !s.con.files.IsOpen(kMailChannel)) return;
  std::string line = Capitals(received);
  bool ending = BeginsWith(line, "?WHAT") || BeginsWith(line, "*** DISCONNECTED") || BeginsWith(line, "/EX");
  bool binary = InTransfer(st);
  std::string bytes;
  if (binary) {
    // The TNC's prompt is not the caller's, nor the line ends before it.
    bool prompt = BeginsWith(received, "cmd:") && PromptExpected(st);
    if (prompt && st.binaryLength == 0 && OnlyLineEnds(st.binaryHeld)) st.binaryHeld.clear();
    bytes = st.binaryHeld + (ending ? "" : received.substr(prompt ? 4 : 0));
    st.binaryHeld.clear();
    bytes.resize(bytes.size() - EndTextLength(bytes));
  } else {
    bool command =
        ending || BeginsWith(received, "cmd:") || (BeginsWith(line, "/B") && st.captureName.empty());
    if (!command) bytes = line;
    PrintReceivedText(s.screen(), received);
  }
  if (bytes.empty()) return;
  try {
    s.con.files.PrintText(kMailChannel, bytes, PrintEnd::kNone);
    if (binary) st.binaryLength += static_cast<double>(bytes.size());
  } catch (const BasicError& error) {
    ReportFileProblem(s, "Writing " + (binary ? st.binaryName : MailFileName(st)) +
                             " failed: " + ErrorMessage(error.number()));
  }
}

bool StoreInMailFile(Station& s, const std::string& bytes) {
  try {
    s.con.files.PrintText(kMailChannel, bytes, PrintEnd::kNone);
  } catch (const BasicError& error) {
    AbandonConversation(s, error);
    return false;
  }
  return true;
}

void AbandonConversation(Station& s, const BasicError& error) {
  SessionState& st = s.session;
  bool binary = InTransfer(st);
  std::string name = binary ? st.binaryName : MailFileName(st);
  std::int64_t stored = StoredLength(s);
  s.con.files.Close(kMailChannel);
  st.mailSessionOpen = 0;
  st.idleCount = 0;
  std::string kept = stored > 0 ? " with " + std::to_string(stored) + " bytes" : "";
  ReportFileProblem(s,
                    "Writing " + name + " failed: " + ErrorMessage(error.number()) + ", file closed" + kept);
  if (!st.captureName.empty()) {
    st.captureName.clear();
    st.localOpen = 0;
    st.logActive = 0;
    return;
  }
  if (binary) {
    LeaveTransparentMode(s);
    SendConverse(s);
    st.transferCount = 0;
    st.binaryHeld.clear();
  }
  // The bytes before the failure are kept: the sender is told how many.
  std::string why = std::string(" (") + ErrorMessage(error.number()) + ")";
  std::string what = binary ? name : "your mail";
  TellCaller(s, binary || stored > 0
                    ? "Only " + std::to_string(stored) + " bytes of " + what + " were stored" + why
                    : "Your mail was not stored" + why);
}

void ShowNotice(Screen& screen, const std::string& text) {
  NewLineClearKeyboardLine(screen);
  ReverseVideo(screen);
  screen.PrintText(text, PrintEnd::kNone);
  NormalVideo(screen);
  screen.LineEnd();
  screen.PrintText("");
}

void ReportFileProblem(Station& s, std::string text) {
  ShowKeyboardLineMessage(s.screen(), s.con.Reported(text));
  s.screen().LineEnd();
  s.session.messageShown = true;
}

void AwaitLinkEnd(Station& s) { s.session.callerLingers = 1; }

void LinkEnded(Station& s) {
  s.session.callerLingers = 0;
  LogDisconnect(s);
}

void TellThenAnnounce(Station& s, const std::function<void()>& tell, const std::function<void()>& announce) {
  try {
    tell();
  } catch (const PortError&) {
    announce();
    LiftKeyboardLine(s.screen());
    throw;
  }
  announce();
}

void MailStored(Station& s, std::int64_t bytes) {
  NewLineClearKeyboardLine(s.screen());
  s.screen().PrintText("MAIL RECEIVED FROM " + MailFileName(s.session));
  s.con.Log("mail stored: " + MailFileName(s.session) + " (" + std::to_string(bytes) + " bytes) from " +
            s.session.callerCall);
  s.con.mailHook.Notify({HookEvent::kMail, MailFileName(s.session), s.session.callerCall, bytes});
}

}  // namespace dorvale

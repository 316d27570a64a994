#include "mailbox/binary_reception.h"

#include "console/screen_routines.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "mailbox/conversation.h"
#include "mailbox/end_text.h"
#include "mailbox/mail_file.h"
#include "mailbox/station_files.h"

namespace dorvale {
namespace {

constexpr std::size_t kNameStart = 3;
constexpr std::size_t kNameLength = 16;

// Pads a line written from column 0 to its next 14-column print zone.
void PadToNextZone(std::string& line) {
  std::size_t column = 0;
  for (unsigned char c : line) {
    if (c == '\r')
      column = 0;
    else if (c >= 32)
      ++column;
  }
  line.append(Screen::kZoneWidth - column % Screen::kZoneWidth, ' ');
}

// Writes the "/B" line with the date and the time to the file on channel 2
// and closes it; false (the conversation abandoned) when that fails.
bool CloseWithAnnouncement(Station& s) {
  bool binary = InTransfer(s.session);
  if (binary && !FinishBinaryFile(s)) return false;
  FileChannels& files = s.con.files;
  std::int64_t length = 0;
  try {
    files.PrintText(kMailChannel, s.session.rxLine, PrintEnd::kNextZone);
    files.PrintText(kMailChannel, s.con.CurrentDate(), PrintEnd::kNextZone);
    files.PrintText(kMailChannel, s.con.CurrentTime());
    length = files.FileLength(kMailChannel);
  } catch (const BasicError& error) {
    AbandonConversation(s, error);
    return false;
  }
  files.Close(kMailChannel);
  // A file the next one's line ends is as stored as one its end text ends;
  // a text mail is announced by its receipt, which comes later.
  if (binary) BinaryStored(s, length);
  return true;
}

// Throws 58 when a file of that name exists; a missing one is what it
// should be, and any other failure of the test is thrown as it came.
void TestBinaryName(FileChannels& files, const std::string& name) {
  try {
    files.RenameFile(name, name);
  } catch (const BasicError& error) {
    if (error.number() == kFileNotFound) return;
    throw;
  }
  throw BasicError(kFileAlreadyExists, name);
}

// Tells the caller and the operator that the file is ready.
void AnnounceReception(Station& s) {
  const std::string& name = s.session.binaryName;
  s.port.WriteLine(s.config.crlf);
  s.port.WriteLine(name + " Open - ready to receive BINARY FILE" + s.config.crlf);
  ShowNotice(s.screen(), name + " open");
}

// Stores bytes of the binary file, counting them.
bool StoreBinaryBytes(Station& s, const std::string& bytes) {
  if (bytes.empty()) return true;
  if (!StoreInMailFile(s, bytes)) return false;
  s.session.binaryLength += static_cast<double>(bytes.size());
  return true;
}

}  // namespace

void StartBinaryReception(Station& s) {
  SessionState& st = s.session;
  if (!CloseWithAnnouncement(s)) return;
  st.binaryName = BinaryNameFrom(st.rxLine);
  try {
    CheckRadioName(s, st.binaryName);
    TestBinaryName(s.con.files, st.binaryName);
    s.con.files.Open(st.binaryName, kMailChannel, FileMode::kOutput);
  } catch (const BasicError& error) {
    BinaryFileErrorHandler(s, error);
    return;
  }
  AnnounceReception(s);
  st.transferCount = 1;
  st.binaryHeld.clear();
  st.binaryLength = 0;
  st.binaryLineStart = true;
  EnterCommandMode(s);
  s.port.WriteLine(s.config.cmdTransparent);
}

void BinaryFileErrorHandler(Station& s, const BasicError& error) {
  SessionState& st = s.session;
  s.con.Log("binary file name refused: \"" + st.binaryName + "\" from " + st.callerCall + ": " +
            ErrorMessage(error.number()));
  if (error.number() == kFileAlreadyExists) {
    s.port.WriteLine("\r\nFile name exists! Use new name");
    // A "/B" during a reception: that file is finished, and the caller goes
    // on in text, which the TNC must pass in converse mode.
    if (InTransfer(st)) {
      st.transferCount = 0;
      LeaveTransparentMode(s);
      SendConverse(s);
    }
  } else {
    s.port.WriteLine(s.config.crlf);
    s.port.WriteLine(AbortLine(error.number()));
    s.port.WriteLine(s.config.crlf);
    // Only a reception already running has put the TNC into transparent
    // mode. An escape sent to it in converse mode would bring up its
    // prompt, whose line ends would land in the caller's next mail file.
    bool transparent = InTransfer(st);
    st.transferCount = 0;
    s.con.files.Close(kMailChannel);
    if (transparent) {
      LeaveTransparentMode(s);
      // The escape leaves the TNC in command mode; the greeting must reach
      // the caller, not the TNC's command interpreter.
      SendConverse(s);
    }
  }
  GreetCaller(s);
  OpenMailFile(s, true);
}

void StoreBinaryChunk(Station& s, const std::string& chunk) {
  SessionState& st = s.session;
  st.binaryLineStart = !chunk.empty() && chunk.back() == '\n';
  std::string data = st.binaryHeld + chunk;
  st.binaryHeld.clear();
  // Line ends before any data may be the TNC's, ahead of its prompt.
  if (st.binaryLength == 0 && OnlyLineEnds(data)) {
    st.binaryHeld = data;
    return;
  }
  std::size_t keep = HeldBackLength(data);
  if (!StoreBinaryBytes(s, data.substr(0, data.size() - keep))) return;
  st.binaryHeld = data.substr(data.size() - keep);
}

bool PromptExpected(const SessionState& st) {
  if (!InMailSession(st) || !InTransfer(st)) return true;
  if (st.binaryLength == 0 && OnlyLineEnds(st.binaryHeld)) return true;
  // The TNC's report that the link has gone, held back at the end of the
  // data: the TNC is back in command mode, and prompts.
  const std::string& held = st.binaryHeld;
  return !held.empty() && held.back() == '\n' && EndTextLength(held) > 0;
}

bool AnnouncesNextFile(const Station& s, const std::string& chunk) {
  if (!s.session.binaryLineStart || chunk.size() > kLongestNextFileLine || chunk.empty() ||
      chunk.back() != '\n')
    return false;
  try {
    CheckRadioName(s, BinaryNameFrom(chunk));
  } catch (const BasicError&) {
    return false;
  }
  return true;
}

void DropPromptChunk(Station& s) {
  SessionState& st = s.session;
  if (!PromptExpected(st)) return;
  // Line ends before any data are the TNC's, ahead of its prompt; an end
  // text stays held, to be dropped when the reception ends.
  if (st.binaryLength == 0 && OnlyLineEnds(st.binaryHeld)) st.binaryHeld.clear();
  // A caller who sends at once has the first bytes arrive glued to the
  // TNC's prompt of the switch to transparent mode.
  constexpr std::size_t kPrompt = 4;
  if (st.rxLine.size() > kPrompt) StoreBinaryChunk(s, st.rxLine.substr(kPrompt));
}

bool FinishBinaryFile(Station& s) {
  std::string held;
  held.swap(s.session.binaryHeld);
  held.resize(held.size() - EndTextLength(held));
  return StoreBinaryBytes(s, held);
}

void FinishBinaryReception(Station& s) {
  const StationConfig& c = s.config;
  AwaitLinkEnd(s);
  TellThenAnnounce(
      s,
      [&] {
        LeaveTransparentMode(s);
        // The caller's own file name must not reach the TNC as a command line.
        SendConverse(s);
        s.port.WriteLine(c.crlf);
        s.port.WriteLine(s.session.binaryName + " Received" + c.crlf);
        s.port.WriteLine("Please disconnect");
      },
      [&] {
        BinaryStored(s);
        s.session.transferCount = 0;
      });
}

bool ReceptionRunning(const SessionState& st) {
  return InMailSession(st) && InTransfer(st) && !UploadingTransparent(st);
}

void EndRunningReception(Station& s) {
  SessionState& st = s.session;
  if (!ReceptionRunning(st)) return;
  try {
    // What came after the last cut is the file's, or its end marker.
    if (!st.rxLine.empty()) {
      HandleConversationLine(s);
      st.rxLine.clear();
    }
    if (ReceptionRunning(st)) EndConversation(s);
  } catch (const PortError&) {
    // The file was closed whole before the TNC was written to; the escape
    // that did not get through is owed to the port's next opening.
    st.transferCount = 0;
    throw;
  }
}

std::string BinaryNameFrom(const std::string& line) {
  std::string name = line.size() > kNameStart ? line.substr(kNameStart, kNameLength) : "";
  TrimBlanks(name);
  RemoveFinalLineEnd(name);
  // A line ended by a line feed alone keeps it, and the cut keeps the CR
  // of a 15-character name: neither is the caller's.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (!name.empty() && name.back() == '\r') name.pop_back();
  return name;
}

void CheckRadioName(const Station& s, const std::string& name) {
  // A leading "." hides a file, a leading "-" makes it an option to
  // whatever the operator runs on it.
  bool bad = name.empty() || name[0] == '.' || name[0] == '-' || name.find("..") != std::string::npos ||
             name.find_first_of("/\\:") != std::string::npos || IsStationFile(s, name);
  for (unsigned char c : name) bad = bad || c < 32 || c == 127;
  if (bad) throw BasicError(kBadFileName, name);
}

std::string AbortLine(int number) {
  std::string line = "ERROR  #";
  PadToNextZone(line);
  line += FormatNumber(number);
  PadToNextZone(line);
  return line + " BINARY TRANSFER ABORTED";
}

void BinaryStored(Station& s) { BinaryStored(s, static_cast<std::int64_t>(s.session.binaryLength)); }

void BinaryStored(Station& s, std::int64_t length) {
  const SessionState& st = s.session;
  ShowNotice(s.screen(), st.binaryName + " CLOSED");
  s.con.Log("binary file stored: " + st.binaryName + " (" + std::to_string(length) + " bytes) from " +
            st.callerCall);
  s.con.mailHook.Notify({HookEvent::kBinary, st.binaryName, st.callerCall, length});
}

}  // namespace dorvale

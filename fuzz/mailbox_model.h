// What a station waiting for mail must do with what it is given, worked out
// from the rules alone, for the mailbox fuzz target to hold the program to.
//
// The model is told what happens as the operator and the TNC see it (bytes
// arriving, keys, silence, a capture opened, a return to the menu and back)
// and keeps what the program must have done by then: the line being built,
// the session flags, every file of the station directory with its bytes,
// and every write to the TNC, one by one.
//
// The rules it follows: lines are cut after a line feed, at their 128th
// byte, when a key is pressed while bytes wait, and where the loop finds
// "cmd:" at the start of an unfinished line. In Wait For Mail a connect
// report opens a conversation (greeting, mail file named after the call and
// the next free sequence extension); its lines are stored in capitals with
// nothing added until "/EX", "?WHAT" or "*** DISCONNECTED" closes the file
// and sends the receipt; "/B NAME" closes the mail file with the line, the
// date and the time, and receives NAME in transparent mode, byte for byte,
// until a chunk begins with an end marker. Inside a reception a "/B" chunk
// starts the next file only as a whole line of at most 40 bytes with a name
// the rules allow, and "cmd:" is the TNC's prompt only before the data and
// after the TNC's report of the link's end: all else is data, and "cmd:"
// then cuts no line. A binary file ends with exactly
// the bytes sent before its end: an end text that follows the last byte is
// not stored. Names from the radio never leave the station directory, nor
// name the station's own files (the data file, the logs, the alert files);
// a name in use or a refused one is answered and the caller greeted again. A
// capture is stored like a conversation, keeps its file through the end
// markers, and is closed only by the operator. A beacon for the owner
// writes its alert file, once for each prefix.
//
// What arrives while the operator types a line is handed on when the line
// is sent, before it. After a receipt, until the TNC reports the link gone,
// the caller's lines are not acted on, and a silence disconnects it. The
// idle cut ends what runs and sends the receipt first, then the disconnect;
// leaving the loop or closing the file ends a binary reception as its end
// marker would.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvale::fuzz {

// A key as the fuzz input gives it.
enum class ModelKey { kEnter, kBackspace, kAltH, kCtrlA, kTab, kCtrlC, kAltK, kAltQ };

// One write to the TNC, and whether it is a character of the escape from
// transparent mode (which needs its guard times around it).
struct ModelWrite {
  std::string bytes;
  bool escape = false;
};

// A file of the station directory as the model expects it.
struct ModelFile {
  std::string bytes;
  long column = 0;  // for the print zones of the next write
};

class StationModel {
 public:
  // Starts with the files of the station directory that exist before the run.
  explicit StationModel(const std::map<std::string, std::string>& existing);

  // Bytes that arrive together while the loop waits, with no key.
  void Arrive(std::string_view bytes);
  // A key pressed while bytes wait: the unfinished line is handed on.
  void KeyCut();
  // A key the loop takes between lines.
  void Key(ModelKey key);
  // A line typed on the keyboard line and sent with Enter, `held` having
  // arrived while it was typed.
  void TypedLine(const std::string& line, std::string_view held);
  // A silence longer than the idle limit.
  void Silence();
  // A capture opened by the operator under `name`; a download keeps Wait
  // For Mail on, a log does not.
  void OpenCapture(const std::string& name, bool download);
  // The return to the menu with Alt-Q.
  void Leave() {
    EndReception();
    HandOnUnfinished();
  }
  // The serial port fails in Wait For Mail and opens again at the first
  // attempt: nothing received is lost, the line being built goes on with
  // what comes next, and nothing is sent to the TNC unasked.
  void PortFailsAndComesBack() {}
  // A signal ends the program: what the caller sent after its last line end
  // goes into the open file as data (a binary file's held-back bytes with
  // it, less a final end text), a command it begins with is not carried
  // out, and nothing is sent.
  void Stop();
  // Alt-Q, and back into Wait For Mail, or into Terminal Mode, which keeps
  // what is open.
  void Reenter(bool terminal);
  // From now on every write fails with a full disk (nothing is written).
  void DiskFull() { diskFull_ = true; }
  // From now on every file creation fails with a full disk.
  void CreationFails() { creationFails_ = true; }
  // The disk works again.
  void DiskWorks() { diskFull_ = creationFails_ = false; }

  // What the program must show now.
  const std::string& rxLine() const { return rx_; }
  int mailWaitMode() const { return waitMode_; }
  int mailSessionOpen() const { return sessionOpen_; }
  int transferCount() const { return transfer_; }
  int localOpen() const { return localOpen_; }
  int logActive() const { return logActive_; }
  int callerLingers() const { return lingers_ ? 1 : 0; }
  const std::string& captureName() const { return captureName_; }
  const std::vector<ModelWrite>& writes() const { return writes_; }
  // Every file of the station directory with the bytes it must hold now.
  std::map<std::string, std::string> Files() const;
  // The bytes `name` must hold now.
  std::string FileBytes(const std::string& name) const;
  // Files changed since the last call.
  std::set<std::string> TakeChanged();
  // Tells whether `name` may also be missing: an alert file whose record
  // could not be written.
  bool MayBeMissing(const std::string& name) const { return mayBeMissing_.count(name) != 0; }

 private:
  // Hands rxLine to the dispatcher, even empty.
  void HandOn();
  // Hands on an unfinished line before a made-up one takes its place.
  void HandOnUnfinished();
  // Hands on an unfinished line that begins with the TNC's prompt, as the
  // loop does at each pass.
  void CutAtPrompt();
  // Sends a line where the dispatcher would: conversation, monitoring, or
  // plain display (which stores and sends nothing).
  void Dispatch(std::string line);
  // Acts on a line in Wait For Mail with no conversation open.
  void Monitor(const std::string& line);
  // Takes a line of a caller still linked after its receipt.
  void Linger(const std::string& line);
  // The caller has been told to disconnect.
  void AwaitLinkEnd() { lingers_ = true; }
  // Disconnects a caller who stays linked after its receipt.
  void CutLingeringCaller();
  // Ends a binary reception that is still running, as its end marker would.
  void EndReception();
  // Records the alert of prefix k for a beacon line.
  void Alert(const std::string& line, int k);
  // Opens a conversation (or a capture) for a connect report or "/O " line.
  void Begin(const std::string& line);
  // Creates the next free mail file for `call`, or refuses.
  void OpenMailFile(const std::string& call, bool caller);
  // Acts on a line of an open conversation or capture.
  void Converse(const std::string& line);
  // Ends a conversation on its end marker (a capture stays open).
  void End();
  // Closes the file and sends the receipt.
  void CloseAndAcknowledge();
  // Closes the file with the "/B" line and starts receiving its file.
  void StartBinary(const std::string& line);
  // Answers a "/B" name refused with `error` and greets the caller again.
  void RefuseBinaryName(int error);
  // Takes a chunk of the binary file, holding back what may be its end.
  void StoreBinary(const std::string& chunk);
  // Tells whether a "cmd:" at the start of a line is the TNC's prompt.
  bool PromptExpected() const;
  // Tells whether a chunk of a running reception, in capitals, starts the next file.
  bool NextFile(const std::string& chunk) const;
  // Drops the line ends the TNC put before its prompt; the caller's bytes
  // glued to the prompt are data.
  void DropPrompt(const std::string& line);
  // Writes what was held back, less a final end text; false on a failure.
  bool FinishBinaryData();
  // Takes the TNC out of transparent mode and tells the caller.
  void FinishReception();
  // Ends a conversation whose file could not be written.
  void Abandon();
  // Tells the caller, in one line, why nothing more is stored.
  void TellCaller(const std::string& text);
  // Ends whatever file is open and puts the flags to rest.
  void CloseCapture();

  // Records a write to the TNC, with or without the serial line end.
  void Write(std::string bytes, bool escape = false) { writes_.push_back({std::move(bytes), escape}); }
  void WriteLine(const std::string& text) { Write(text + "\r"); }
  // Sends the greeting lines.
  void Greet();
  // Sends the three command characters that leave transparent mode.
  void Escape();
  // Creates (or empties) a file; false when creation fails.
  bool Create(const std::string& name);
  // Writes to the conversation's file; false (and the conversation
  // abandoned) when the disk is full.
  bool Store(const std::string& text);
  // Adds bytes to a file, keeping its print-zone column.
  void Print(const std::string& name, const std::string& text);
  // Returns `line`, the date and the time in print zones, as written to `name`.
  std::string Stamp(const std::string& name, const std::string& line) const;
  // Returns how many bytes at the end of the binary data are held back.
  std::size_t HeldBack() const;
  bool Exists(const std::string& name) const { return files_.count(name) != 0; }

  std::string rx_;
  int waitMode_ = 1, sessionOpen_ = 0, transfer_ = 0, localOpen_ = 0, logActive_ = 0;
  std::string captureName_;
  std::string call_;      // the base name of the current mail file
  std::string current_;   // the file of the conversation, as it stands in the directory
  std::string mailName_;  // the file of the conversation, as the receipt names it
  std::string binaryName_;
  std::string binaryData_;         // every data byte of the binary file so far
  std::size_t binaryWritten_ = 0;  // how many of them are in the file
  bool lineStart_ = true;          // the next chunk begins a line of the file
  bool diskFull_ = false, creationFails_ = false;
  bool lingers_ = false;  // a caller told to disconnect is still linked
  std::set<std::string> mayBeMissing_;
  int seq_ = 100;
  std::vector<std::string> prefixes_{"Varnholt BBS ", "Mail"};
  std::map<std::string, ModelFile> files_;
  std::set<std::string> changed_;
  std::vector<ModelWrite> writes_;
};

// Returns the file's base name the station makes of a call (or, not from
// the radio, of a capture name).
std::string ModelBaseName(std::string call, bool fromRadio);
// Returns the name of a "/B" line in capitals.
std::string ModelBinaryName(const std::string& line);
// Tells whether the station refuses a "/B" name from the radio, its beacon
// prefixes being `prefixes` (as the alerts have left them).
bool ModelRefusesName(const std::string& name, const std::vector<std::string>& prefixes);

// What the fixed clock of the test station gives.
inline constexpr const char* kModelDate = "12-20-2026";
inline constexpr const char* kModelTime = "09:05:07";

}  // namespace dorvale::fuzz

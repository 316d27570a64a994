// The flags, counters and buffers shared by the communications loop, the
// dispatcher, the mailbox and the file utilities, grouped by the part that
// sets them (others may read them). Flags hold 0 or 1, and are tested
// through the helpers below the struct.
#pragma once

#include <cstdint>
#include <string>

namespace dorvale {

struct SessionState {
  // The communications loop's own.
  float mailWaitMode = 0;  // 1 in Wait For Mail, the unattended mailbox
  double idleCount = 0;    // quiet passes, towards the blank screen and the idle limit
  // A message of the program's own (a failure, a file it closed unasked)
  // is on the screen: the main menu keeps it in sight until a key.
  bool messageShown = false;

  // The main menu and the TNC's start.
  float menuChoice = 0;
  std::int16_t initTries = 0;  // attempts to bring the TNC to its prompt

  // The keyboard and the line editor.
  std::string keyText;          // the line being typed, or the answer to a prompt
  std::string keyPending;       // keys read ahead, taken before the keyboard's
  std::string keyChar;          // the key being handled
  std::int16_t editColumn = 0;  // where the next typed key goes on the keyboard line, less one
  std::string editorRxChar;     // the last byte received while a line is edited
  std::string editorRxText;     // received text not yet shown while a line is edited
  // What arrived while the operator typed a line: shown at once, and handed
  // to the dispatcher when the edit ends, as if it had arrived then.
  std::string editorHeld;

  // The receive path, for the dispatcher.
  std::string rxLine;  // the line being dispatched
  // 1 while a line that the screen already shows is dispatched: it is not
  // shown again.
  float rxShown = 0;

  // The mailbox conversation.
  float mailSessionOpen = 0;  // 1 while a conversation or a capture holds channel 2
  std::string connectedCall;  // the call the mail file is named after
  // The caller's call as the TNC reported it, for the operator's hook.
  std::string callerCall;
  // 1 from a caller's connect report until the end of its link is logged.
  std::int16_t callerLinked = 0;
  // 1 from the receipt ("Please disconnect") until the TNC reports the
  // caller's link gone, or the idle limit cuts it: the caller's lines are
  // shown and not acted on.
  float callerLingers = 0;
  float fileSeq = 0;    // the number of the next mail file's extension
  std::string fileExt;  // the extension of the mail file open

  // Binary reception (and, for transferCount, the upload).
  // 1 while the TNC is in transparent mode for a binary file either way.
  float transferCount = 0;
  std::string binaryName;
  // Bytes of the binary file being received that are held back: they may
  // be the sender's end text, or the TNC's answer to the switch into
  // transparent mode, and are stored once more data shows they are not.
  std::string binaryHeld;
  // Bytes stored in that binary file so far.
  double binaryLength = 0;
  // True while the next chunk of that file begins a line of it: a "/B"
  // line there may announce the next file.
  bool binaryLineStart = true;

  // The captures (download and log) the operator opens.
  std::string captureName;
  float localOpen = 0;  // 1 while channel 2 holds the operator's capture, not a caller's file
  float logActive = 0;  // 1 while that capture is the log

  // The upload.
  std::int16_t transparentUpload = 0;  // 1 while a binary upload runs in transparent mode
  std::string uploadName;
  // 1 while the TNC may still be in transparent mode (its escape was cut
  // short by a port failure), or still held by the stop character after a
  // stopped upload: set right at the next opening of the port.
  float escapeOwed = 0;
  float startCharOwed = 0;

  // The alerts keep theirs in the settings: a prefix that has fired is
  // renamed there to its alert file's name.
};

// The station is in Wait For Mail.
inline bool WaitingForMail(const SessionState& st) { return st.mailWaitMode == 1; }
// A conversation or a capture holds channel 2.
inline bool InMailSession(const SessionState& st) { return st.mailSessionOpen == 1; }
// The TNC is in transparent mode for a binary file, received or sent.
inline bool InTransfer(const SessionState& st) { return st.transferCount == 1; }
// Channel 2 holds the operator's own capture, not a caller's file.
inline bool CaptureIsLocal(const SessionState& st) { return st.localOpen == 1; }
// An upload is sending a binary file in transparent mode.
inline bool UploadingTransparent(const SessionState& st) { return st.transparentUpload == 1; }
// The line being dispatched is on the screen already.
inline bool LineShown(const SessionState& st) { return st.rxShown == 1; }
// A caller that has had its receipt is still linked.
inline bool CallerLingering(const SessionState& st) { return st.callerLingers == 1; }

}  // namespace dorvale

// The flags, counters and buffers shared by the communications loop, the
// dispatcher, the mailbox and the file utilities. Flags hold 0 or 1.
#pragma once

#include <cstdint>
#include <string>

namespace dorvale {

struct SessionState {
  float mailWaitMode = 0;
  double idleCount = 0;
  std::string keyText;
  std::string keyPending;
  std::string keyChar;
  std::int16_t editColumn = 0;
  float menuChoice = 0;
  std::int16_t initTries = 0;
  std::string rxLine;
  std::string editorRxChar;
  std::string editorRxText;
  // What arrived while the operator typed a line: shown at once, and handed
  // to the dispatcher when the edit ends, as if it had arrived then.
  std::string editorHeld;
  // 1 while a line that the screen already shows is dispatched: it is not
  // shown again.
  float rxShown = 0;
  float mailSessionOpen = 0;
  float transferCount = 0;
  std::string connectedCall;
  // The caller's call as the TNC reported it, for the operator's hook.
  std::string callerCall;
  // 1 from a caller's connect report until the end of its link is logged.
  std::int16_t callerLinked = 0;
  float fileSeq = 0;
  std::string fileExt;
  std::string captureName;
  float localOpen = 0;
  float logActive = 0;
  std::int16_t transparentUpload = 0;
  std::string uploadName;
  std::string binaryName;
  // Bytes of the binary file being received that are held back: they may
  // be the sender's end text, or the TNC's answer to the switch into
  // transparent mode, and are stored once more data shows they are not.
  std::string binaryHeld;
  // Bytes stored in that binary file so far.
  double binaryLength = 0;
  // 1 from the receipt ("Please disconnect") until the TNC reports the
  // caller's link gone, or the idle limit cuts it: the caller's lines are
  // shown and not acted on.
  float callerLingers = 0;
  // 1 while the TNC may still be in transparent mode (its escape was cut
  // short by a port failure), or still held by the stop character after a
  // stopped upload: set right at the next opening of the port.
  float escapeOwed = 0;
  float startCharOwed = 0;
  // True while the next chunk of that file begins a line of it: a "/B"
  // line there may announce the next file.
  bool binaryLineStart = true;
  // A message of the program's own (a failure, a file it closed unasked)
  // is on the screen: the main menu keeps it in sight until a key.
  bool messageShown = false;
};

}  // namespace dorvale

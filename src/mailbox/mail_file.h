// Mail and capture files. Every conversation or capture is stored in a
// file of its own on channel 2, named after the caller's call (or the
// operator's capture name) and a sequence extension that runs through the
// whole run. Names already in use are skipped; a name that comes from the
// radio is made into a plain file name of the station directory.
#pragma once

#include <string>
#include <string_view>

#include "console/file_channels.h"
#include "state/station.h"

namespace dorvale {

inline constexpr int kMailChannel = 2;
// Names tried before a mail file is given up: every extension once.
inline constexpr int kMailNameTries = 1000;

// Turns the letters a to z into capitals; every other byte stays.
std::string Capitals(std::string_view text);
// Removes blanks at both ends.
void TrimBlanks(std::string& text);
// Removes a final CR LF.
void RemoveFinalLineEnd(std::string& text);
// Tells whether `text` begins with `head`.
inline bool BeginsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// Returns where the last part of an operator's name begins: after a drive
// ("C:") and the last "\\" or "/".
std::size_t LastNamePartStart(std::string_view name);
// Returns an operator's capture name as the capture takes it: its drive and
// directories as typed, and the first 10 characters of its last part.
std::string ShortCaptureName(std::string_view name);

// Returns the last three digits of a sequence number ("100", "000").
std::string SequenceExtension(double seq);
// Turns a call (or a capture name) into a file's base name: capitals,
// blanks and a final CR LF trimmed, odd characters made "_", at most 8
// characters (10 after a drive). A call from the radio loses ":" and "\"
// too, so that it can name nothing but a plain file here; an operator's
// name keeps its drive and directories as typed, and only its last part
// is made a base name (a bare drive or directory gets "NONAME").
std::string MailBaseName(std::string call, bool fromRadio);
// Returns connectedCall.fileExt, the name of the current mail file.
std::string MailFileName(const SessionState& st);
// Tells whether a file of that name exists: renaming it to itself fails
// with error 58. A failing test (a bad name, a missing directory) says no.
bool NameInUse(FileChannels& files, const std::string& name);

// Names the next free mail file from connectedCall and creates it on
// channel 2; idleCount is 0 afterwards. Throws the error of a creation that
// failed, or 58 when kMailNameTries names in a row are in use.
void CreateMailFile(Station& s);

}  // namespace dorvale

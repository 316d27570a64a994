// Binary file reception. A caller's "/B NAME" line closes the mail file
// (the line, with the date and time, is its last), creates NAME and puts the
// TNC into transparent mode. Every chunk the receive path hands on is then
// stored byte for byte, until a chunk begins with an end marker or the idle
// limit passes; then the TNC is taken back out of transparent mode and the
// caller told. Inside a reception nothing else is taken for more than data
// but a "/B" line that announces the next file: a whole line of at most 40
// bytes whose name passes the name rules; and "cmd:" only as the TNC's
// prompt before the data begins. A name from the radio names a plain file
// in the station directory, never one of the station's own, and one in use
// is never replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "state/station.h"

namespace dorvale {

// The longest "/B" line, line end included, that starts the next file
// during a reception.
inline constexpr std::size_t kLongestNextFileLine = 40;

// Starts a reception for the "/B" line in rxLine, already in capitals.
void StartBinaryReception(Station& s);
// Answers a name that could not be used, then greets the caller again.
void BinaryFileErrorHandler(Station& s, const BasicError& error);
// Stores a received chunk, holding back what may be the sender's end.
void StoreBinaryChunk(Station& s, const std::string& chunk);
// Tells whether a "cmd:" at the start of a line is the TNC's prompt: always
// but in a running reception, where the TNC prompts only at the switch
// into transparent mode, before the data begins, and after its report that
// the link has gone (held back at the end of the data).
bool PromptExpected(const SessionState& st);
// Tells whether a chunk of a running reception, in capitals, announces the
// next file: a "/B" line that begins where a line of the file begins, of at
// most kLongestNextFileLine bytes ending in a line feed, naming a file the
// name rules allow.
bool AnnouncesNextFile(const Station& s, const std::string& chunk);
// Drops a "cmd:" chunk that is the TNC's prompt, and the line end the TNC
// put before it when no data has come yet; the bytes after the prompt are
// the caller's, and are stored.
void DropPromptChunk(Station& s);
// Writes what was held back, less a final end text; false (and the
// conversation abandoned) when that write fails.
bool FinishBinaryFile(Station& s);
// Takes the TNC out of transparent mode and tells the caller and the
// operator that the file has arrived.
void FinishBinaryReception(Station& s);

// Tells whether a caller's binary file is being received.
bool ReceptionRunning(const SessionState& st);
// Ends a running reception as an end marker ends it, for the operator
// leaving it (Alt-Q, Alt-K, a capture, an upload) or a failed port: what
// waits unfinished in rxLine handed on, the bytes held back stored (less a
// final end text), the file closed, then the escape, converse mode and the
// caller told. Nothing when no reception runs. A port that fails on the way
// is thrown on, the file already closed.
void EndRunningReception(Station& s);

// Returns the file name of a "/B" line: characters 4 to 19, trimmed, less
// the line end (CR LF, LF, or the CR the cut leaves of a 15-character name).
std::string BinaryNameFrom(const std::string& line);
// Refuses (error 64) a name from the radio that is empty, begins with "."
// or "-", holds a drive, a directory, ".." or a control character, or
// names one of the station's own files.
void CheckRadioName(const Station& s, const std::string& name);
// Returns the "ERROR  #" line for the caller, in print zones.
std::string AbortLine(int number);

// Shows that a binary file has been stored and the caller told, and tells
// the operator's hook and the log: of the bytes received, or of `length`,
// what the file holds with a line the station added.
void BinaryStored(Station& s);
void BinaryStored(Station& s, std::int64_t length);

}  // namespace dorvale

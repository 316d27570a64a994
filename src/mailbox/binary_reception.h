// Binary file reception. A caller's "/B NAME" line closes the mail file
// (the line, with the date and time, is its last), creates NAME and puts the
// TNC into transparent mode. Every chunk the receive path hands on is then
// stored byte for byte, until a chunk begins with an end marker or the idle
// limit passes; then the TNC is taken back out of transparent mode and the
// caller told. A name from the radio names a plain file in the station
// directory, and one in use is never replaced.
#pragma once

#include <string>

#include "console/errors.h"
#include "state/station.h"

namespace dorvale {

// Starts a reception for the "/B" line in rxLine, already in capitals.
void StartBinaryReception(Station& s);
// Answers a name that could not be used, then greets the caller again.
void BinaryFileErrorHandler(Station& s, const BasicError& error);
// Stores a received chunk, holding back what may be the sender's end.
void StoreBinaryChunk(Station& s, const std::string& chunk);
// Drops a "cmd:" chunk, and the line end the TNC put before its prompt
// when no data has come yet; then the bytes after the prompt are the
// caller's first, and are stored.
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

// Returns the file name of a "/B" line: characters 4 to 19, trimmed.
std::string BinaryNameFrom(const std::string& line);
// Refuses (error 64) a name from the radio that is empty or that holds a
// drive, a directory, ".." or a control character.
void CheckRadioName(const std::string& name);
// Returns the "ERROR  #" line for the caller, in print zones.
std::string AbortLine(int number);

// Shows that a binary file has been stored and the caller told, and tells
// the operator's hook.
void BinaryStored(Station& s);

}  // namespace dorvale

// Steering the TNC. The program never reads the TNC's answers: it writes a
// command and waits a fixed busy pause instead. Every routine here but
// InitializeTnc writes to the serial port, which must already be open.
#pragma once

#include <string>

#include "base/errors.h"
#include "state/station.h"

namespace dorvale {

// Writes the command character with a line end: the TNC enters command mode.
void EnterCommandMode(Station& s);
// Writes the disconnect command, then pauses.
void SendDisconnect(Station& s);
// Writes the converse command, then pauses.
void SendConverse(Station& s);
// Escapes from transparent mode: quiet, three command characters, quiet.
// An escape that a port failure cuts short is owed to the port's next
// opening.
void LeaveTransparentMode(Station& s);
// Ends whatever file channel 2 holds, with the session flags put to rest;
// the file utilities provide it (CloseCaptureFile).
using CaptureCloser = void (*)(Station&);

// Main-menu choice 1: sends the initialisation list and the restart, then
// closes every channel, an open capture through `endCapture`.
void InitializeTnc(Station& s, CaptureCloser endCapture = nullptr);

// Opens the serial port with the port settings in force; a TNC that a
// failed port left in transparent mode, or stopped, is first brought back
// (see escapeOwed).
void OpenSerialPort(Station& s);
// Returns what the operator is told of a serial port that failed.
std::string PortFailureText(const BasicError& error);
// Tells the operator the serial port failed, and waits for a key.
void ReportPortFailure(Station& s, const BasicError& error);

}  // namespace dorvale

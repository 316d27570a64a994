// The mailbox conversation. A caller whom the TNC reports connected is
// greeted; every line it sends is stored in capitals in its mail file until
// "/EX", "?WHAT", the end of the link or the idle limit, and then it gets a
// receipt. "/B NAME" instead starts a binary reception. The operator's log
// and download captures open through the same path with a made-up "/O "
// line and no greeting, and stay open through those endings.
//
// A mail file that cannot be created or written ends the conversation, not
// the station: the operator sees why, the caller is told in one line and
// gets no receipt, and the station goes on waiting for the next caller.
#pragma once

#include <cstdint>

#include <functional>
#include <string>

#include "base/errors.h"
#include "state/station.h"

namespace dorvale {

// Acts on a status line, or the capture's "/O " line, seen while waiting
// for mail.
void HandleStatusLine(Station& s);
// Takes the call from rxLine, greets the caller (unless the operator opens
// a capture) and opens the mail file; mailSessionOpen stays 0 when the file
// could not be created.
void BeginConversation(Station& s);
// Acts on a line that arrives while a conversation or capture is open.
void HandleConversationLine(Station& s);
// Ends the conversation on "/EX", "?WHAT" or the end of the link: the file
// closed and the receipt sent (a capture only shows a notice).
void EndConversation(Station& s);
// Keeps what the caller sent after its last line end when the station
// stops at once (the serial port failed, a signal ends the program), before
// the files are closed: the bytes go into the open file as the conversation
// would store them, and a binary file gets its held-back bytes as well,
// less a final end text. A command the bytes begin with is not carried out.
// Writes nothing to the TNC and never waits; rxLine is empty afterwards.
void KeepUnfinishedLine(Station& s);

// Sends the greeting lines, after the long pause.
void GreetCaller(Station& s);
// Creates the conversation's mail file; a caller is told when it cannot be.
void OpenMailFile(Station& s, bool caller);
// Writes bytes to the conversation's file; on a failure ends the
// conversation and returns false.
bool StoreInMailFile(Station& s, const std::string& bytes);
// Ends a conversation whose file could not be written.
void AbandonConversation(Station& s, const BasicError& error);
// Shows a notice in reverse video on a fresh line, then an empty line.
void ShowNotice(Screen& screen, const std::string& text);
// Tells the operator about a file the mailbox could not create or write.
void ReportFileProblem(Station& s, std::string text);

// The caller has been told to disconnect: until the TNC reports the link
// gone, its lines are only shown, and the loop cuts it off at the idle
// limit.
void AwaitLinkEnd(Station& s);
// The TNC has reported the caller's link gone: it is logged, and the
// caller's lines are no longer set apart.
void LinkEnded(Station& s);

// Tells the caller that its mail or file is on disk, then announces it to
// the operator: a port that fails while the caller is told keeps nothing
// stored from being announced (in sight above what the loop shows of the
// failure), and goes on to the loop.
void TellThenAnnounce(Station& s, const std::function<void()>& tell, const std::function<void()>& announce);
// Shows that a mail of `bytes` bytes has been stored and its receipt sent,
// and tells the operator's hook.
void MailStored(Station& s, std::int64_t bytes);

}  // namespace dorvale

#include "session/dispatcher.h"

#include <cstdint>
#include <optional>

#include "base/basic_number.h"
#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/screen_routines.h"
#include "mailbox/conversation.h"
#include "mailbox/mail_file.h"
#include "mailbox/station_files.h"

namespace dorvale {
namespace {

constexpr int kAlertChannel = 2;

// Closes the alert file; one left empty (its first write failed) is
// removed, so that no file claims an alert it does not record.
void CloseAlertFile(FileChannels& files, const std::string& name) {
  bool empty = false;
  try {
    empty = files.FileLength(kAlertChannel) == 0;
  } catch (const BasicError&) {
  }
  files.Close(kAlertChannel);
  if (!empty) return;
  try {
    files.RemoveFile(name);
  } catch (const BasicError&) {
    // It stays; the operator has been told that the alert was not written.
  }
}

// Writes the alert record: the line, the date and the time in print zones;
// returns the length of the file written.
std::int64_t WriteAlertFile(Station& s, const std::string& name) {
  FileChannels& files = s.con.files;
  files.Open(name, kAlertChannel, FileMode::kOutput);
  ScopeGuard close([&] { CloseAlertFile(files, name); });
  files.PrintText(kAlertChannel, s.session.rxLine, PrintEnd::kNextZone);
  files.PrintText(kAlertChannel, s.con.CurrentDate(), PrintEnd::kNextZone);
  files.PrintText(kAlertChannel, s.con.CurrentTime());
  return files.FileLength(kAlertChannel);
}

}  // namespace

void Dispatcher::DispatchReceivedLine(Station& s) {
  // Emptied even when the port fails in the middle of acting on the line:
  // the line has been handled, and what arrives next must not be glued to it.
  ScopeGuard handled([&] { s.session.rxLine.clear(); });
  if (InMailSession(s.session))
    HandleConversationLine(s);
  else if (CallerLingering(s.session) && !CaptureIsLocal(s.session))
    LingeringCallerLine(s);
  else if (WaitingForMail(s.session))
    MonitorLine(s);
  else
    ShowPlainLine(s);
}

void ShowPlainLine(Station& s) {
  std::string& line = s.session.rxLine;
  if (line == "\r\r\n") line = "\n";
  if (!LineShown(s.session)) PrintReceivedText(s.screen(), line);
  s.session.idleCount = 0;
}

void LingeringCallerLine(Station& s) {
  SessionState& st = s.session;
  if (BeginsWith(st.rxLine, "*** DISCONNECTED")) LinkEnded(s);
  if (!WaitingForMail(st)) {
    ShowPlainLine(s);
    return;
  }
  // The idle limit counts from the receipt, whatever the caller sends.
  if (!LineShown(st)) PrintReceivedText(s.screen(), st.rxLine);
}

void MonitorLine(Station& s) {
  const std::string& line = s.session.rxLine;
  std::string head = line.substr(0, 3);
  // "/O " is the capture's own made-up line; from the radio the status
  // handling opens nothing for it, and it is never a beacon.
  if (head == s.config.statusPrefix || head == "/O ") {
    HandleStatusLine(s);
    return;
  }
  if (int k = AlertScan(s)) RaiseMailAlert(s, k);
}

int AlertScan(const Station& s) {
  const StationConfig& c = s.config;
  const std::string& line = s.session.rxLine;
  int count = static_cast<int>(RoundHalfEven(c.alertCount));
  int k = 1;
  for (; k <= count; ++k)
    if (line.compare(0, c.alertPrefixes.Get(k).size(), c.alertPrefixes.Get(k)) == 0) break;
  if (k > count) return 0;
  // The owner's call must lie wholly inside the line; case counts.
  std::size_t length = static_cast<std::size_t>(c.ownerCallLength);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.substr(i, 1) != c.ownerCallFirst) continue;
    if (i + length <= line.size() && line.compare(i, length, c.ownerCall) == 0) return k;
  }
  return 0;
}

void RaiseMailAlert(Station& s, int k) {
  Screen& screen = s.screen();
  screen.PrintText("");
  screen.PrintText("!!!!! Mail is waiting on " + s.config.alertPrefixes.Get(k));
  screen.PrintText(s.session.rxLine);
  s.con.Log("alert: Mail is waiting on " + s.config.alertPrefixes.Get(k) + ": " + s.session.rxLine);
  RecordMailAlert(s, k);
}

void RecordMailAlert(Station& s, int k) {
  std::string* prefix = s.config.alertPrefixes.Find(k);
  if (prefix == nullptr) return;
  std::string beaconPrefix = *prefix;
  *prefix = AlertFileName(*prefix);
  std::optional<std::int64_t> length;
  try {
    length = WriteAlertFile(s, *prefix);
  } catch (const BasicError& error) {
    // The alert has been shown; a file that cannot be written must not
    // cost the station its watch.
    ReportFileProblem(
        s, "Alert file " + prefix->substr(0, 20) + " not written: " + ErrorMessage(error.number()));
  }
  if (length) AlertRecorded(s, *prefix, beaconPrefix, *length);
  *prefix += " has mail";
  s.screen().PrintText("");
}

void AlertRecorded(Station& s, const std::string& file, const std::string& prefix, std::int64_t bytes) {
  s.con.mailHook.Notify({HookEvent::kAlert, file, prefix, bytes});
}

}  // namespace dorvale

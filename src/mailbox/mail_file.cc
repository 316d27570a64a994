#include "mailbox/mail_file.h"

#include <cmath>

#include "base/errors.h"

namespace dorvale {
namespace {

constexpr const char* kNoCall = "NOHAMCALL";

// Tells whether a base name carries a drive: "A:" and the rest.
bool HasDrive(const std::string& name) { return name.size() >= 2 && name[1] == ':'; }

// The steps that make a base name from the call as it was taken.
std::string FormBaseName(std::string call, bool fromRadio) {
  if (call.empty()) call = kNoCall;
  if (call.size() == 2 && call[1] == ':') call += "NONAME";
  call = Capitals(call);
  TrimBlanks(call);
  RemoveFinalLineEnd(call);
  for (char& c : call) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < '0' || u > 'z') c = '_';
    // A drive or a directory taken from the radio could lead elsewhere.
    if (fromRadio && (c == ':' || c == '\\')) c = '_';
  }
  call.resize(std::min<std::size_t>(call.size(), HasDrive(call) ? 10 : 8));
  return call;
}

// Tells whether a byte is an ASCII letter, whatever the locale.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Makes an operator's name into a file name: the drive and directories
// stay as typed, the last part becomes a base name.
std::string FormOperatorName(std::string name) {
  TrimBlanks(name);
  RemoveFinalLineEnd(name);
  std::size_t start = LastNamePartStart(name);
  if (start == 0) return FormBaseName(std::move(name), false);
  std::string last = name.substr(start);
  if (last.empty()) last = "NONAME";
  return name.substr(0, start) + FormBaseName(std::move(last), false);
}

}  // namespace

std::size_t LastNamePartStart(std::string_view name) {
  std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  bool drive = name.size() >= 2 && name[1] == ':' && IsLetter(name[0]);
  return drive ? 2 : 0;
}

std::string ShortCaptureName(std::string_view name) {
  std::size_t start = LastNamePartStart(name);
  return std::string(name.substr(0, start)) + std::string(name.substr(start, 10));
}

void TrimBlanks(std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

void RemoveFinalLineEnd(std::string& text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
}

std::string Capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string SequenceExtension(double seq) {
  long digits = static_cast<long>(std::fmod(std::fabs(std::trunc(seq)), 1000.0));
  std::string ext = std::to_string(digits);
  return std::string(3 - ext.size(), '0') + ext;
}

std::string MailBaseName(std::string call, bool fromRadio) {
  std::string name = fromRadio ? FormBaseName(std::move(call), true) : FormOperatorName(std::move(call));
  // A call of blanks or a bare line end would leave a hidden ".nnn" file.
  if (name.empty()) name = FormBaseName(kNoCall, fromRadio);
  return name;
}

std::string MailFileName(const SessionState& st) { return st.connectedCall + "." + st.fileExt; }

bool NameInUse(FileChannels& files, const std::string& name) {
  try {
    files.RenameFile(name, name);
  } catch (const BasicError& error) {
    return error.number() == kFileAlreadyExists;
  }
  return true;
}

void CreateMailFile(Station& s) {
  SessionState& st = s.session;
  bool fromRadio = !CaptureIsLocal(st);
  for (int tries = 1;; ++tries) {
    st.fileExt = SequenceExtension(st.fileSeq);
    st.fileSeq += 1;
    st.connectedCall = MailBaseName(st.connectedCall, fromRadio);
    if (!NameInUse(s.con.files, MailFileName(st))) break;
    if (tries >= kMailNameTries) throw BasicError(kFileAlreadyExists, MailFileName(st));
  }
  s.con.files.Open(MailFileName(st), kMailChannel, FileMode::kOutput);
  st.idleCount = 0;
}

}  // namespace dorvale

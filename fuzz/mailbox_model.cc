#include "mailbox_model.h"

#include <algorithm>

namespace dorvale::fuzz {
namespace {

// A line without LF is handed on once it exceeds this, so at its 128th byte.
constexpr std::size_t kLineBound = 127;
// In "*** CONNECTED to AB1CD" the call starts at index 17: 13 characters, then " to ".
constexpr std::size_t kCallIndex = 17;  // column 18
constexpr std::size_t kCallLength = 10;
constexpr long kZone = 14;
// Length of the longest entry in kEndTexts: 16 + 1 + 16 + 2 bytes. A longer entry there needs a
// larger value here, or LongestTail will not find it whole.
constexpr std::size_t kLongestEnd = 35;
const std::string kCrlf = "\r\n";
const char* const kGreetingLines[] = {"Ready to receive mail!",
                                      "For ASCII END text with /EX as the last line",
                                      "For binary file send  /B FILENAME.EXT  now!"};
// How a binary file's end may look after its last byte: the sender's end
// text, with its CR, as a line, and with the TNC's own report after it.
const char* const kEndTexts[] = {
    "*** DISCONNECTED",
    "*** DISCONNECTED\r",
    "*** DISCONNECTED\r\n",
    "*** DISCONNECTED\r\r\n",
    "*** DISCONNECTED*** DISCONNECTED\r\n",
    "*** DISCONNECTED\r*** DISCONNECTED\r\n",
};

// Returns `text` with the letters a to z in capitals.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Tells whether `text` begins with `head`.
bool Begins(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// Tells whether `text` holds nothing but CR and LF.
bool OnlyLineEnds(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// Removes blanks at both ends.
void Trim(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
}

// Removes a final CR LF.
void DropFinalCrlf(std::string& text) {
  if (text.size() >= 2 && text.substr(text.size() - 2) == kCrlf) text.resize(text.size() - 2);
}

// Tells whether `tail` is how some end text begins (or one whole).
bool StartsAnEnd(std::string_view tail) {
  // The end text must begin with the tail, not the reverse: "*** dis" passes, "*** DISK" does not.
  std::string upper = Upper(tail);
  for (const char* end : kEndTexts)
    if (Begins(end, upper)) return true;
  return false;
}

// Tells whether `tail` is a whole end text.
bool IsAnEnd(std::string_view tail) {
  std::string upper = Upper(tail);
  for (const char* end : kEndTexts)
    if (upper == end) return true;
  return false;
}

// Returns the length of the longest tail of `data`, at most kLongestEnd bytes, that `fits`.
template <typename Fits>
std::size_t LongestTail(std::string_view data, Fits fits) {
  // Longest first, so a doubled "*** DISCONNECTED" is taken whole and not just its second half.
  for (std::size_t n = std::min(kLongestEnd, data.size()); n > 0; --n)
    if (fits(data.substr(data.size() - n))) return n;
  return 0;
}

// Returns the print-zone column after `text` is written from `column`.
long ColumnAfter(long column, std::string_view text) {
  for (char c : text) {
    // CR returns to column 0, while LF and other control bytes leave the column alone. The
    // unsigned cast makes bytes from 128 up count as printed.
    if (c == '\r')
      column = 0;
    else if (static_cast<unsigned char>(c) >= 32)
      ++column;
  }
  return column;
}

// Returns where a mail or capture file's name puts it: its name in the
// station directory, or "" when it cannot be created there (another drive, a
// directory the station does not have).
std::string InStation(const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C') return "";
    rest = rest.substr(2);
  }
  if (rest.find_first_of("\\/") != std::string::npos) return "";
  return rest;
}

}  // namespace

// Turns a call or capture name into the part before the dot: at most 8 characters, or 10 with a
// drive such as "C:". From the radio, "ab1cd-2" plus CR LF gives "AB1CD_2", and an empty call
// gives "NOHAMCAL".
std::string ModelBaseName(std::string call, bool fromRadio) {
  if (call.empty()) call = "NOHAMCALL";
  if (call.size() == 2 && call[1] == ':') call += "NONAME";
  call = Upper(call);
  // Blanks are trimmed before the CR LF goes, so a blank just ahead of the CR LF stays and becomes
  // an underscore below.
  Trim(call);
  DropFinalCrlf(call);
  for (char& c : call) {
    auto u = static_cast<unsigned char>(c);
    // Colon and backslash lie inside the range '0' to 'z', so they need their own test. Only a
    // local name may keep them, which lets a capture name a drive.
    if (u < '0' || u > 'z' || (fromRadio && (c == ':' || c == '\\'))) c = '_';
  }
  call.resize(std::min<std::size_t>(call.size(), call.size() >= 2 && call[1] == ':' ? 10 : 8));
  // A name of blanks alone is empty by now. The fallback is never empty, so this recurses once at
  // most.
  return call.empty() ? ModelBaseName("NOHAMCALL", fromRadio) : call;
}

std::string ModelBinaryName(const std::string& line) {
  std::string name = line.size() > 3 ? line.substr(3, 16) : "";
  Trim(name);
  DropFinalCrlf(name);
  // A line ended by LF alone, and the CR the cut leaves of a 15-character name.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (!name.empty() && name.back() == '\r') name.pop_back();
  return name;
}

bool ModelRefusesName(const std::string& name, const std::vector<std::string>& prefixes) {
  if (name.empty() || name[0] == '.' || name[0] == '-' || name.find("..") != std::string::npos) return true;
  if (name.find_first_of("/\\:") != std::string::npos) return true;
  std::vector<std::string> own = {"DORV6.DAT", "DORVALE.LOG", "DORVALE.LOG.1", "DORVALE-HOOK.LOG",
                                  "DORVALE-HOOK.LOG.1"};
  for (const std::string& prefix : prefixes) {
    std::string marked = prefix;
    for (char& c : marked)
      if (static_cast<unsigned char>(c) < '0' || static_cast<unsigned char>(c) > 'z') c = '_';
    own.push_back(marked);
    const std::string mark = " has mail";
    if (prefix.size() >= mark.size() && prefix.compare(prefix.size() - mark.size(), mark.size(), mark) == 0)
      own.push_back(prefix.substr(0, prefix.size() - mark.size()));
  }
  for (const std::string& file : own)
    if (Upper(file) == Upper(name)) return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
  });
}

StationModel::StationModel(const std::map<std::string, std::string>& existing) {
  for (const auto& [name, bytes] : existing) files_[name].bytes = bytes;
}

void StationModel::Arrive(std::string_view bytes) {
  for (char c : bytes) {
    rx_ += c;
    if (c == '\n' || rx_.size() > kLineBound) HandOn();
  }
  CutAtPrompt();
}

void StationModel::CutAtPrompt() {
  if (Begins(rx_, "cmd:") && PromptExpected()) HandOn();
}

void StationModel::KeyCut() { HandOn(); }

void StationModel::HandOn() {
  std::string line;
  // rx_ is emptied before Dispatch runs, so the line cannot be handled twice.
  line.swap(rx_);
  Dispatch(line);
}

void StationModel::HandOnUnfinished() {
  if (!rx_.empty()) HandOn();
}

void StationModel::EndReception() {
  if (sessionOpen_ != 1 || transfer_ != 1) return;
  HandOnUnfinished();
  if (sessionOpen_ == 1 && transfer_ == 1) End();
}

void StationModel::Key(ModelKey key) {
  switch (key) {
    case ModelKey::kEnter:
      HandOnUnfinished();
      Write("\r");
      Dispatch("\r" + kCrlf);
      break;
    case ModelKey::kCtrlA:
    case ModelKey::kTab: {
      std::string code(1, key == ModelKey::kCtrlA ? '\x01' : '\t');
      HandOnUnfinished();
      WriteLine(code);
      Dispatch(code + kCrlf);
      break;
    }
    case ModelKey::kCtrlC: Write("\x03"); break;
    case ModelKey::kAltK:
      EndReception();
      CloseCapture();
      break;
    case ModelKey::kBackspace:
    case ModelKey::kAltH:
    case ModelKey::kAltQ: break;
  }
  // The loop looks again at its next pass, in the state the key has left.
  CutAtPrompt();
}

void StationModel::TypedLine(const std::string& line, std::string_view held) {
  Arrive(held);
  if (line == "^C") return Key(ModelKey::kCtrlC);
  HandOnUnfinished();
  WriteLine(line);
  Dispatch(line + kCrlf);
}

void StationModel::Silence() {
  if (sessionOpen_ != 1) return CutLingeringCaller();
  HandOnUnfinished();
  Dispatch("*** DISCONNECTED");
  WriteLine("\x03");
  WriteLine("D");
  // After the disconnect the mailbox is open again.
  lingers_ = false;
}

void StationModel::CutLingeringCaller() {
  if (!lingers_ || waitMode_ != 1) return;
  HandOnUnfinished();
  if (!lingers_) return;
  WriteLine("\x03");
  WriteLine("D");
  lingers_ = false;
}

void StationModel::OpenCapture(const std::string& name, bool download) {
  EndReception();
  CloseCapture();
  rx_.clear();
  waitMode_ = 1;
  localOpen_ = 1;
  logActive_ = download ? 0 : 1;
  captureName_ = name;
  Dispatch("/O " + name);
  if (!download) {
    localOpen_ = 0;
    waitMode_ = 0;
  }
}

void StationModel::Stop() {
  std::string line;
  line.swap(rx_);
  if (sessionOpen_ != 1) return;
  std::string up = Upper(line);
  bool ending = Begins(up, "?WHAT") || Begins(up, "*** DISCONNECTED") || Begins(up, "/EX");
  std::string kept;
  if (transfer_ == 1) {
    if (Begins(line, "cmd:") && PromptExpected()) {
      if (OnlyLineEnds(binaryData_)) binaryData_.clear();
      line = line.substr(4);
    }
    if (!ending) binaryData_ += line;
    kept = binaryData_.substr(binaryWritten_);
    kept.resize(kept.size() - LongestTail(kept, IsAnEnd));
    Print(current_, binaryData_.substr(0, binaryWritten_));
    binaryData_.clear();
    binaryWritten_ = 0;
  } else if (!ending && !Begins(line, "cmd:") && !(Begins(up, "/B") && captureName_.empty())) {
    kept = up;
  }
  // A full disk takes none of it; the file keeps what it had.
  if (!kept.empty() && !diskFull_) Print(current_, kept);
  // Then every file is closed.
  sessionOpen_ = transfer_ = 0;
}

void StationModel::Reenter(bool terminal) {
  Leave();
  if (terminal) {
    waitMode_ = 0;
  } else {
    CloseCapture();
    // Set after CloseCapture, which clears waitMode_.
    waitMode_ = 1;
  }
  rx_.clear();
}

std::map<std::string, std::string> StationModel::Files() const {
  std::map<std::string, std::string> all;
  for (const auto& entry : files_) all[entry.first] = FileBytes(entry.first);
  return all;
}

std::string StationModel::FileBytes(const std::string& name) const {
  if (transfer_ == 1 && sessionOpen_ == 1 && name == current_) return binaryData_.substr(0, binaryWritten_);
  return files_.at(name).bytes;
}

std::set<std::string> StationModel::TakeChanged() {
  std::set<std::string> changed;
  changed.swap(changed_);
  // StoreBinary moves binaryWritten_ on without calling Print, so a running reception is reported
  // as changed each time.
  if (transfer_ == 1 && sessionOpen_ == 1) changed.insert(current_);
  return changed;
}

void StationModel::Dispatch(std::string line) {
  if (sessionOpen_ == 1)
    Converse(line);
  else if (lingers_ && localOpen_ != 1)
    Linger(line);
  else if (waitMode_ == 1)
    Monitor(line);
}

void StationModel::Linger(const std::string& line) {
  // Only the TNC's report of the end of the link is acted on.
  if (Begins(line, "*** DISCONNECTED")) lingers_ = false;
}

void StationModel::Monitor(const std::string& line) {
  std::string head = line.substr(0, 3);
  // A "/O " line from the radio opens nothing and is never a beacon.
  if (head == "***" || head == "/O ") {
    if (Begins(line, "*** CONNECTED"))
      Begin(line);
    else if (head == "/O " && localOpen_ == 1)
      Begin(std::string(kCallIndex - 3, 'X') + line);
    return;
  }
  for (int k = 0; k < static_cast<int>(prefixes_.size()); ++k) {
    if (!Begins(line, prefixes_[k])) continue;
    if (line.find("N0CALL") != std::string::npos) Alert(line, k);
    return;
  }
}

void StationModel::Alert(const std::string& line, int k) {
  std::string name = prefixes_[k];
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < '0' || u > 'z') c = '_';
  }
  // The prefix is replaced even if the file cannot be created, so later lines with the old prefix
  // do not alert again. "AB1CD-2" becomes "AB1CD_2 has mail".
  prefixes_[k] = name + " has mail";
  if (!Create(name)) return;
  // A record that cannot be written may leave its file empty, or none.
  if (diskFull_)
    mayBeMissing_.insert(name);
  else
    Print(name, Stamp(name, line));
}

void StationModel::Begin(const std::string& line) {
  std::string call = line.size() > kCallIndex ? line.substr(kCallIndex, kCallLength) : "";
  transfer_ = 0;
  binaryData_.clear();
  bool caller = localOpen_ != 1;
  if (caller) Greet();
  OpenMailFile(call, caller);
}

void StationModel::OpenMailFile(const std::string& call, bool caller) {
  call_ = ModelBaseName(call, localOpen_ != 1);
  std::string name, file;
  do {
    // Number 7 gives "007" and 1000 starts again at "000". seq_ advances for each name tried,
    // including those already taken.
    std::string ext = std::to_string(seq_ % 1000);
    ext.insert(0, 3 - ext.size(), '0');
    ++seq_;
    name = call_ + "." + ext;
    file = InStation(name);
  } while (!file.empty() && Exists(file));
  sessionOpen_ = 0;
  if (file.empty() || !Create(file)) {
    // Nothing can be stored: the caller is told, a capture is not open.
    if (caller) {
      TellCaller("Mailbox cannot take mail now");
    } else {
      captureName_.clear();
      localOpen_ = 0;
      logActive_ = 0;
    }
    return;
  }
  sessionOpen_ = 1;
  current_ = file;
  mailName_ = name;
}

void StationModel::Converse(const std::string& line) {
  if (Begins(line, "cmd:") && PromptExpected()) {
    if (transfer_ == 1) DropPrompt(line);
    return;
  }
  std::string up = Upper(line);
  if (Begins(up, "*** DISCONNECTED")) {
    End();
    // The receipt went to a caller already gone.
    lingers_ = false;
  } else if (Begins(up, "?WHAT") || Begins(up, "/EX")) {
    End();
  } else if (Begins(up, "/B") && captureName_.empty() && (transfer_ != 1 || NextFile(up))) {
    StartBinary(up);
  } else if (transfer_ == 1) {
    StoreBinary(line);
  } else {
    Store(up);
  }
}

void StationModel::End() {
  if (captureName_.empty()) CloseAndAcknowledge();
}

void StationModel::CloseAndAcknowledge() {
  if (transfer_ == 1 && !FinishBinaryData()) return;
  sessionOpen_ = 0;
  if (transfer_ == 1) return FinishReception();
  Write("\r\n\r");
  Write("MAIL RECEIVED AT PK232");
  Write(" FROM ");
  WriteLine(mailName_);
  Write("\r\n\r");
  WriteLine("Please disconnect");
  AwaitLinkEnd();
}

void StationModel::StartBinary(const std::string& line) {
  if (transfer_ == 1 && !FinishBinaryData()) return;
  if (!Store(Stamp(current_, line))) return;
  std::string name = ModelBinaryName(line);
  if (ModelRefusesName(name, prefixes_)) return RefuseBinaryName(64);
  if (Exists(name)) return RefuseBinaryName(58);
  if (!Create(name)) return RefuseBinaryName(61);
  current_ = name;
  binaryName_ = name;
  Write("\r\n\r");
  WriteLine(name + " Open - ready to receive BINARY FILE" + kCrlf);
  transfer_ = 1;
  binaryData_.clear();
  binaryWritten_ = 0;
  lineStart_ = true;
  WriteLine("\x03");
  WriteLine("T");
}

void StationModel::RefuseBinaryName(int error) {
  if (error == 58) {
    WriteLine("\r\nFile name exists! Use new name");
  } else {
    Write("\r\n\r");
    WriteLine("ERROR  #" + std::string(6, ' ') + " " + std::to_string(error) + " " + std::string(10, ' ') +
              " BINARY TRANSFER ABORTED");
    Write("\r\n\r");
  }
  // Whatever the reason, the caller goes on in a text conversation with the
  // TNC in converse mode; only a reception already running had left it.
  if (transfer_ == 1) {
    Escape();
    WriteLine("CONV");
  }
  transfer_ = 0;
  Greet();
  OpenMailFile(call_, true);
}

void StationModel::StoreBinary(const std::string& chunk) {
  lineStart_ = !chunk.empty() && chunk.back() == '\n';
  binaryData_ += chunk;
  std::size_t ready = binaryData_.size() - HeldBack();
  if (ready <= binaryWritten_) return;
  if (diskFull_) return Abandon();
  binaryWritten_ = ready;
}

bool StationModel::PromptExpected() const {
  if (sessionOpen_ != 1 || transfer_ != 1 || OnlyLineEnds(binaryData_)) return true;
  // After the TNC's report of the link's end, held back at the data's end.
  std::string held = binaryData_.substr(binaryWritten_);
  return !held.empty() && held.back() == '\n' && LongestTail(held, IsAnEnd) > 0;
}

bool StationModel::NextFile(const std::string& chunk) const {
  return lineStart_ && !chunk.empty() && chunk.size() <= 40 && chunk.back() == '\n' &&
         !ModelRefusesName(ModelBinaryName(chunk), prefixes_);
}

void StationModel::DropPrompt(const std::string& line) {
  // Line ends before the data are the TNC's; a held end text stays held.
  if (OnlyLineEnds(binaryData_)) binaryData_.clear();
  // The caller's bytes may come glued to the prompt.
  if (line.size() > 4) StoreBinary(line.substr(4));
}

bool StationModel::FinishBinaryData() {
  std::string held = binaryData_.substr(binaryWritten_);
  // Only a complete end text is cut off. A held "*** DIS" turns out to be data and is stored.
  held.resize(held.size() - LongestTail(held, IsAnEnd));
  std::string written = binaryData_.substr(0, binaryWritten_);
  // Cleared before Store, because Store may call Abandon, which would otherwise print the same
  // bytes again.
  binaryData_.clear();
  binaryWritten_ = 0;
  // These bytes were counted as written earlier, so they skip the disk check that the held ones go
  // through in Store.
  Print(current_, written);
  return Store(held);
}

void StationModel::FinishReception() {
  Escape();
  WriteLine("CONV");
  Write("\r\n\r");
  WriteLine(binaryName_ + " Received" + kCrlf);
  WriteLine("Please disconnect");
  AwaitLinkEnd();
  transfer_ = 0;
}

void StationModel::Abandon() {
  bool binary = transfer_ == 1;
  if (binary) {
    Print(current_, binaryData_.substr(0, binaryWritten_));
    binaryData_.clear();
    binaryWritten_ = 0;
  }
  sessionOpen_ = 0;
  if (!captureName_.empty()) {
    captureName_.clear();
    localOpen_ = 0;
    logActive_ = 0;
    return;
  }
  if (binary) {
    Escape();
    WriteLine("CONV");
    transfer_ = 0;
    TellCaller("Only " + std::to_string(files_.at(current_).bytes.size()) + " bytes of " + binaryName_ +
               " were stored (Disk full)");
    return;
  }
  std::size_t kept = files_.at(current_).bytes.size();
  TellCaller(kept > 0 ? "Only " + std::to_string(kept) + " bytes of your mail were stored (Disk full)"
                      : "Your mail was not stored (Disk full)");
}

void StationModel::TellCaller(const std::string& text) {
  Write("\r\n\r");
  WriteLine(text + ". Please disconnect");
  AwaitLinkEnd();
}

void StationModel::CloseCapture() {
  // The operator ends a reception unfinished: the file keeps what was
  // written, and what was held back as a possible end goes with the rest.
  if (sessionOpen_ == 1 && transfer_ == 1) {
    Print(current_, binaryData_.substr(0, binaryWritten_));
    binaryData_.clear();
    binaryWritten_ = 0;
  }
  captureName_.clear();
  // This also closes a caller's session, without an acknowledgement. Since waitMode_ is cleared
  // too, nothing is monitored until a caller of this method sets it again.
  localOpen_ = logActive_ = waitMode_ = sessionOpen_ = transfer_ = 0;
}

void StationModel::Greet() {
  Write("\r\n\r");
  for (const char* line : kGreetingLines) {
    WriteLine(line);
    Write("\r\n\r");
  }
}

void StationModel::Escape() {
  for (int i = 0; i < 3; ++i) Write("\x03", true);
}

bool StationModel::Create(const std::string& name) {
  if (creationFails_) return false;
  // An existing file of this name is replaced by an empty one.
  files_[name] = ModelFile{};
  mayBeMissing_.erase(name);
  changed_.insert(name);
  return true;
}

bool StationModel::Store(const std::string& text) {
  // Empty text succeeds even on a full disk, so a reception with nothing held back can still
  // finish.
  if (text.empty()) return true;
  if (diskFull_) {
    Abandon();
    return false;
  }
  Print(current_, text);
  return true;
}

void StationModel::Print(const std::string& name, const std::string& text) {
  ModelFile& file = files_.at(name);
  file.bytes += text;
  file.column = ColumnAfter(file.column, text);
  changed_.insert(name);
}

std::string StationModel::Stamp(const std::string& name, const std::string& line) const {
  long column = files_.at(name).column;
  std::string record;
  for (const std::string& item : {line, std::string(kModelDate)}) {
    record += item;
    column = ColumnAfter(column, item);
    // An item ending at column 24 gets 14 - 10 = 4 blanks; one ending exactly on a zone border
    // gets a full 14. A line with CR LF ends at column 0, so 14 blanks follow it.
    long blanks = kZone - column % kZone;
    record.append(static_cast<std::size_t>(blanks), ' ');
    column += blanks;
  }
  return record + kModelTime + kCrlf;
}

std::size_t StationModel::HeldBack() const {
  // Line ends before any data may be the TNC's, ahead of its prompt.
  if (OnlyLineEnds(binaryData_)) return binaryData_.size();
  return LongestTail(binaryData_, StartsAnEnd);
}

}  // namespace dorvale::fuzz

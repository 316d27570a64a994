#include "support/soak_callers.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "mailbox/mail_file.h"
#include "support/mailbox_run.h"

namespace dorvale::testing {
namespace {

// Which kind caller i is: mostly text, some binary files, the rest spread
// thinly. Those that wait out the idle limit (silent callers) are few, to
// keep the run short.
SoakKind KindOf(int i) {
  switch (i % 40) {
    case 0:
    case 20: return SoakKind::kSilent;
    case 3:
    case 23: return SoakKind::kDrop;
    case 13:
    case 33: return SoakKind::kDropMidLine;
    case 5:
    case 11:
    case 25:
    case 31: return SoakKind::kBinaryLine;
    case 9: return SoakKind::kBinaryGlued;
    case 29: return SoakKind::kBinaryDrop;
    case 15: return SoakKind::kNameTaken;
    case 35: return SoakKind::kNameRefused;
  }
  return SoakKind::kText;
}

// Tells whether a caller of kind `k` sends a binary file.
bool IsBinary(SoakKind k) {
  return k == SoakKind::kBinaryLine || k == SoakKind::kBinaryGlued || k == SoakKind::kBinaryDrop;
}

// Returns the call of caller i, some with an SSID.
std::string CallOf(int i) {
  std::string call = "K" + std::to_string(i) + "XY";
  return i % 4 == 1 ? call + "-" + std::to_string(i % 10) : call;
}

// The owner's beacons: the first of the "Varnholt BBS " prefix raises an
// alert half way, the rest raise nothing.
const std::string kHalfWayBeacon = "Varnholt BBS N0CALL: 2 messages for you";
const std::string kLastBeacon = "Mail for N0CALL";
// The length of an alert record's date and time in their print zones.
constexpr std::size_t kStampBytes = 14 + 10 + 4 + 8 + 2;

// Writes one caller after another, keeping the sequence numbers and names
// the station will give their mail files.
class Writer {
 public:
  // Plays caller i.
  SoakCaller Make(int i) {
    random_.seed(1000 + static_cast<unsigned>(i));
    c_ = SoakCaller{};
    c_.kind = KindOf(i);
    std::string call = CallOf(i);
    base_ = MailBaseName(call + "\r\n", true);
    OpenMail();
    c_.firstFile = mail().name;
    c_.script = "connect " + call + "\nwait-for now! 30\n";
    switch (c_.kind) {
      case SoakKind::kText: Text(i); break;
      case SoakKind::kSilent: Silent(); break;
      case SoakKind::kDrop:
      case SoakKind::kDropMidLine: Drop(); break;
      case SoakKind::kNameTaken:
      case SoakKind::kNameRefused: Refused(i); break;
      default: Binary(i);
    }
    return std::move(c_);
  }

 private:
  // The mail file the caller's lines go to now.
  SoakCaller::File& mail() { return c_.files.at(mailIndex_); }

  // Opens the caller's next mail file under the name the station takes.
  void OpenMail() {
    std::string name;
    do name = base_ + "." + SequenceExtension(seq_++);
    while (!used_.insert(name).second);
    mailIndex_ = c_.files.size();
    c_.files.push_back({name, "", false, false});
  }

  // Returns a few words of mixed case that start nothing special.
  std::string TextLine() {
    static const char* kWords[] = {"Hello", "from", "the",     "BEACH",  "qrv", "on",     "145.010",
                                   "73",    "de",   "antenna", "(test)", "ok?", "/slash", "* star"};
    std::string line = "Line";
    int n = 1 + static_cast<int>(random_() % 8);
    for (int w = 0; w < n; ++w) line += std::string(" ") + kWords[random_() % std::size(kWords)];
    return line;
  }

  // Sends `count` lines, each stored in capitals.
  void Lines(int count) {
    for (int l = 0; l < count; ++l) {
      std::string text = TextLine();
      c_.script += "send " + text + "\n";
      mail().bytes += Capitals(text) + "\r\n";
    }
  }

  // Returns a random whole number from `low` to `high`.
  int Between(int low, int high) { return low + static_cast<int>(random_() % (high - low + 1)); }

  // Lines, then "/EX" (or "/exit", which counts too).
  void Text(int i) {
    Lines(Between(1, 6));
    c_.script += std::string("send ") + (i % 3 ? "/EX" : "/exit now") +
                 "\nwait-for Please disconnect 30\ndisconnect\n";
  }

  // The idle limit cuts the caller off: the receipt reaches it, then the
  // TNC ends the link.
  void Silent() {
    Lines(Between(0, 2));
    c_.script += "wait-for Please disconnect 30\nwait-command D 30\n";
  }

  // The link goes down in the middle of the message; half a line gets the
  // line end the TNC puts before its report.
  void Drop() {
    Lines(Between(1, 6));
    if (c_.kind == SoakKind::kDropMidLine) {
      std::string half = "half a line, cut " + TextLine();
      c_.script += "send-raw " + half + "\n";
      mail().bytes += Capitals(half) + "\r\n";
    }
    c_.script += "disconnect\nwait-command PLEASE 30\n";
  }

  // Announces a file, closing the mail file with a stamped "/B" line.
  void Announce(const std::string& name) {
    c_.script += "send /b " + name + "\n";
    mail().bytes += "/B " + Capitals(name) + "\r\n";
    mail().stamped = true;
  }

  // A binary file of up to 64 kB, ended by an end line, an end text glued
  // to its last byte, or the end of the link.
  void Binary(int i) {
    Lines(Between(0, 2));
    std::string name = "bin" + std::to_string(i) + ".dat";
    Announce(name);
    std::size_t size = 1 + random_() % (64 * 1024);
    bool lineEnd = c_.kind == SoakKind::kBinaryLine;
    c_.files.push_back(
        {Capitals(name), MarkerFreeBytes(size, static_cast<unsigned>(i), lineEnd), false, false});
    used_.insert(Capitals(name));
    c_.script += "wait-command T 30\n" + SendPieces(Capitals(name), 1, 0);
    if (c_.kind == SoakKind::kBinaryLine) c_.script += "send *** DISCONNECTED\n";
    if (c_.kind == SoakKind::kBinaryGlued) c_.script += "send-raw *** DISCONNECTED\\r\n";
    if (c_.kind != SoakKind::kBinaryLine) c_.script += "disconnect\n";
    c_.script += "wait-for Please disconnect 30\n";
    if (c_.kind == SoakKind::kBinaryLine) c_.script += "disconnect\n";
    // The TNC's report follows the file's last bytes with no line end
    // between, so the station cannot tell the link has gone: its idle
    // limit ends the file, then it disconnects a link it takes to stand.
    // The next caller comes after that.
    if (c_.kind != SoakKind::kBinaryLine) c_.script += "wait-command D 30\n";
  }

  // A name in use, or one that would lead out of the station directory:
  // refused, the caller greeted again, and the rest goes to a new mail file.
  void Refused(int i) {
    Lines(Between(0, 3));
    std::string n = std::to_string(i);
    if (c_.kind == SoakKind::kNameTaken) {
      Announce("taken" + n + ".bin");
      c_.files.push_back({"TAKEN" + n + ".BIN", "kept by the station " + n + "\r\n", false, true});
    } else {
      static const char* kOutside[] = {"../up", "a:x", "sub/x"};
      Announce(kOutside[(i / 40) % 3] + n + ".bin");
    }
    c_.script += "wait-for now! 30\n";
    OpenMail();
    Lines(Between(1, 4));
    c_.script += "send /EX\nwait-for Please disconnect 30\ndisconnect\n";
  }

  std::mt19937 random_;
  double seq_ = 100;
  std::set<std::string> used_;
  std::string base_;
  SoakCaller c_;
  std::size_t mailIndex_ = 0;
};

// Returns the beacons heard after caller i of `callers`.
std::string BeaconsAfter(int i, int callers) {
  std::string script;
  if (i % 7 == 6) script += "beacon W1AW-5>BEACON: QRV on 145.010 for N0CALL\n";
  if (i % 50 == 17) script += "beacon Mail for K9ZZZ from W1AW\n";
  if (i == callers / 2) script += "beacon " + kHalfWayBeacon + "\n";
  if (i > callers / 2 && i % 50 == 42) script += "beacon Varnholt BBS N0CALL: still waiting\n";
  return script;
}

// Tells whether the date and time after a line ended by CR LF stand in
// their print zones.
bool Stamped(const std::string& tail) {
  if (tail.size() != kStampBytes) return false;
  return tail.substr(0, 14) == std::string(14, ' ') && tail[16] == '-' && tail[19] == '-' &&
         tail.substr(24, 4) == "    " && tail[30] == ':' && tail[33] == ':' && tail.substr(36) == "\r\n";
}

// Tells how `got` differs from `want`; empty when it does not.
std::string Difference(const SoakCaller::File& want, const std::string& got) {
  if (got == "<missing>") return "missing";
  if (!want.stamped) {
    if (got == want.bytes) return "";
    std::size_t at =
        std::mismatch(got.begin(), got.end(), want.bytes.begin(), want.bytes.end()).first - got.begin();
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.bytes.size()) +
           "; they differ from byte " + std::to_string(at);
  }
  if (got.compare(0, want.bytes.size(), want.bytes) != 0) return "differs before its \"/B\" line ends";
  return Stamped(got.substr(std::min(got.size(), want.bytes.size()))) ? "" : "no date and time after \"/B\"";
}

}  // namespace

SoakPlan::SoakPlan(int callers) {
  Writer writer;
  script_ = "wait-command RESTART 60\npause 1\n";
  for (int i = 0; i < callers; ++i) {
    callers_.push_back(writer.Make(i));
    script_ += callers_.back().script + BeaconsAfter(i, callers);
  }
  script_ += "beacon " + kLastBeacon + "\n";
}

void SoakPlan::Prepare(const TempDir& dir) const {
  for (const SoakCaller& c : callers_) {
    if (IsBinary(c.kind)) PutPieces(dir, c.files.back().name, c.files.back().bytes, 1);
    for (const SoakCaller::File& f : c.files)
      if (f.given) dir.Put(f.name, f.bytes);
  }
}

bool SoakPlan::WaitForCaller(const StationRun& run, int i, double seconds) const {
  return WaitFileSize(run, Caller(i).firstFile, 0, seconds);
}

bool SoakPlan::WaitForLastAlert(const StationRun& run, double seconds) const {
  return WaitFileSize(run, kLastAlert, kLastBeacon.size() + 2 + kStampBytes, seconds);
}

std::vector<std::string> SoakPlan::Check(const TempDir& dir) const {
  std::vector<std::string> problems;
  std::set<std::string> expected = {"DORV6.DAT", "screen.txt", "transcript.log", "test.script", "sim.err",
                                    "tnc.tty",   "sim",        "dorvale.log"};
  for (int i = 0; i < Callers(); ++i) {
    for (const SoakCaller::File& f : Caller(i).files) {
      expected.insert(f.name);
      std::string why = Difference(f, dir.Get(f.name));
      if (!why.empty()) problems.push_back("caller " + std::to_string(i) + ", " + f.name + ": " + why);
    }
  }
  for (const std::string& beacon : {kHalfWayBeacon, kLastBeacon}) {
    std::string name = beacon[0] == 'V' ? "Varnholt_BBS_" : kLastAlert;
    expected.insert(name);
    std::string why = Difference({name, beacon + "\r\n", true, false}, dir.Get(name));
    if (!why.empty()) problems.push_back("alert file " + name + ": " + why);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename();
    if (!expected.count(name) && name.rfind("screen.txt.", 0) != 0)
      problems.push_back("a file nobody sent: " + name);
  }
  return problems;
}

}  // namespace dorvale::testing

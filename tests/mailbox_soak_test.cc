// Soak: 200 scripted callers, one after another, in one run of the built
// dorvale against pk232sim. Text and binary, some silent, some dropping the
// link in the middle, beacons in between; every file must hold exactly
// what its caller sent, and the station must still be waiting at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "mailbox/mail_file.h"
#include "support/mailbox_run.h"

namespace dorvale::testing {
namespace {

constexpr int kCallers = 200;
// An idle limit of 60 units (300 passes): a silent caller is cut off after
// 150 quiet passes, 1.5 s.
constexpr int kIdle = 60;

enum class Kind { kText, kSilent, kDrop, kBinaryLine, kBinaryGlued, kBinaryDrop };

// Which kind of caller number i is: mostly text, a tenth binary files that
// end with an end line, the rest spread thinly. Those that wait out the
// idle limit (silent callers, binary files whose end is glued to them) are
// few, to keep the run short.
Kind KindOf(int i) {
  switch (i % 40) {
    case 0: case 20: return Kind::kSilent;
    case 3: case 13: case 23: case 33: return Kind::kDrop;
    case 5: case 11: case 25: case 31: return Kind::kBinaryLine;
    case 9: return Kind::kBinaryGlued;
    case 29: return Kind::kBinaryDrop;
  }
  return Kind::kText;
}

bool IsBinary(Kind k) { return k == Kind::kBinaryLine || k == Kind::kBinaryGlued || k == Kind::kBinaryDrop; }

// One caller: the script lines that play it, and what it should leave.
struct Caller {
  std::string script;
  std::string mailName, mail;       // the mail file; for a binary caller its start
  std::string binaryName, binary;   // the binary file, if any
};

// Returns a few words of mixed case that start nothing special.
std::string TextLine(std::mt19937& random) {
  static const char* kWords[] = {"Hello", "from", "the", "BEACH", "qrv", "on", "145.010", "73",
                                 "de", "antenna", "(test)", "ok?", "/slash", "* star"};
  std::string line = "Line";
  int n = 1 + random() % 8;
  for (int w = 0; w < n; ++w) line += std::string(" ") + kWords[random() % std::size(kWords)];
  return line;
}

// Returns the call of caller i, some with an SSID.
std::string CallOf(int i) {
  std::string call = "K" + std::to_string(i) + "XY";
  return i % 4 == 1 ? call + "-" + std::to_string(i % 10) : call;
}

// Plays caller i.
Caller MakeCaller(int i) {
  std::mt19937 random(1000 + i);
  Kind kind = KindOf(i);
  Caller c;
  std::string call = CallOf(i);
  c.mailName = MailBaseName(call + "\r\n", true) + "." + std::to_string(100 + i);
  c.script = "connect " + call + "\nwait-for now! 30\n";
  int lines = kind == Kind::kSilent ? 0 : IsBinary(kind) ? random() % 3 : 1 + random() % 6;
  for (int l = 0; l < lines; ++l) {
    std::string text = TextLine(random);
    c.script += "send " + text + "\n";
    c.mail += Capitals(text) + "\r\n";
  }
  switch (kind) {
    case Kind::kText:
      c.script += std::string("send ") + (i % 3 ? "/EX" : "/exit now") + "\nwait-for Please disconnect 30\n";
      break;
    case Kind::kSilent:
    case Kind::kDrop:
      // The link goes down, by the caller or by the idle limit; the
      // receipt then reaches the TNC in command mode.
      if (kind == Kind::kDrop) c.script += "disconnect\n";
      c.script += "wait-command PLEASE 30\n";
      return c;
    default: {
      std::string name = "bin" + std::to_string(i) + ".dat";
      c.binaryName = Capitals(name);
      c.binary = MarkerFreeBytes(1 + random() % 3000, i, kind == Kind::kBinaryLine);
      c.mail += "/B " + c.binaryName + "\r\n";
      c.script += "send /b " + name + "\nwait-command T 30\npause 0.5\n" + SendPieces(c.binaryName, 1, 0);
      if (kind == Kind::kBinaryLine) c.script += "send *** DISCONNECTED\n";
      if (kind == Kind::kBinaryGlued) c.script += "send-raw *** DISCONNECTED\\r\n";
      if (kind != Kind::kBinaryLine) c.script += "disconnect\n";
      c.script += "wait-for Please disconnect 30\n";
    }
  }
  if (kind == Kind::kText || kind == Kind::kBinaryLine) c.script += "disconnect\n";
  return c;
}

// Tells whether the date and time after a "/B" line stand in their zones.
bool Stamped(const std::string& tail) {
  if (tail.size() != 14 + 10 + 4 + 8 + 2) return false;
  return tail.substr(0, 14) == std::string(14, ' ') && tail[16] == '-' && tail[19] == '-' &&
         tail.substr(24, 4) == "    " && tail[30] == ':' && tail[33] == ':' && tail.substr(36) == "\r\n";
}

TEST(MailboxSoakTest, TwoHundredCallersLeaveTheirFilesExactly) {
  std::vector<Caller> callers;
  std::string script = "wait-command RESTART 60\npause 1\n";
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(MakeCaller(i));
    script += callers.back().script;
    if (i % 7 == 6) script += "beacon W1AW-5>BEACON: QRV on 145.010 for N0CALL\n";
  }
  script += "beacon Mail for N0CALL\n";
  auto files = [&](const TempDir& dir) {
    for (const Caller& c : callers)
      if (!c.binaryName.empty()) PutPieces(dir, c.binaryName, c.binary, 1);
  };
  StationRun run(QuickMailboxLines(kIdle), script, {"--guard-ms=15"}, files);
  ASSERT_TRUE(StartWaitingForMail(run));
  // The alert, which only a station waiting for mail raises, comes last.
  ASSERT_TRUE(WaitFileSize(run, "Mail", 1, 150)) << "the callers did not get through";

  std::set<std::string> expected;
  for (int i = 0; i < kCallers; ++i) {
    const Caller& c = callers[i];
    Kind kind = KindOf(i);
    std::string mail = run.dir().Get(c.mailName);
    expected.insert(c.mailName);
    if (IsBinary(kind)) {
      EXPECT_EQ(mail.substr(0, c.mail.size()), c.mail) << "caller " << i;
      EXPECT_TRUE(Stamped(mail.substr(std::min(mail.size(), c.mail.size())))) << "caller " << i;
      EXPECT_TRUE(run.dir().Get(c.binaryName) == c.binary)
          << "caller " << i << ": " << c.binaryName << " differs from what was sent";
      expected.insert(c.binaryName);
    } else {
      EXPECT_EQ(mail, c.mail) << "caller " << i << ", " << c.mailName;
    }
  }
  std::set<std::string> others = {"DORV6.DAT", "Mail", "screen.txt", "transcript.log", "test.script",
                                  "sim.err", "tnc.tty", "sim"};
  int stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(run.dir().path())) {
    std::string name = entry.path().filename();
    if (others.count(name) || name.rfind("screen.txt.", 0) == 0) continue;
    EXPECT_TRUE(expected.count(name)) << "a file nobody sent: " << name;
    ++stored;
  }
  EXPECT_EQ(stored, static_cast<int>(expected.size()));
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing

// agw_bench: a file between two stations over real AX.25, on two Direwolf
// TNCs joined by audio (scripts/direwolf-pair.sh), at 1200 bit/s.
//
// Each run, on one pair started for the whole benchmark:
//   * dorvale: station A (N0CALL) waits for mail on Direwolf A through its
//     agw: port; station B (W1AW), in Terminal Mode on Direwolf B, connects
//     to it, asks for "/B BENCH.BIN" and sends the file with its binary
//     upload (Alt-U, b); A's file is watched as it grows on the disk.
//   * the bare AGW client (support/agw_transfer.h) sends the same bytes from
//     B to A with nothing but AGW frames: its data rate is what the pair
//     itself carries, the figure the stations' transfer is held against.
// The data rate is the file's size over the time from the sender starting
// (the upload's file name entered; the client's link report, after which
// it hands over every frame at once) to its last byte at A (the file on
// A's disk, looked at every 20 ms; the client's last data frame). Besides:
// the connect time (the connect given until the link is reported:
// "*** CONNECTED to" on B's screen, the server's report) and, for dorvale,
// connect to greeting (until the greeting's last line on B's screen).
//
// It needs root (the pair's network namespace) and the packages of
// scripts/install-deps.sh; without them it is skipped with the reason.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "support/agw_transfer.h"
#include "support/direwolf_pair.h"
#include "support/process.h"
#include "support/pty_program.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"

using namespace bench;
using dorvale::testing::DirewolfPair;
using dorvale::testing::TempDir;

namespace {

// The longest the file may take, and a link to be made.
constexpr double kTransferLimit = 900;
constexpr double kLinkLimit = 120;

// `size` bytes of every value but those the mailbox could take for the
// start of a marker at a chunk's start ('/', '?', '*', 'c') and the line
// feed that starts chunks.
std::string BenchFile(std::size_t size) {
  std::mt19937 random(232);
  std::string bytes;
  while (bytes.size() < size) {
    char c = static_cast<char>(random() & 0xff);
    if (c != '/' && c != '?' && c != '*' && c != 'c' && c != '\n') bytes.push_back(c);
  }
  return bytes;
}

// Returns the size of a file, or 0 while it is not there.
std::size_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Reads a whole file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dorvale station on one of the pair's TNCs, initialised and at its menu.
std::unique_ptr<PtyProgram> Station(const DirewolfPair& pair, const std::string& dorvale, const TempDir& dir,
                                    int agwPort, const std::string& call) {
  std::ofstream(dir.Path("DORV6.DAT"), std::ios::binary)
      << DataFile("agw:127.0.0.1:" + std::to_string(agwPort) + kPortOptions, {}, call);
  auto program = std::make_unique<PtyProgram>(Launch{pair.Inside({dorvale}), dir.path()});
  WaitForMenu(*program);
  program->Type("1\r");
  if (!program->WaitText("ATTEMPTING TO INITIALIZE TNC", 20) || !program->WaitScreen(AtMenu, 30))
    throw std::runtime_error(call + ": the TNC was not initialised");
  return program;
}

// Waits for `text` on a station's screen, or throws.
void Expect(PtyProgram& program, const std::string& text, double seconds, Clock::time_point* at = nullptr) {
  if (!program.WaitScreen([&](const Screen& s) { return Shows(s, text); }, seconds, at))
    throw std::runtime_error("dorvale: no \"" + text + "\"");
}

// One run of the two stations: adds the rate and the times.
void Stations(const DirewolfPair& pair, const std::string& dorvale, const std::string& file, Report& report) {
  TempDir dirA, dirB;
  dirB.Put("BENCH.BIN", file);
  std::unique_ptr<PtyProgram> a = Station(pair, dorvale, dirA, pair.agwA(), "N0CALL");
  std::unique_ptr<PtyProgram> b = Station(pair, dorvale, dirB, pair.agwB(), "W1AW");
  EnterWaitForMail(*a);
  EnterTerminalMode(*b);
  Clock::time_point asked = b->Type("C N0CALL\r"), linked, greeted;
  Expect(*b, "*** CONNECTED to N0CALL", kLinkLimit, &linked);
  Expect(*b, "For binary file send  /B FILENAME.EXT  now!", kLinkLimit, &greeted);
  report.Add("dorvale", "connect", Seconds(linked - asked));
  report.Add("dorvale", "greeting", Seconds(greeted - asked));
  b->Type("/B BENCH.BIN\r");
  Expect(*b, "BENCH.BIN Open - ready to receive BINARY FILE", kLinkLimit);
  b->Type("\x1bu");
  Expect(*b, "Enter B for binary", 10);
  b->Type("b");
  Expect(*b, "ENTER name of file to UPLOAD", 10);
  Clock::time_point start = b->Type("BENCH.BIN\r");

  const std::string path = dirA.Path("BENCH.BIN");
  for (std::size_t size = 0; size < file.size(); size = FileSize(path)) {
    if (SecondsSince(start) > kTransferLimit)
      throw std::runtime_error("dorvale: the file stopped at " + std::to_string(size));
    Sleep(0.02);
  }
  double seconds = SecondsSince(start);
  if (ReadAll(path) != file) throw std::runtime_error("dorvale: the file arrived altered");
  report.Add("dorvale", "rate", file.size() / seconds);
  // B's upload ends with the end text and the escape; then B leaves, which
  // ends A's reception.
  Expect(*b, "UPLOAD COMPLETE", 120);
  b->Type("\x03");
  b->Type("D\r");
  Expect(*b, "*** DISCONNECTED", 60);
}

const char kUsage[] =
    "usage: agw_bench [--kilobytes N] [--held N] [common options]\n"
    "\n"
    "Starts two Direwolf TNCs joined by audio in a network namespace of their\n"
    "own and sends N kB from B to A: station B's binary upload into station A's\n"
    "mailbox, both dorvale on their agw: ports, and the same bytes as\n"
    "connected-mode data from a bare AGW client; prints medians of N runs: the\n"
    "data rate from the sender's start to the last byte on A, the connect\n"
    "time, and dorvale's time from the connect to the greeting. Needs root,\n"
    "direwolf, pulseaudio, pulseaudio-utils and libasound2-plugins.\n"
    "  --kilobytes N  the size of the file (default 16)\n"
    "  --held N       at most N frames left with Direwolf unacknowledged by the\n"
    "                 bare client (default 0: the whole file at once)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"kilobytes", 16}, {"held", 0}});
  auto held = static_cast<std::size_t>(options.values["held"]);
  std::string file = BenchFile(static_cast<std::size_t>(options.values["kilobytes"] * 1024));
  DirewolfPair pair;
  if (pair.skipped()) {
    std::fprintf(stderr, "agw_bench: %s\n", pair.why().c_str());
    return kSkipped;
  }
  if (!pair.running()) {
    std::fprintf(stderr, "agw_bench: %s\n", pair.why().c_str());
    return 1;
  }
  const std::string size = std::to_string(file.size() / 1024) + " kB";
  Report report("agw",
                {{"rate", size + " from B to A over Direwolf (bytes/s)", "%.1f"},
                 {"connect", "connect over Direwolf (s)", "%.2f"},
                 {"greeting", "connect to greeting (s)", "%.2f"}},
                {"dorvale", "agw-client"});
  int status =
      RunAll("agw_bench", options.runs, {"dorvale", "agw-client"}, report, [&](const std::string& program) {
        if (program == "dorvale") return Stations(pair, options.dorvale, file, report);
        AgwTransfer t = BareAgwTransfer(pair, file, held);
        report.Add(program, "rate", t.bytesPerSecond);
        report.Add(program, "connect", t.connectSeconds);
      });
  // What the TNCs heard and sent tells why a run failed.
  if (status != 0)
    std::fprintf(stderr, "--- Direwolf A\n%s\n--- Direwolf B\n%s\n", pair.LogA().c_str(),
                 pair.LogB().c_str());
  return status;
}

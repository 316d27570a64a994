// agw_bench: a binary file between two dorvale stations over real AX.25,
// beside the same bytes sent by a bare AGW client over the same pair of
// Direwolf TNCs (tests/support/direwolf_pair.h) in the same run.
//
// Each run, on one pair started for the whole bench:
//   * the bare client: an AGW client on B connects to one on A and hands
//     Direwolf the whole file at once, in frames of 128 bytes; A's client
//     notes when each frame arrives. The line's best: nothing but Direwolf
//     stands between the bytes and the air.
//   * dorvale: station A (N0CALL) waits for mail on Direwolf A through its
//     agw: port; station B (W1AW), in Terminal Mode on Direwolf B, connects
//     to it, asks for "/B BENCH.BIN" and sends the file with its binary
//     upload (Alt-U, b); A's file is watched as it grows on the disk.
// The data rate is the file's size over the time from the sender taking
// it (the client's first frame handed over, the upload's file name
// entered) to its last byte at A (the client's last frame; for dorvale the
// file on A's disk, looked at every 20 ms). Measured at the receiver from
// its first frame instead, the client's rate would rise above the line's
// own: A's Direwolf may hand over the first window of frames at once, late.
// Besides: connect to
// link (the connect given until the link is reported: the client's 'C'
// answer, "*** CONNECTED to" on B's screen) and, for dorvale, connect to
// greeting (until the greeting's last line on B's screen). Medians of the
// runs, with the ratio dorvale / client, go to bench/run-all's table.
//
// It needs root (the pair's network namespace) and Direwolf with its
// PulseAudio and ALSA packages; without them it is skipped (77).
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "support/agw_client.h"
#include "support/direwolf_pair.h"
#include "support/process.h"
#include "support/pty_program.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "tnc/agw_frame.h"

using namespace bench;
using dorvale::testing::AgwClient;
using dorvale::testing::DirewolfPair;
using dorvale::testing::TempDir;
namespace tnc = dorvale::tnc;

namespace {

constexpr std::size_t kFrame = 128;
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

// Waits for the server's answer to a call's registration.
void Registered(AgwClient& client, const char* who) {
  if (!client.WaitKind(tnc::agw::kRegister, 10)) throw std::runtime_error(std::string(who) + ": no registration");
}

// One run of the bare client: adds its rate and its time to a link.
void BareClient(const DirewolfPair& pair, const std::string& file, Report& report) {
  AgwClient a(pair.Connect(pair.agwA())), b(pair.Connect(pair.agwB()));
  if (!a.connected() || !b.connected()) throw std::runtime_error("bare client: no AGW connection");
  a.Send(tnc::AgwRegister("N0CALL"));
  b.Send(tnc::AgwRegister("W1AW"));
  Registered(a, "bare client on A");
  Registered(b, "bare client on B");
  Clock::time_point asked = Clock::now();
  b.Send(tnc::AgwConnect(0, "W1AW", "N0CALL"));
  if (!b.WaitKind(tnc::agw::kConnect, kLinkLimit)) throw std::runtime_error("bare client: no link");
  report.Add("bare AGW client", "link", SecondsSince(asked));
  Clock::time_point start = Clock::now();
  for (std::size_t at = 0; at < file.size(); at += kFrame)
    b.Send(tnc::AgwData(0, "W1AW", "N0CALL", file.substr(at, kFrame)));
  std::string got;
  while (got.size() < file.size()) {
    std::optional<tnc::AgwFrame> d = a.WaitKind(tnc::agw::kData, kTransferLimit);
    if (!d) throw std::runtime_error("bare client: the file stopped after " + std::to_string(got.size()) + " bytes");
    got += d->data;
  }
  double seconds = SecondsSince(start);
  if (got != file) throw std::runtime_error("bare client: the file arrived altered");
  report.Add("bare AGW client", "rate", got.size() / seconds);
  b.Send(tnc::AgwDisconnect(0, "W1AW", "N0CALL"));
  b.WaitKind(tnc::agw::kDisconnect, 60);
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
  report.Add("dorvale", "link", Seconds(linked - asked));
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
    if (SecondsSince(start) > kTransferLimit) throw std::runtime_error("dorvale: the file stopped at " + std::to_string(size));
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
    "usage: agw_bench [--kilobytes N] [common options]\n"
    "\n"
    "Sends an N kB binary file between two dorvale stations on two Direwolf\n"
    "TNCs joined by audio (station B's binary upload into A's mailbox), and the\n"
    "same bytes from a bare AGW client on B to one on A over the same pair;\n"
    "prints medians of N runs: the data rate at A, the time to a link, and\n"
    "dorvale's time from the connect to the greeting. Needs root and Direwolf\n"
    "(packages direwolf, pulseaudio, pulseaudio-utils, libasound2-plugins).\n"
    "  --kilobytes N  the size of the file (default 16)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"kilobytes", 16}}, {"direwolf"});
  DirewolfPair pair;
  if (pair.skipped()) {
    std::printf("agw_bench: %s\n", pair.why().c_str());
    return kSkipped;
  }
  if (!pair.running()) {
    std::fprintf(stderr, "agw_bench: the Direwolf pair did not start: %s\n", pair.why().c_str());
    return 1;
  }
  std::string file = BenchFile(static_cast<std::size_t>(options.values["kilobytes"] * 1024));
  const std::vector<std::string> programs = {"dorvale", "bare AGW client"};
  Report report("agw",
                {{"rate", std::to_string(file.size() / 1024) + " kB binary file over the air (bytes/s)", "%.1f"},
                 {"link", "connect to link (s)", "%.2f"},
                 {"greeting", "connect to greeting (s)", "%.2f"}},
                programs);
  std::printf("a %zu-byte binary file over two Direwolf TNCs at 1200 bit/s, %d run(s)\n", file.size(),
              options.runs);
  std::fflush(stdout);
  return RunAll("agw_bench", options.runs, programs, report, [&](const std::string& program) {
    if (program == "dorvale")
      Stations(pair, options.dorvale, file, report);
    else
      BareClient(pair, file, report);
  });
}

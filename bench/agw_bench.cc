// agw_bench: a file between two stations over real AX.25, on two Direwolf
// TNCs joined by audio (scripts/direwolf-pair.sh), at 1200 bit/s.
//
// The bare AGW client (support/agw_transfer.h) sends the file from B to A
// with nothing but AGW frames: its data rate is what the pair itself
// carries, the figure a station's own transfer over the same pair is held
// against in the same run. One pair serves every run.
//
// It needs root (the pair's network namespace) and the packages of
// scripts/install-deps.sh; without them it is skipped with the reason.
#include <cstdio>
#include <string>

#include "support/agw_transfer.h"
#include "support/direwolf_pair.h"
#include "support/report.h"

using namespace bench;

namespace {

const char kUsage[] =
    "usage: agw_bench [--kilobytes N] [common options]\n"
    "\n"
    "Starts two Direwolf TNCs joined by audio in a network namespace of their\n"
    "own and sends N kB from B to A as connected-mode data with a bare AGW\n"
    "client; prints medians of N runs: the connect time and the data rate\n"
    "from the link's report to the last byte on A. Needs root, direwolf,\n"
    "pulseaudio, pulseaudio-utils and libasound2-plugins.\n"
    "  --kilobytes N  the size of the file (default 16)\n"
    "  --held N       at most N frames left with Direwolf unacknowledged\n"
    "                 (default 0: the whole file at once)\n";

// Returns `size` bytes of every value in turn, as a binary file has them.
std::string BinaryFile(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"kilobytes", 16}, {"held", 0}});
  auto held = static_cast<std::size_t>(options.values["held"]);
  std::string file = BinaryFile(static_cast<std::size_t>(options.values["kilobytes"] * 1024));
  dorvale::testing::DirewolfPair pair;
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
                 {"connect", "connect over Direwolf (s)", "%.2f"}},
                {"dorvale", "agw-client"});
  int status = RunAll("agw_bench", options.runs, {"agw-client"}, report, [&](const std::string& program) {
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

// upload_bench: how fast dorvale's upload moves a file over a pseudo-terminal
// with its screen live, beside the same file copied into the same line by
// cat and by ascii-xfr (the program minicom runs for its ASCII upload).
//
// The bench plays the TNC on a pseudo-terminal of its own, reading all the
// program sends as fast as it comes, and runs dorvale in a detached tmux
// session of 80x25 (the user's terminal) in Terminal Mode. Each run:
//   * dorvale's binary upload (Alt-U, b) of N MB of every byte value;
//   * dorvale's text upload (Alt-U, another key) of N MB of 80-character
//     lines, each shown on the screen as it goes;
//   * cat FILE > LINE, and ascii-xfr -s -n -l 0 -c 0 FILE > LINE, when it is
//     installed: no screen, no keyboard, the line's own pace.
// The rate is the file's size over the time from its first byte to its last
// reaching the TNC, and the bytes are compared with the file. For dorvale
// also its CPU per MB and the distinct screens tmux shows per second
// meanwhile (sampled every 10 ms). Medians of the runs are printed at the
// end, and added to bench/run-all's table.
//
// It needs tmux, and ascii-xfr (package minicom) for that column; it
// installs nothing.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/tnc_line.h"

using namespace bench;

namespace {

// What dorvale sends before the file's first byte, for each kind of upload.
const std::string kBinaryStart = "\x03\r\x13\r\x03\rT\r";
const std::string kTextStart = "\x03\r\x13\r\x03\rCONV\r";
// Quick pauses: the finish's quiet times do not count here, and the bench
// need not wait them out at their full length.
constexpr Pauses kUploadPauses{10, 20, 20, 200};
// How long the receiver waits for the next byte before it gives up.
constexpr double kQuietLimit = 30;

// Returns `size` bytes of every value in turn.
std::string BinaryFile(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

// Returns about `size` bytes of numbered 80-character lines with CR LF.
std::string TextFile(std::size_t size) {
  std::string text;
  for (int i = 1; text.size() < size; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "upload line %07d ", i);
    std::string line = head;
    text += line + std::string(80 - line.size(), '-') + "\r\n";
  }
  return text;
}

// Reads what the program sends until `start` and then `size` more bytes
// have come: the times of the file's first and last byte. It gives up
// after kQuietLimit with nothing new, or a second once told that the
// sender has ended.
class Receiver {
 public:
  Receiver(TncLine& tnc, std::string start, std::size_t size)
      : thread_([this, &tnc, start, size] {
          auto begun = Clock::now(), heard = begun;
          std::size_t at = std::string::npos;
          while (SecondsSince(heard) < kQuietLimit) {
            if (!tnc.Read(got_, 0.2)) {
              if (senderDone_ && SecondsSince(heard) > 1) return;
              continue;
            }
            heard = Clock::now();
            if (at == std::string::npos && (at = got_.find(start)) != std::string::npos) at += start.size();
            if (at == std::string::npos || got_.size() <= at) continue;
            if (first_ < 0) first_ = SecondsSince(begun);
            if (got_.size() - at >= size) {
              last_ = SecondsSince(begun);
              data_ = got_.substr(at, size);
              return;
            }
          }
        }) {}
  ~Receiver() {
    if (thread_.joinable()) thread_.join();
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Waits for the end; returns the file as received ("" if it never came).
  std::string Wait() {
    thread_.join();
    return data_;
  }
  // Tells the receiver that nothing more will be sent.
  void SenderDone() { senderDone_ = true; }
  double Seconds() const { return last_ - first_; }

 private:
  std::string got_, data_;
  double first_ = -1, last_ = -1;
  std::atomic<bool> senderDone_{false};
  std::thread thread_;
};

// Answers dorvale's prompt `prompt` with `keys`; throws when it does not come.
void Answer(Tmux& tmux, const std::string& prompt, const std::vector<std::string>& keys, const char* what) {
  if (!tmux.WaitFor("dorvale", prompt, 10)) throw std::runtime_error(std::string("dorvale: no ") + what);
  tmux.Keys("dorvale", keys);
}

// One upload by dorvale, as the operator does it in Terminal Mode: adds
// its rate, CPU per MB and screens per second.
void DorvaleUpload(const std::string& dorvale, const std::string& file, bool binary, Report& report) {
  dorvale::testing::TempDir dir;
  Tmux tmux(dir.path());
  TncLine tnc(dir.Path("tnc"));
  const std::string name = binary ? "BENCH.BIN" : "BENCH.TXT";
  dir.Put(name, file);
  PutDataFile(dir.path(), tnc.link(), kUploadPauses);
  pid_t pid = tmux.Start("dorvale", dir.path(), "exec " + Quote(dorvale));
  Answer(tmux, "CHOICE ?", {"3", "Enter"}, "menu");
  Answer(tmux, "Com Mode>", {"M-u"}, "Terminal Mode");
  Answer(tmux, "Enter B for binary", {binary ? "b" : "t"}, "upload");
  if (!tmux.WaitFor("dorvale", "ENTER name of file", 10)) throw std::runtime_error("dorvale: no name asked");
  tnc.DropInput();
  Receiver receiver(tnc, binary ? kBinaryStart : kTextStart, file.size());
  double cpu = CpuSeconds(pid);
  ScreenSampler screens(tmux, "dorvale");
  tmux.Keys("dorvale", {name, "Enter"});
  std::string got = receiver.Wait();
  double used = CpuSeconds(pid) - cpu;
  int changes = screens.Stop();
  tmux.Kill("dorvale");
  if (got != file) throw std::runtime_error("dorvale's " + name + " did not arrive unchanged");
  double mb = file.size() / 1e6;
  const std::string kind = binary ? "binary" : "text";
  report.Add("dorvale", kind, mb / receiver.Seconds());
  report.Add("dorvale", "cpu-" + kind, used / mb);
  report.Add("dorvale", "screens-" + kind, changes / receiver.Seconds());
}

// The file copied into the line by a command of the shell, "$1" the file
// and "$2" the line (ascii-xfr, as minicom runs it, reads the line too):
// its rate in MB/s, or -1 when the bytes were altered on the way.
double Copy(const std::string& command, const std::string& file) {
  dorvale::testing::TempDir dir;
  TncLine tnc(dir.Path("tnc"));
  dir.Put("FILE", file);
  Receiver receiver(tnc, "", file.size());
  Run({"sh", "-c", command, "sh", dir.Path("FILE"), tnc.link()}, false);
  receiver.SenderDone();
  if (receiver.Wait() != file) return -1;
  return file.size() / 1e6 / receiver.Seconds();
}

// Adds a copy's rate as the peer's figure for each of `uploads`, or says
// that the copy failed.
void ReportCopy(const std::string& program, double rate, const std::vector<std::string>& uploads,
                Report& report) {
  if (rate < 0) {
    std::printf("%s: the file arrived altered; no figure this run\n", program.c_str());
    return;
  }
  for (const std::string& upload : uploads) report.Add(program, upload, rate);
}

const char kUsage[] =
    "usage: upload_bench [--megabytes N] [common options]\n"
    "\n"
    "Uploads N MB with dorvale's binary and text upload on an 80x25 tmux\n"
    "terminal, and copies the same file into the line with cat and ascii-xfr\n"
    "(minicom's ASCII upload); prints medians of N runs: the rate from the\n"
    "first byte to the last, and for dorvale its CPU per MB and screens per\n"
    "second. Needs tmux; ascii-xfr (package minicom) for its column.\n"
    "  --megabytes N  the size of the file (default 4)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"megabytes", 4}}, {"tmux"});
  bool xfr = options.peer && OnPath("ascii-xfr");
  if (options.peer && !xfr) std::printf("upload_bench: no ascii-xfr (package minicom); leaving it out\n");
  std::vector<std::string> programs = {"dorvale", "cat"};
  if (xfr) programs.push_back("ascii-xfr");
  Report report("upload",
                {{"binary", "binary upload (MB/s)", "%.2f"},
                 {"text", "text upload (MB/s)", "%.2f"},
                 {"binary", "binary upload vs the line's pace (MB/s)", "%.2f", "cat"},
                 {"cpu-binary", "CPU per MB, binary upload (s)", "%.3f"},
                 {"cpu-text", "CPU per MB, text upload (s)", "%.3f"},
                 {"screens-binary", "screens per second, binary upload", "%.1f"},
                 {"screens-text", "screens per second, text upload", "%.1f"}},
                xfr ? std::vector<std::string>{"dorvale", "ascii-xfr"} : std::vector<std::string>{"dorvale"});
  auto size = static_cast<std::size_t>(options.values["megabytes"] * 1e6);
  std::string binary = BinaryFile(size), text = TextFile(size);
  std::printf("upload of %.1f MB over a pseudo-terminal, dorvale on an 80x25 tmux terminal, %d run(s)\n",
              binary.size() / 1e6, options.runs);
  std::fflush(stdout);
  return RunAll("upload_bench", options.runs, programs, report, [&](const std::string& program) {
    if (program == "dorvale") {
      DorvaleUpload(options.dorvale, binary, true, report);
      DorvaleUpload(options.dorvale, text, false, report);
    } else if (program == "cat") {
      ReportCopy(program, Copy("exec cat \"$1\" > \"$2\"", binary), {"binary"}, report);
    } else {
      // One copy stands beside both uploads: the line does not care what
      // the bytes are.
      ReportCopy(program, Copy("exec ascii-xfr -s -n -l 0 -c 0 \"$1\" > \"$2\" < \"$2\"", binary),
                 {"binary", "text"}, report);
    }
  });
}

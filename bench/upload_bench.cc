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
// meanwhile (sampled every 10 ms). Medians of the runs are printed at the end.
//
// It needs tmux, and ascii-xfr (package minicom) for that column; it
// installs nothing.
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

// What dorvale sends before the file's first byte, for each kind of upload.
const std::string kBinaryStart = "\x03\r\x13\r\x03\rT\r";
const std::string kTextStart = "\x03\r\x13\r\x03\rCONV\r";
// Quick pauses (data-file units): the finish's quiet times do not count
// here, and the bench need not wait them out at their full length.
const std::vector<std::string> kQuickPauses = {"10", "20", "20", "200"};

using Figures = std::map<std::string, double>;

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
// have come: the times of the file's first and last byte. Once told that
// the sender has ended, it gives up after a second with nothing new.
class Receiver {
 public:
  Receiver(Tnc& tnc, std::string start, std::size_t size)
      : thread_([this, &tnc, start, size] {
          auto begun = Clock::now(), heard = begun;
          std::size_t at = std::string::npos;
          while (SecondsSince(begun) < 300) {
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

// One upload by dorvale, as the operator does it in Terminal Mode.
Figures DorvaleUpload(const std::string& dorvale, const std::string& file, bool binary) {
  TempDir dir("upload-bench");
  Tmux tmux(dir.path);
  Tnc tnc(dir.path + "/tnc");
  const std::string name = binary ? "BENCH.BIN" : "BENCH.TXT";
  std::ofstream(dir.path + "/" + name, std::ios::binary) << file;
  std::ofstream(dir.path + "/DORV6.DAT") << DataFile(dir.path + "/tnc:9600,N,8,1,CS60000,RB15360", kQuickPauses);
  pid_t pid = tmux.Start("dorvale", dir.path, "exec " + Quote(dorvale));
  if (!tmux.WaitFor("dorvale", "CHOICE ?", 10)) throw std::runtime_error("dorvale showed no menu");
  tmux.Keys("dorvale", {"3", "Enter"});
  if (!tmux.WaitFor("dorvale", "Com Mode>", 10)) throw std::runtime_error("dorvale: no Terminal Mode");
  tmux.Keys("dorvale", {"M-u"});
  if (!tmux.WaitFor("dorvale", "Enter B for binary", 10)) throw std::runtime_error("dorvale: no upload");
  tmux.Keys("dorvale", {binary ? "b" : "t"});
  if (!tmux.WaitFor("dorvale", "ENTER name of file", 10)) throw std::runtime_error("dorvale: no name");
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
  return {{"rate", mb / receiver.Seconds()}, {"cpu", used / mb}, {"screens", changes / receiver.Seconds()}};
}

// The same file copied into the line by a command of the shell, "$1" the
// file and "$2" the line (ascii-xfr, as minicom runs it, reads the line too).
Figures Copy(const std::string& command, const std::string& file) {
  TempDir dir("upload-bench");
  Tnc tnc(dir.path + "/tnc");
  std::ofstream(dir.path + "/FILE", std::ios::binary) << file;
  Receiver receiver(tnc, "", file.size());
  Run({"sh", "-c", command, "sh", dir.path + "/FILE", dir.path + "/tnc"}, false);
  receiver.SenderDone();
  std::string got = receiver.Wait();
  if (got != file) return {{"rate", -1}};  // altered on the way
  return {{"rate", file.size() / 1e6 / receiver.Seconds()}};
}

struct Column {
  std::string name;
  std::function<Figures()> run;
};

void Usage() {
  std::puts(
      "usage: upload_bench [--runs N] [--megabytes N] [--dorvale PATH]\n"
      "\n"
      "Uploads N MB (default 4) with dorvale's binary and text upload on an\n"
      "80x25 tmux terminal, and copies the same file into the line with cat and\n"
      "ascii-xfr; prints medians of N runs (default 3): the rate from the first\n"
      "byte to the last, and for dorvale its CPU per MB and screens per second.\n"
      "Needs tmux; ascii-xfr (package minicom) for its column.");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  double megabytes = 4;
  std::string dorvale = DorvaleBeside(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return std::string(argv[++i]);
    };
    try {
      if (a == "--runs") runs = std::max(1, std::stoi(value()));
      else if (a == "--megabytes") megabytes = std::stod(value());
      else if (a == "--dorvale") dorvale = FullPath(value());
      else {
        Usage();
        return a == "-h" || a == "--help" ? 0 : 2;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "upload_bench: %s\n", e.what());
      return 2;
    }
  }
  if (!OnPath("tmux")) {
    std::fprintf(stderr, "upload_bench needs tmux: apt-get install tmux\n");
    return 2;
  }
  if (::access(dorvale.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "upload_bench: no dorvale at %s (build it, or give --dorvale)\n", dorvale.c_str());
    return 2;
  }
  auto size = static_cast<std::size_t>(megabytes * 1e6);
  std::string binary = BinaryFile(size), text = TextFile(size);
  std::vector<Column> columns = {
      {"binary", [&] { return DorvaleUpload(dorvale, binary, true); }},
      {"text", [&] { return DorvaleUpload(dorvale, text, false); }},
      {"cat", [&] { return Copy("exec cat \"$1\" > \"$2\"", binary); }},
  };
  if (OnPath("ascii-xfr"))
    columns.push_back({"ascii-xfr", [&] { return Copy("exec ascii-xfr -s -n -l 0 -c 0 \"$1\" > \"$2\" < \"$2\"", binary); }});
  std::printf("upload of %.1f MB over a pseudo-terminal, dorvale on an 80x25 tmux terminal, %d run(s)\n",
              binary.size() / 1e6, runs);
  std::fflush(stdout);
  std::map<std::string, std::map<std::string, std::vector<double>>> all;
  try {
    for (int run = 1; run <= runs; ++run) {
      for (const Column& column : columns) {
        Figures f = column.run();
        std::printf("%-9s run %d:", column.name.c_str(), run);
        for (const auto& [key, value] : f) {
          std::printf("  %s %.3g", key.c_str(), value);
          all[column.name][key].push_back(value);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "upload_bench: %s\n", e.what());
    return 1;
  }
  const std::pair<const char*, const char*> rows[] = {
      {"rate", "rate (MB/s)"}, {"cpu", "dorvale CPU per MB (s)"}, {"screens", "screens per second"}};
  std::printf("\n%-26s", ("medians of " + std::to_string(runs) + " run(s)").c_str());
  for (const Column& c : columns) std::printf("%11s", c.name.c_str());
  std::printf("\n");
  for (const auto& [key, label] : rows) {
    std::printf("%-26s", label);
    for (const Column& c : columns) {
      auto found = all[c.name].find(key);
      if (found == all[c.name].end())
        std::printf("%11s", "-");
      else if (Median(found->second) < 0)
        std::printf("%11s", "altered");
      else
        std::printf("%11.2f", Median(found->second));
    }
    std::printf("\n");
  }
  return 0;
}

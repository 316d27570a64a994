#include "support/mailbox_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/source_tree.h"

namespace dorvale::testing {
namespace {

constexpr std::size_t kChunk = 128;

// Tells whether a chunk beginning at `at` could be taken for a marker.
bool MarkerLike(const std::string& bytes, std::size_t at) {
  char c = bytes[at];
  return c == '/' || c == '?' || c == '*' || c == 'c';
}

// Returns a file of the source tree's demo directory.
std::string DemoFile(const std::string& name) {
  std::ifstream in(SourceTree() / "demo" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

using namespace std::string_literals;
const std::string kDemonstrationMail = "HELLO FROM THE SIMULATOR\r\nTHIS IS A TEST MESSAGE\r\n";
const std::string kDemonstrationBinary =
    "\x89PNG\r\n\x1a\n\x00\x01\x02\x03 a few binary bytes \xfe\xff\r\n"
    "\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\n"s;

std::vector<std::string> DemonstrationLines(const std::string& port) {
  std::vector<std::string> lines;
  std::istringstream data(DemoFile("DORV6.DAT.in"));
  for (std::string line; std::getline(data, line);) {
    if (std::size_t at = line.find("@PORT@"); at != std::string::npos) line.replace(at, 6, port);
    lines.push_back(line);
  }
  return lines;
}

std::string DemonstrationScript() { return DemoFile("demo.script"); }

std::vector<std::string> QuickMailboxLines(int idle) {
  std::vector<std::string> lines = DefaultDataLines("@LINK@:9600,N,8,1,CS60000,RB15360");
  lines[29] = "10";  // short pause
  lines[30] = "20";  // medium
  lines[31] = "20";  // long
  lines[32] = std::to_string(idle);
  return lines;
}

bool StartWaitingForMail(StationRun& run) {
  if (!run.WaitScreen(AtMenu, 20)) return false;
  run.Type("1\r");
  if (!run.WaitSent("RESTART\r", 20) || !run.WaitScreen(AtMenu, 20)) return false;
  run.Type("2\r");
  // The monitoring screen soon blanks for quiet; the menu gone is enough.
  return run.WaitScreen([](const ScreenDump& d) { return !d.Has("CHOICE ?"); }, 20);
}

std::string MailboxBytes(const StationRun& run) {
  std::string all = pk232sim::StationBytes(run.Transcript());
  std::size_t init = all.find("RESTART\r");
  return init == std::string::npos ? all : all.substr(init + 8);
}

std::string MarkerFreeBytes(std::size_t size, unsigned seed, bool endWithLineFeed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  std::size_t start = 0;  // where the receive path's current chunk began
  for (std::size_t i = 0; i < size; ++i) {
    if (i == start && MarkerLike(bytes, i)) bytes[i] = 'x';
    if (bytes[i] == '\n' || i + 1 - start == kChunk) start = i + 1;
  }
  if (size > 0) {
    if (endWithLineFeed)
      bytes.back() = '\n';
    else if (bytes.back() == '\n')
      bytes.back() = 'z';
  }
  return bytes;
}

void PutPieces(const TempDir& dir, const std::string& name, const std::string& bytes, std::size_t pieces) {
  ::mkdir(dir.Path("sim").c_str(), 0755);  // made by the first call
  std::size_t each = (bytes.size() + pieces - 1) / pieces;
  for (std::size_t i = 0; i < pieces; ++i) {
    std::size_t from = std::min(bytes.size(), i * each);
    dir.Put("sim/" + name + "." + std::to_string(i), bytes.substr(from, each));
  }
}

std::string SendPieces(const std::string& name, std::size_t pieces, double pause) {
  std::string script;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i > 0) script += "pause " + std::to_string(pause) + "\n";
    script += "send-file @DIR@/sim/" + name + "." + std::to_string(i) + "\n";
  }
  return script;
}

bool WaitFileSize(const StationRun& run, const std::string& name, std::size_t size, double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    std::string bytes = run.dir().Get(name);
    if (bytes != "<missing>" && bytes.size() >= size) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> QueuedCallers::DataLines(const std::string& port) const {
  std::vector<std::string> lines = QuickMailboxLines();
  lines[3] = port;
  for (int i = 23; i <= 25; ++i) lines[i] = "Ready to receive mail! " + std::string(400, '=');
  return lines;
}

std::vector<std::string> QueuedCallers::Lines(int i) const {
  return {"line one of caller " + std::to_string(i), "and line two", "and three, the last"};
}

std::string QueuedCallers::Script() const {
  std::string script;
  for (int i = 0; i < callers_; ++i) {
    script += "connect " + Call(i) + "\n";
    for (const std::string& line : Lines(i)) script += "send " + line + "\n";
    script += "send /EX\ndisconnect\n";
  }
  return script;
}

int QueuedCallers::Wrong(const TempDir& dir, std::string* first) const {
  int wrong = 0;
  for (int i = 0; i < callers_; ++i) {
    std::string expected;
    for (std::string line : Lines(i)) {
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      expected += line + "\r\n";
    }
    std::string held = dir.Get(File(i));
    if (held != expected && wrong++ == 0) *first = File(i) + " holds \"" + held + "\"";
  }
  return wrong;
}

}  // namespace dorvale::testing

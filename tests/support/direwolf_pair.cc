#include "support/direwolf_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace dorvale::testing {
namespace {

// The script waits at most this long for the pair; it is killed a little
// after, should it hang.
constexpr int kStartSeconds = 60;
constexpr int kScriptSeconds = kStartSeconds + 30;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a text, for a failure message.
std::string Tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  for (int n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Runs the pair script with `verb`, its output into `out`; returns its exit
// status, or -1 when it could not run or had to be killed.
int RunScript(const std::string& verb, const std::string& dir, const std::string& out,
              const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    // A group of its own, so that a hung script can be ended whole.
    setpgid(0, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl("/bin/bash", "bash", DORVALE_PAIR_SCRIPT, verb.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kScriptSeconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads NAME=VALUE from the script's output.
std::string Value(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

int Number(const std::string& text, const std::string& name) {
  std::string value = Value(text, name);
  return value.empty() ? 0 : std::stoi(value);
}

}  // namespace

DirewolfPair::DirewolfPair(DirewolfSettings settings) {
  std::vector<std::string> env = {"DIREWOLF_PAIR_TIMEOUT=" + std::to_string(kStartSeconds)};
  // Held while this process lives (and not by what it runs): should a
  // timeout kill the test before its destructor, the pair goes with it.
  std::string lock = dir_.Path("owner.lock");
  owner_ = UniqueFd(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (owner_.Get() >= 0 && flock(owner_.Get(), LOCK_EX) == 0) env.push_back("DIREWOLF_PAIR_LOCK=" + lock);
  if (settings.retry > 0) env.push_back("DIREWOLF_RETRY=" + std::to_string(settings.retry));
  if (settings.frackSeconds > 0) env.push_back("DIREWOLF_FRACK=" + std::to_string(settings.frackSeconds));
  std::string out = dir_.Path("start.out");
  int status = RunScript("start", dir_.Path("pair"), out, env);
  std::string said = Slurp(out);
  if (status == 77) {
    skipped_ = true;
    why_ = Tail(said, 1);
    return;
  }
  if (status != 0) {
    why_ = "the Direwolf pair did not start (status " + std::to_string(status) + "):\n" + Tail(said, 40);
    return;
  }
  netns_ = Value(said, "NETNS");
  agwA_ = Number(said, "AGW_A");
  agwB_ = Number(said, "AGW_B");
  kissA_ = Number(said, "KISS_A");
  kissB_ = Number(said, "KISS_B");
  running_ = !netns_.empty() && agwA_ > 0 && agwB_ > 0;
  if (!running_) why_ = "the pair script said nothing usable:\n" + said;
}

DirewolfPair::~DirewolfPair() {
  // Whatever start got to, stop undoes; it is quiet with nothing to do.
  // The lock goes after it, so that the watcher finds nothing left to stop.
  if (!skipped_) RunScript("stop", dir_.Path("pair"), dir_.Path("stop.out"), {});
  owner_ = UniqueFd();
}

std::string DirewolfPair::LogA() const { return Slurp(dir_.Path("pair/a/direwolf.log")); }
std::string DirewolfPair::LogB() const { return Slurp(dir_.Path("pair/b/direwolf.log")); }

std::vector<std::string> DirewolfPair::Inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", netns_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool EnterNetworkNamespace(const std::string& name) {
  UniqueFd ns(open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  return ns && setns(ns.Get(), CLONE_NEWNET) == 0;
}

bool DirewolfPair::EnterNamespace() const { return EnterNetworkNamespace(netns_); }

UniqueFd DirewolfPair::Connect(int port) const {
  UniqueFd fd;
  std::thread maker([&] {
    if (!EnterNamespace()) return;
    UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s && connect(s.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) fd = std::move(s);
  });
  maker.join();
  return fd;
}

}  // namespace dorvale::testing

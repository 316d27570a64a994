#include "support/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/exec_args.h"
#include "support/direwolf_pair.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pk232sim::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Returns the time `seconds` from now.
Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& errFile, bool console,
                       const std::string& netns) {
  int pipeFds[2] = {-1, -1};
  if (console && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ != 0) {
    if (console) close(pipeFds[0]);
    console_.Reset(pipeFds[1]);
    return;
  }
  int in = console ? pipeFds[0] : open("/dev/null", O_RDWR);
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0);
  dup2(err, 1);
  dup2(err, 2);
  if (!netns.empty() && !dorvale::testing::EnterNetworkNamespace(netns)) _exit(126);
  std::vector<std::string> words = {PK232SIM_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = dorvale::ExecArgs(words);
  execv(PK232SIM_BINARY, argv.data());
  _exit(127);
}

SimProcess::~SimProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void SimProcess::Type(const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(console_.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void SimProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int SimProcess::Wait(double seconds) {
  auto deadline = After(seconds);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

StationPort::StationPort(const std::string& path) {
  fd_.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd_) throw std::runtime_error("cannot open " + path);
  termios tio{};
  tcgetattr(fd_.Get(), &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B9600);
  tcsetattr(fd_.Get(), TCSANOW, &tio);
}

StationPort::StationPort(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    throw std::runtime_error("cannot resolve " + host);
  fd_.Reset(socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int rc = fd_ ? connect(fd_.Get(), list->ai_addr, list->ai_addrlen) : -1;
  freeaddrinfo(list);
  if (rc != 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  socket_ = true;
}

void StationPort::Write(std::string_view bytes) {
  // A socket the simulator has closed must fail the write, not kill the test.
  ssize_t n = socket_ ? send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                      : write(fd_.Get(), bytes.data(), bytes.size());
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << "errno " << errno;
}

bool StationPort::ReadUntil(std::string& seen, std::string_view text, double seconds) {
  auto end = After(seconds);
  while (seen.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    pollfd p{fd_.Get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_.Get(), buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool WaitForPath(const std::string& path) {
  struct stat st {};
  for (auto deadline = After(10); Clock::now() < deadline;) {
    if (lstat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

int WaitForPortFile(const std::string& path) {
  return WaitForPath(path) ? std::atoi(ReadFile(path).c_str()) : 0;
}

}  // namespace pk232sim::testing

// Running a program on the bench's own pseudo-terminal.
#include "pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/exec_args.h"

extern char** environ;

namespace bench {
namespace {

// The bench's environment with `extra` set over it (TERM=xterm unless given).
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> all = {{"TERM", "xterm"}};
  all.insert(all.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : all)
      replaced |= std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& [name, value] : all) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

bool Shows(const Screen& screen, const std::string& text) {
  for (int r = 1; r <= screen.Rows(); ++r)
    if (screen.RowText(r).find(text) != std::string::npos) return true;
  return false;
}

bool AtMenu(const Screen& screen) {
  return Shows(screen, "0. Exit") && screen.RowText(24).find("CHOICE ?") != std::string::npos;
}

PtyProgram::PtyProgram(const Launch& launch) : quit_(launch.quit) {
  // Everything the child needs is made before the fork: the bench has
  // threads, and a child of a threaded process may only exec.
  std::vector<std::string> argv = launch.argv, env = Environment(launch.env);
  std::vector<char*> argp = dorvale::ExecArgs(argv), envp = dorvale::ExecArgs(env);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_.Reset(wake[0]);
  wakeWrite_.Reset(wake[1]);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  started_ = Clock::now();
  pid_ = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (::chdir(launch.dir.c_str()) != 0) ::_exit(126);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  master_.Reset(master);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { ReadOutput(); });
}

PtyProgram::~PtyProgram() {
  if (quit_ && WaitExit(0) < 0) {
    try {
      quit_(*this);
    } catch (const std::exception&) {
    }
    WaitExit(2);
  }
  if (WaitExit(0) < 0) {
    ::kill(pid_, SIGTERM);
    if (WaitExit(5) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  char stop = 0;
  (void)!::write(wakeWrite_.Get(), &stop, 1);
  reader_.join();
}

// Feeds the emulator until the terminal closes or the bench stops.
void PtyProgram::ReadOutput() {
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{master_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents) break;
    if (!p[0].revents) continue;
    ssize_t n = ::read(master_.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      closed_ = true;
      changed_.notify_all();
      break;
    }
    screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (watch_ && !matched_ && (*watch_)(screen_)) {
      matched_ = true;
      matchedAt_ = now;
    }
    changed_.notify_all();
  }
}

Clock::time_point PtyProgram::Type(const std::string& bytes) {
  auto at = Clock::now();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_.Get(), bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      throw std::runtime_error("cannot type on the program's terminal");
  }
  return at;
}

bool PtyProgram::WaitScreen(const ScreenTest& test, double seconds, Clock::time_point* at) {
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lock(mutex_);
  if (test(screen_)) {
    if (at) *at = Clock::now();
    return true;
  }
  watch_ = &test;
  matched_ = false;
  bool ok = changed_.wait_until(lock, deadline, [&] { return matched_ || closed_; }) && matched_;
  watch_ = nullptr;
  if (ok && at) *at = matchedAt_;
  return ok;
}

int PtyProgram::WaitExit(double seconds) {
  if (status_ >= 0) return status_;
  auto start = Clock::now();
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return status_ = status;
    if (SecondsSince(start) >= seconds) return -1;
    Sleep(0.01);
  }
}

}  // namespace bench

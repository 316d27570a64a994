#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorvale::testing {

std::optional<Outcome> Unprivileged(const std::function<int(std::string& output)>& work) {
  Outcome outcome;
  if (::geteuid() != 0) {
    outcome.status = work(outcome.output);
    return outcome;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  int pipe[2];
  if (::pipe(pipe) != 0) return std::nullopt;
  // The child's status tells that it could not become `nobody`.
  constexpr int kNotDropped = 255;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
      ::_exit(kNotDropped);
    std::string output;
    int status = work(output);
    (void)!::write(pipe[1], output.data(), output.size());
    ::_exit(status & 0xff);
  }
  ::close(pipe[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) outcome.output.append(buf, n);
  ::close(pipe[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) == kNotDropped)
    return std::nullopt;
  outcome.status = WEXITSTATUS(status);
  return outcome;
}

}  // namespace dorvale::testing

#include "link/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/errors.h"
#include "base/scope_guard.h"

namespace dorvale {
namespace {

// A lock that holds no PID yet may be one that its maker is still writing
// (not every program links its lock into place); so young, it counts as held.
constexpr std::time_t kYoungLockSeconds = 10;
// Rounds of "stale, removed, and made again by someone else" before giving up.
constexpr int kTakeRounds = 3;

// What a lock file says about its holder.
struct Holder {
  enum Kind { kNone, kLive, kOurs, kStale, kUnknown } kind = kNone;
  pid_t pid = 0;
  std::string why;  // for kUnknown: why it cannot be told
};

// Reads the PID of a lock in the ASCII form, blanks and a line end around it.
pid_t ParsePid(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return -1;
  char* end = nullptr;
  long pid = std::strtol(text.c_str() + first, &end, 10);
  if (end == text.c_str() + first || std::string_view(end).find_first_not_of(" \n") != std::string_view::npos)
    return -1;
  return pid > 0 && pid < (1L << 30) ? static_cast<pid_t>(pid) : -1;
}

Holder ReadHolder(const std::string& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return {};
    return {Holder::kUnknown, 0, std::string("cannot be read: ") + std::strerror(errno)};
  }
  char buf[64];
  ssize_t n = ::read(fd.Get(), buf, sizeof buf);
  pid_t pid = n > 0 ? ParsePid(std::string(buf, static_cast<std::size_t>(n))) : -1;
  if (pid < 0) {
    struct stat st {};
    bool young = ::fstat(fd.Get(), &st) == 0 && std::time(nullptr) - st.st_mtime < kYoungLockSeconds;
    if (young) return {Holder::kUnknown, 0, "names no process yet"};
    return {Holder::kStale, 0, {}};
  }
  if (pid == ::getpid()) return {Holder::kOurs, pid, {}};
  if (::kill(pid, 0) == 0 || errno == EPERM) return {Holder::kLive, pid, {}};
  return {Holder::kStale, pid, {}};
}

// The name of a running process, as ps shows it.
std::string ProcessName(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (!f) return "another program";
  char name[64] = {};
  bool got = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  std::string text = got ? name : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "another program" : text;
}

// Makes the lock file `file` in `dir` holding this process's PID: written
// under a private name, then linked into place. Returns 0, or the errno
// that kept it from being made (EEXIST: someone has it).
int CreateLock(const std::string& dir, const std::string& file) {
  std::string temp = dir + "/LTMP.XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return errno;
  ScopeGuard remove([&] { ::unlink(temp.c_str()); });
  char text[16];
  int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  if (::write(fd.Get(), text, static_cast<std::size_t>(length)) != length) return errno ? errno : ENOSPC;
  // Others must be able to read who holds the port.
  ::fchmod(fd.Get(), 0644);
  fd.Reset();
  return ::link(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string UucpLockName(std::string_view devicePath) {
  constexpr std::string_view kDev = "/dev/";
  if (devicePath.substr(0, kDev.size()) == kDev) {
    std::string name(devicePath.substr(kDev.size()));
    for (char& c : name)
      if (c == '/') c = '_';
    return name;
  }
  std::size_t slash = devicePath.rfind('/');
  return std::string(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
}

std::vector<std::string> UucpLockNames(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return {};
  std::vector<std::string> names = {UucpLockName(real.get())};
  if (path.rfind("/dev/", 0) == 0 && UucpLockName(path) != names.front()) names.push_back(UucpLockName(path));
  return names;
}

UucpLockDirectory::UucpLockDirectory(std::vector<std::string> candidates, Note note)
    : candidates_(std::move(candidates)), note_(std::move(note)) {}

std::string UucpLockDirectory::Current() const {
  for (const std::string& dir : candidates_) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return {};
}

void UucpLockDirectory::CannotWrite(const std::string& why) {
  if (told_) return;
  told_ = true;
  if (note_) note_("port lock: " + why + "; the port is locked with flock only");
}

void UucpLock::Take(const std::string& path) {
  Release();
  std::vector<std::string> names = UucpLockNames(path);
  if (names.empty()) return;  // no such device: its opening says so
  std::string dir = directory_.Current();
  if (dir.empty()) {
    directory_.CannotWrite("there is no lock directory");
    return;
  }
  try {
    for (const std::string& name : names)
      if (!TakeOne(dir, name, path)) break;
  } catch (const BasicError&) {
    Release();
    throw;
  }
}

// Takes one lock file; false when the directory cannot be written (said
// once), so that the other names need not be tried.
bool UucpLock::TakeOne(const std::string& dir, const std::string& name, const std::string& path) {
  std::string file = dir + "/LCK.." + name;
  for (int round = 0; round < kTakeRounds; ++round) {
    Holder holder = ReadHolder(file);
    switch (holder.kind) {
      case Holder::kLive:
        throw BasicError(kDeviceUnavailable, path + " is in use by " + ProcessName(holder.pid) + " (pid " +
                                                 std::to_string(holder.pid) + ")");
      case Holder::kUnknown:
        throw BasicError(kDeviceUnavailable,
                         path + " is in use by another program (its lock " + file + " " + holder.why + ")");
      case Holder::kOurs: files_.push_back(file); return true;
      case Holder::kStale:
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
          directory_.CannotWrite("the stale lock " + file + " cannot be removed (" + std::strerror(errno) +
                                 ")");
          return false;
        }
        continue;
      case Holder::kNone: break;
    }
    int err = CreateLock(dir, file);
    if (err == 0) {
      files_.push_back(file);
      return true;
    }
    if (err != EEXIST) {
      directory_.CannotWrite(dir + " cannot be written (" + std::strerror(err) + ")");
      return false;
    }
  }
  throw BasicError(kDeviceUnavailable,
                   path + " is in use by another program (its lock " + file + " keeps changing)");
}

void UucpLock::Release() {
  for (const std::string& file : files_)
    if (ReadHolder(file).kind == Holder::kOurs) ::unlink(file.c_str());
  files_.clear();
}

}  // namespace dorvale

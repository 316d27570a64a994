#include "platform/capped_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dorvale {
namespace {

// Returns the size of an open regular file, or -1 for anything else.
off_t RegularSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

void CappedLog::Append(std::string_view bytes) {
  UniqueFd log = Open();
  if (!log) return;
  if (static_cast<std::uint64_t>(RegularSize(log.Get())) >= cap_) {
    // An old generation that cannot be replaced (a directory of that name)
    // still must not let the log grow: it is emptied instead.
    if (std::rename(path_.c_str(), OldGeneration(path_).c_str()) == 0)
      log = Open();
    else
      (void)::ftruncate(log.Get(), 0);
    if (!log) return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(log.Get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t CappedLog::Room() {
  UniqueFd log = Open();
  if (!log) return 0;
  off_t size = RegularSize(log.Get());
  return static_cast<std::uint64_t>(size) >= cap_ ? 0 : cap_ - static_cast<std::uint64_t>(size);
}

// It is opened without waiting, in case it is a FIFO nobody reads, then
// made to wait for the disk as a file does.
UniqueFd CappedLog::Open() {
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  if (!fd || RegularSize(fd.Get()) < 0) return UniqueFd();
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace dorvale

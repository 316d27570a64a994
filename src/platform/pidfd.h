// A pidfd: a descriptor that turns readable when a child process ends.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace dorvale {

// Returns a pidfd (close-on-exec) for child `pid`, or -1 where the kernel
// has none (before Linux 5.3) or cannot give one now.
inline int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace dorvale

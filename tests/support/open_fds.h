// The descriptors this process holds open, to show that a failing call
// leaks none.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <set>

#include "base/scope_guard.h"

namespace dorvale::testing {

// Returns the numbers of the open descriptors, from /proc/self/fd (the
// descriptor that reads the list left out).
inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  UniqueDir dir(::opendir("/proc/self/fd"));
  if (!dir) return fds;
  int own = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  return fds;
}

}  // namespace dorvale::testing

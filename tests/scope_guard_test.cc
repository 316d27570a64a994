#include "base/scope_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace dorvale {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopeGuardTest, RunsWhenAnExceptionLeavesTheScopeButNotOnceDismissed) {
  int runs = 0;
  try {
    ScopeGuard guard([&] { ++runs; });
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  {
    ScopeGuard guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 1);
}

TEST(ScopeGuardTest, UniqueFdClosesOnceAndReleaseHandsItOver) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd a(fd);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fd);
  }
  EXPECT_FALSE(IsOpen(fd));
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd c(kept);
    EXPECT_EQ(c.Release(), kept);
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

}  // namespace
}  // namespace dorvale

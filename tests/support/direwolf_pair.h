// Two real Direwolf TNCs joined by audio, for a test or a suite: started
// by scripts/direwolf-pair.sh in a scratch directory and a network
// namespace of their own, stopped when the object goes.
//
// Their AGW and KISS ports exist only inside the namespace, so whatever
// talks to them runs there: a program through Inside() (its command line
// prefixed with "ip netns exec"), a forked child through EnterNamespace()
// before its exec, and the test itself through Connect(), which makes the
// socket on a thread of its own (a socket stays in the namespace it was
// made in, and the test's other threads stay where they are).
//
// A machine that cannot run the pair (not root, no ip, a package missing)
// gives a pair that is skipped with the reason; one that can and does not
// start it gives a failed pair with the ends of its logs. The pair warms
// up before it counts as running: a frame has crossed each way.
#pragma once

#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "support/temp_dir.h"

namespace dorvale::testing {

// Moves the calling thread into the named network namespace (one that
// "ip netns" made); false when it cannot.
bool EnterNetworkNamespace(const std::string& name);

struct DirewolfSettings {
  // Tries before a connect or a link is given up, and the seconds between
  // them; 0 leaves Direwolf's own (10 tries, a connect to an absent call
  // failing after about 50 s).
  int retry = 0;
  int frackSeconds = 0;
};

class DirewolfPair {
 public:
  explicit DirewolfPair(DirewolfSettings settings = {});
  ~DirewolfPair();
  DirewolfPair(const DirewolfPair&) = delete;
  DirewolfPair& operator=(const DirewolfPair&) = delete;

  bool running() const { return running_; }
  // True when this machine cannot run a pair at all.
  bool skipped() const { return skipped_; }
  // Why the pair does not run.
  const std::string& why() const { return why_; }

  const std::string& netns() const { return netns_; }
  int agwA() const { return agwA_; }
  int agwB() const { return agwB_; }
  int kissA() const { return kissA_; }
  int kissB() const { return kissB_; }
  // The scratch directory: the configurations and logs, room for more.
  const TempDir& dir() const { return dir_; }
  // What each Direwolf printed so far: the frames it heard and sent.
  std::string LogA() const;
  std::string LogB() const;

  // A command line that runs `argv` inside the namespace.
  std::vector<std::string> Inside(const std::vector<std::string>& argv) const;
  // Moves the calling thread into the namespace; false when it cannot.
  bool EnterNamespace() const;
  // A TCP connection to 127.0.0.1:`port` inside the namespace, blocking;
  // invalid when it cannot be made.
  UniqueFd Connect(int port) const;

 private:
  TempDir dir_;
  UniqueFd owner_;  // the lock whose end stops the pair (see the script)
  bool running_ = false;
  bool skipped_ = false;
  std::string why_;
  std::string netns_;
  int agwA_ = 0, agwB_ = 0, kissA_ = 0, kissB_ = 0;
};

}  // namespace dorvale::testing

// Skips the test when the machine cannot run `pair`, and fails it when the
// pair should have started and did not.
#define DORVALE_NEED_PAIR(pair)                         \
  do {                                                  \
    if ((pair).skipped()) GTEST_SKIP() << (pair).why(); \
    ASSERT_TRUE((pair).running()) << (pair).why();      \
  } while (0)

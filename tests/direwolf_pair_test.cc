// The Direwolf pair that end-to-end tests run against: it stays in a
// namespace that has only loopback, it really carries AX.25 between its
// two TNCs, it leaves nothing behind, and a machine that cannot run it
// says why.
#include "support/direwolf_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/agw_client.h"
#include "support/process_watch.h"

namespace dorvale::testing {
namespace {

using namespace tnc;

// Runs a shell command and returns what it printed.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  char buf[512];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Registers `call` on a client and waits for the server's yes.
void Register(AgwClient& client, const std::string& call) {
  ASSERT_TRUE(client.Send(AgwRegister(call)));
  std::optional<AgwFrame> answer = client.WaitKind(agw::kRegister, 5);
  ASSERT_TRUE(answer) << "no answer to registering " << call;
  EXPECT_TRUE(AgwRegistered(*answer));
}

bool Is(const AgwFrame& f, char kind) { return f.kind == kind; }

TEST(DirewolfPairTest, CarriesALinkBothWaysInANamespaceOfItsOwn) {
  DirewolfPair pair;
  DORVALE_NEED_PAIR(pair);
  // Direwolf listens on every interface: there must be no other than lo.
  std::string links = Output("ip -n " + pair.netns() + " -o link show");
  EXPECT_EQ(links.find("lo:"), links.find(':') + 2) << links;
  EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 1) << links;

  AgwClient a(pair.Connect(pair.agwA()));
  AgwClient b(pair.Connect(pair.agwB()));
  ASSERT_TRUE(a.connected() && b.connected());
  Register(a, "N0CALL");
  Register(b, "W1AW");
  ASSERT_TRUE(a.Send(AgwMonitorOn()));

  ASSERT_TRUE(b.Send(AgwConnect(0, "W1AW", "N0CALL")));
  std::optional<AgwFrame> made = b.WaitFor([](const AgwFrame& f) { return Is(f, 'C'); }, 20);
  ASSERT_TRUE(made) << pair.LogB();
  EXPECT_EQ(ClassifyLinkReport(*made), AgwLinkEvent::kConnected) << AgwText(*made);
  EXPECT_EQ(made->callFrom, "N0CALL");
  std::optional<AgwFrame> taken = a.WaitKind(agw::kConnect, 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(ClassifyLinkReport(*taken), AgwLinkEvent::kConnectedBy) << AgwText(*taken);
  EXPECT_EQ(taken->callFrom, "W1AW");

  ASSERT_TRUE(b.Send(AgwData(0, "W1AW", "N0CALL", "from B\r")));
  std::optional<AgwFrame> atA = a.WaitKind(agw::kData, 20);
  ASSERT_TRUE(atA);
  EXPECT_EQ(atA->data, "from B\r");
  ASSERT_TRUE(a.Send(AgwData(0, "N0CALL", "W1AW", std::string("\0\xff binary", 9))));
  std::optional<AgwFrame> atB = b.WaitKind(agw::kData, 20);
  ASSERT_TRUE(atB);
  EXPECT_EQ(atB->data, std::string("\0\xff binary", 9));

  ASSERT_TRUE(b.Send(AgwDisconnect(0, "W1AW", "N0CALL")));
  std::optional<AgwFrame> ended = a.WaitKind(agw::kDisconnect, 20);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ClassifyLinkReport(*ended), AgwLinkEvent::kDisconnected);
  // A's monitor saw B's I frame go by.
  bool heard = false;
  for (const AgwFrame& f : a.all())
    heard = heard || (f.kind == agw::kMonitorInfo && AgwText(f).find("from B") != std::string_view::npos);
  EXPECT_TRUE(heard);
}

TEST(DirewolfPairTest, StopLeavesNoProcessAndNoNamespace) {
  std::vector<pid_t> pids;
  std::string netns;
  {
    DirewolfPair pair;
    DORVALE_NEED_PAIR(pair);
    netns = pair.netns();
    for (const char* file : {"pair/a/direwolf.pid", "pair/b/direwolf.pid", "pair/pulse.pid"})
      pids.push_back(static_cast<pid_t>(std::stol(Slurp(pair.dir().Path(file)))));
    for (pid_t pid : pids) EXPECT_EQ(kill(pid, 0), 0) << pid;
  }
  for (pid_t pid : pids) EXPECT_TRUE(ProcessEnds(pid, 1)) << pid;
  EXPECT_EQ(Output("ip netns list").find(netns), std::string::npos);
}

TEST(DirewolfPairTest, AnOwnerKilledBeforeItsStopTakesThePairWithIt) {
  // A test that a timeout kills never runs its destructor: its pair must
  // not stay on, holding the machine's sound and ports for every later run.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // not held open by the pair's programs
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    close(fds[0]);
    std::string said = "skip";
    {
      auto* pair = new DirewolfPair;  // never deleted: the process is killed
      if (pair->running()) {
        said = pair->netns() + " " + pair->dir().path();
        for (const char* file : {"pair/a/direwolf.pid", "pair/b/direwolf.pid", "pair/pulse.pid"})
          said += " " + Slurp(pair->dir().Path(file));
      } else if (!pair->skipped()) {
        said = "failed";
      }
    }
    said += "\n";
    if (write(fds[1], said.data(), said.size()) < 0) _exit(1);
    raise(SIGKILL);
  }
  close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(owner, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  if (said == "skip\n") GTEST_SKIP() << "the pair cannot run here";
  ASSERT_NE(said, "failed\n") << "the pair did not start";
  std::istringstream words(said);
  std::string netns, dir;
  words >> netns >> dir;
  std::vector<pid_t> pids;
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  ASSERT_EQ(pids.size(), 3u) << said;
  for (pid_t pid : pids) EXPECT_TRUE(ProcessEnds(pid, 10)) << pid;
  for (int i = 0; i < 100 && Output("ip netns list").find(netns) != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Output("ip netns list").find(netns), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(DirewolfPairTest, AMachineWithoutThePackagesSkipsWithTheReason) {
  TempDir dir;
  std::string command = std::string("env PATH=") + dir.path() + " /bin/bash " + DORVALE_PAIR_SCRIPT +
                        " start " + dir.Path("pair") + " 2>&1; echo status=$?";
  std::string said = Output(command);
  // As root the first thing missing is ip; as anyone else, root.
  EXPECT_NE(said.find("skipped: "), std::string::npos) << said;
  EXPECT_NE(said.find("status=77"), std::string::npos) << said;
  EXPECT_FALSE(std::ifstream(dir.Path("pair/pair.env"))) << "nothing was started";
}

}  // namespace
}  // namespace dorvale::testing

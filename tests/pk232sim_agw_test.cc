// pk232sim --agw-remote: the script's remote stations on the air through an
// AGW server. Against a fake server in the test, frame by frame; then
// against a real Direwolf pair, with the test as the station on A.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "pk232sim/agw_remote.h"
#include "pk232sim/options.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "support/agw_client.h"
#include "support/direwolf_pair.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace pk232sim {
namespace {

using dorvale::testing::AgwClient;
using dorvale::testing::DirewolfPair;
using dorvale::testing::FakeAgwServer;
using dorvale::testing::TempDir;
using pk232sim::testing::ReadFile;
using pk232sim::testing::SimProcess;
using namespace dorvale::tnc;
using namespace std::literals;

// One row of the table below. A row with an empty host expects a refusal, and its two port numbers
// are then not looked at.
struct EndpointCase {
  const char* text;
  const char* host;  // "" when the text is refused
  int port;
  int radioPort;
};

TEST(AgwRemoteOptionTest, ReadsTheServerAndTheRadioPort) {
  const EndpointCase cases[] = {
      {"127.0.0.1:8000", "127.0.0.1", 8000, 1},
      {"localhost:8010:2", "localhost", 8010, 2},
      {"[::1]:8000", "::1", 8000, 1},
      {"[::1]:8000:3", "::1", 8000, 3},
      {"8000", "127.0.0.1", 8000, 1},
      {"host:8000:0", "", 0, 0},
      {"host:8000:256", "", 0, 0},
      {"host:8000:x", "", 0, 0},
      {"host:8000:", "", 0, 0},
      {"host:0", "", 0, 0},
      {"a:b:c:d", "", 0, 0},
  };
  for (const EndpointCase& c : cases) {
    std::string error;
    std::optional<AgwEndpoint> e = ParseAgwEndpoint(c.text, &error);
    // Tests the first character of the host, so an empty string picks the refusal branch, which
    // also wants a reason in `error`.
    if (!*c.host) {
      EXPECT_FALSE(e) << c.text;
      EXPECT_NE(error, "") << c.text;
      continue;
    }
    // This must stop the test on failure, since the lines below dereference `e`.
    ASSERT_TRUE(e) << c.text << ": " << error;
    EXPECT_EQ(e->server.host, c.host) << c.text;
    EXPECT_EQ(e->server.port, c.port) << c.text;
    EXPECT_EQ(e->radioPort, c.radioPort) << c.text;
  }
  OptionsResult both = ParseOptions({"--agw-remote", "127.0.0.1:8000", "--link", "x"});
  EXPECT_NE(both.error, "") << "a remote over the air has no TNC of its own to serve";
  OptionsResult alone = ParseOptions({"--agw-remote", "127.0.0.1:8000", "--agw-call", "K1ABC"});
  EXPECT_EQ(alone.error, "");
  EXPECT_EQ(alone.options.agwCall, "K1ABC");
}

TEST(AgwRemoteScriptTest, AConnectMayNameTheStationItCalls) {
  Script s = ParseScript("connect W1AW N0CALL\nconnect K1ABC\n");
  ASSERT_TRUE(s.errors.empty());
  EXPECT_EQ(s.commands[0].text, "W1AW");
  EXPECT_EQ(s.commands[0].station, "N0CALL");
  EXPECT_EQ(s.commands[1].station, "");
  // On the simulator's own TNC a named station must be that TNC.
  Tnc tnc;
  std::vector<std::string> reports;
  RunnerHooks hooks;
  hooks.report = [&](const std::string& m) { reports.push_back(m); };
  ScriptRunner runner(ParseScript("connect W1AW N0CALL\nconnect W1AW pk232\n").commands, tnc, hooks, false);
  // One call at time 0 carries out both commands, so a connect that is refused does not hold up
  // the next. The single report shows that the second connect raised no complaint, although it
  // gives the call in lower case.
  runner.Run(Time(0));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "script line 1: no station N0CALL here: the TNC's call is PK232");
  EXPECT_TRUE(tnc.connected()) << "the second connect names the TNC's own call";
}

// The simulator against a fake server: the test reads each frame it sends
// and answers as Direwolf does.
class AgwRemoteTest : public ::testing::Test {
 protected:
  // Starts the simulator with `script`, and takes its connection.
  void Start(const std::string& script, std::vector<std::string> extra = {}) {
    // The script has to be on disk before the process starts, because the simulator is given only
    // its path.
    dir.Put("remote.script", script);
    std::vector<std::string> args = {"--agw-remote",
                                     "127.0.0.1:" + std::to_string(server.port()),
                                     "--script",
                                     dir.Path("remote.script"),
                                     "--exit-after-script",
                                     "--mycall",
                                     "N0CALL"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(args, dir.Path("sim.err"));
    ASSERT_TRUE(server.Accept()) << Err();
    // W1AW is registered first even when the script calls as K1ABC. With no --agw-call given it is
    // also the call that beacons leave from.
    ExpectNext(AgwRegister("W1AW"));
  }

  AgwClient& client() { return server.client(); }
  std::string Err() const { return ReadFile(dir.Path("sim.err")); }

  // The next frame from the simulator must be `expected`, byte for byte.
  void ExpectNext(const AgwFrame& expected, double seconds = 5) {
    // The predicate takes any frame, so nothing is skipped: a frame that is extra or out of order
    // fails the comparison below instead of being passed over.
    std::optional<AgwFrame> f = client().WaitFor([](const AgwFrame&) { return true; }, seconds);
    ASSERT_TRUE(f) << "waited for '" << expected.kind << "'\n" << Err();
    // Comparing the encoded form covers the header fields as well as the data, so a wrong radio
    // port fails too.
    EXPECT_EQ(EncodeAgwFrame(*f), EncodeAgwFrame(expected))
        << "got '" << f->kind << "' " << f->callFrom << ">" << f->callTo << " " << f->data;
  }

  // Answers as the server would.
  void Answer(AgwFrame f) { ASSERT_TRUE(client().Send(f)); }
  // Grants a registration: the answer is the same kind of frame for the same call, with a single
  // data byte of 1.
  void Registered(const std::string& call) {
    AgwFrame yes = AgwRegister(call);
    yes.data = "\x01";
    Answer(yes);
  }
  // Sends a link report as the server words it. `from` is the distant station and `to` is the
  // simulator's call, the reverse of the simulator's own frames.
  void Report(char kind, const std::string& from, const std::string& to, const std::string& text) {
    AgwFrame f;
    f.kind = kind;
    f.callFrom = from;
    f.callTo = to;
    // The text ends in CR and NUL. The NUL is built by count because appending the literal "\0"
    // would add nothing.
    f.data = text + "\r" + std::string(1, '\0');
    Answer(f);
  }
  // Answers a 'Y' question with the number of frames still held. The calls stand in the same order
  // as in the question. The count is four bytes, low byte first, and only the low byte is filled
  // in, so `count` must stay below 256.
  void Held(const std::string& from, const std::string& to, std::uint32_t count) {
    AgwFrame f = AgwConnectionQueueQuery(0, from, to);
    f.data = std::string(4, '\0');
    f.data[0] = static_cast<char>(count);
    Answer(f);
  }

  // The script's connect from W1AW comes, and the station answers it.
  void Linked() {
    ExpectNext(AgwConnect(0, "W1AW", "N0CALL"));
    Report('C', "N0CALL", "W1AW", "*** CONNECTED With Station N0CALL");
  }

  // Takes the data frames up to the next 'Y' question.
  std::vector<std::string> DataUntilAsked() {
    // The question itself is consumed, so a test goes straight on to Held(). After 5 s without a
    // frame the failure is recorded and whatever came so far is returned.
    std::vector<std::string> data;
    while (std::optional<AgwFrame> f = client().WaitFor([](const AgwFrame&) { return true; }, 5)) {
      if (f->kind == agw::kConnectionQueue) return data;
      EXPECT_EQ(f->kind, agw::kData);
      data.push_back(f->data);
    }
    ADD_FAILURE() << "no question came\n" << Err();
    return data;
  }

  // Members are destroyed in reverse order, so the simulator goes first, while its server and the
  // directory with its files still exist.
  TempDir dir;
  FakeAgwServer server;
  std::unique_ptr<SimProcess> sim;
};

TEST_F(AgwRemoteTest, ACallerConnectsSendsLinesAFileAndABeaconAndLeaves) {
  std::string blob;
  // The values wrap at 256, so the file holds awkward bytes: byte 0 is NUL and byte 75 is a CR
  // (525 - 512 = 13). Neither may end a frame early or be changed.
  for (int i = 0; i < 300; ++i) blob.push_back(static_cast<char>(i * 7));
  dir.Put("blob.bin", blob);
  Start("connect K1ABC\nwait-for welcome 10\nsend first line\nsend\nsend-file " + dir.Path("blob.bin") +
        "\nbeacon Mail for N0CALL\ndisconnect\n");
  ExpectNext(AgwRegister("K1ABC"));
  // The connect is expected before either registration has been answered, so the simulator must
  // not wait for those answers.
  ExpectNext(AgwConnect(0, "K1ABC", "N0CALL"));
  Registered("W1AW");
  Registered("K1ABC");
  Report('C', "N0CALL", "K1ABC", "*** CONNECTED With Station N0CALL");
  Answer(AgwData(0, "N0CALL", "K1ABC", "welcome\r"));
  // The beacon leaves at once; the link's data as frames of at most 128.
  ExpectNext(AgwUnproto(0, "W1AW", "BEACON", "Mail for N0CALL"));
  // Each send has a frame of its own, and a bare "send" gives only the CR. The 300 bytes of the
  // file become 128 + 128 + 44.
  EXPECT_EQ(DataUntilAsked(), (std::vector<std::string>{"first line\r", "\r", blob.substr(0, 128),
                                                        blob.substr(128, 128), blob.substr(256)}));
  // The disconnect waits until the server holds nothing.
  Held("K1ABC", "N0CALL", 2);
  // A count of 2 brings another question and no disconnect; only the 0 that follows releases it.
  ExpectNext(AgwConnectionQueueQuery(0, "K1ABC", "N0CALL"));
  Held("K1ABC", "N0CALL", 0);
  ExpectNext(AgwDisconnect(0, "K1ABC", "N0CALL"));
  Report('d', "N0CALL", "K1ABC", "*** DISCONNECTED From Station N0CALL");
  EXPECT_EQ(sim->Wait(), 0) << Err();
}

TEST_F(AgwRemoteTest, DataWaitsWhileTheServerHoldsTwoWindows) {
  // Exactly 30 full frames, which the test sees leave as 16, then 7, then 7.
  dir.Put("big.bin", std::string(30 * 128, 'x'));
  Start("connect W1AW\nsend-file " + dir.Path("big.bin") + "\ndisconnect\n");
  Linked();
  EXPECT_EQ(DataUntilAsked().size(), 16u);
  // Still 16 held: nothing more, and the question again a little later.
  Held("W1AW", "N0CALL", 16);
  ExpectNext(AgwConnectionQueueQuery(0, "W1AW", "N0CALL"));
  EXPECT_TRUE(client().queue().empty());
  Held("W1AW", "N0CALL", 9);
  // With 9 still held there is room for 16 - 9 = 7 more, after which the simulator asks again.
  EXPECT_EQ(DataUntilAsked().size(), 7u);
  Held("W1AW", "N0CALL", 0);
  // An empty server has room for 16, but only 30 - 16 - 7 = 7 frames are left.
  EXPECT_EQ(DataUntilAsked().size(), 7u) << "the last of the 30";
  Held("W1AW", "N0CALL", 0);
  ExpectNext(AgwDisconnect(0, "W1AW", "N0CALL"));
  Report('d', "N0CALL", "W1AW", "*** DISCONNECTED From Station N0CALL");
  EXPECT_EQ(sim->Wait(), 0) << Err();
}

TEST_F(AgwRemoteTest, TheStationConnectsToTheRemoteAndEndsTheLink) {
  Start("wait-for hello 10\nsend hi from W1AW\nwait-for 73 10\nprint done\n", {"--strict"});
  // The script has no connect here: the station calls in. "To" marks a link made by the other
  // side, where "With" answers the simulator's own call.
  Report('C', "N0CALL", "W1AW", "*** CONNECTED To Station N0CALL");
  Answer(AgwData(0, "N0CALL", "W1AW", "hello\r"));
  EXPECT_EQ(DataUntilAsked(), std::vector<std::string>{"hi from W1AW\r"});
  Held("W1AW", "N0CALL", 0);
  // The awaited text may stand anywhere in what arrives: "so 73" satisfies "wait-for 73".
  Answer(AgwData(0, "N0CALL", "W1AW", "so 73\r"));
  Report('d', "N0CALL", "W1AW", "*** DISCONNECTED From Station N0CALL");
  EXPECT_EQ(sim->Wait(), 0) << Err();
  EXPECT_NE(Err().find("done"), std::string::npos) << Err();
}

TEST_F(AgwRemoteTest, AConnectNobodyAnswersIsReportedAndTheScriptGoesOn) {
  Start("connect W1AW K9ZZZ\nprint after the connect\nwait-command ECHO\n");
  ExpectNext(AgwConnect(0, "W1AW", "K9ZZZ"));
  Report('d', "K9ZZZ", "W1AW", "*** DISCONNECTED RETRYOUT With K9ZZZ");
  EXPECT_EQ(sim->Wait(), 0) << Err();
  std::string err = Err();
  // The newline is part of the check. A connect that is to be tried again has "; calling again" in
  // that place, and this one was given no seconds.
  EXPECT_NE(err.find("script line 1: no link: *** DISCONNECTED RETRYOUT With K9ZZZ\n"), std::string::npos)
      << err;
  EXPECT_LT(err.find("no link"), err.find("after the connect"));
  EXPECT_NE(err.find("script line 3: the station's TNC is not seen over the air"), std::string::npos) << err;
}

TEST_F(AgwRemoteTest, AConnectGivenSecondsCallsAgainUntilTheStationIsOnTheAir) {
  Start("connect W1AW 60\nsend made it\ndisconnect\n", {"--strict"});
  ExpectNext(AgwConnect(0, "W1AW", "N0CALL"));
  Report('d', "N0CALL", "W1AW", "*** DISCONNECTED RETRYOUT With N0CALL");
  // The simulator wakes by itself for the next call.
  ExpectNext(AgwConnect(0, "W1AW", "N0CALL"), 10);
  Report('C', "N0CALL", "W1AW", "*** CONNECTED With Station N0CALL");
  EXPECT_EQ(DataUntilAsked(), std::vector<std::string>{"made it\r"});
  Held("W1AW", "N0CALL", 0);
  ExpectNext(AgwDisconnect(0, "W1AW", "N0CALL"));
  Report('d', "N0CALL", "W1AW", "*** DISCONNECTED From Station N0CALL");
  // A call that fails but is tried again does not count against the script, even with --strict.
  EXPECT_EQ(sim->Wait(), 0) << Err();
  EXPECT_NE(Err().find("script line 1: no link: *** DISCONNECTED RETRYOUT With N0CALL; calling again\n"),
            std::string::npos)
      << Err();
}

TEST_F(AgwRemoteTest, AServerThatGoesAwayEndsTheSimulatorWithTheReason) {
  Start("connect W1AW\nwait-for never\n");
  ExpectNext(AgwConnect(0, "W1AW", "N0CALL"));
  // The connect is still unanswered when the connection drops, so neither the script nor the link
  // could have ended the process.
  server.Drop();
  EXPECT_EQ(sim->Wait(), 1) << Err();
  EXPECT_NE(Err().find("closed the connection"), std::string::npos) << Err();
}

TEST_F(AgwRemoteTest, AFloodFromTheStationIsReadToTheEnd) {
  Start("connect W1AW\nwait-for END 30\nprint got it all\n");
  Linked();
  std::string flood;
  // With the 36-byte header each frame takes 164 bytes, so the 8000 come to 1,312,000 bytes, far
  // more than one read. Long runs of a single letter cannot contain the END that the script waits
  // for.
  for (int i = 0; i < 8000; ++i)
    flood += EncodeAgwFrame(AgwData(0, "N0CALL", "W1AW", std::string(128, 'a' + i % 26)));
  flood += EncodeAgwFrame(AgwData(0, "N0CALL", "W1AW", "END\r"));
  // MSG_NOSIGNAL turns a connection closed by the simulator into a failed assertion; without it
  // SIGPIPE could kill the whole test program.
  ASSERT_EQ(send(client().fd(), flood.data(), flood.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(flood.size()));
  EXPECT_EQ(sim->Wait(30), 0) << Err();
  EXPECT_NE(Err().find("got it all"), std::string::npos) << Err();
}

TEST_F(AgwRemoteTest, ASignalEndsItWhileItWaitsOnTheAir) {
  Start("connect W1AW\n");
  ExpectNext(AgwConnect(0, "W1AW", "N0CALL"));
  // The connect is never answered, so the script cannot finish and --exit-after-script cannot be
  // what ends the process.
  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->Wait(2), 0) << Err();
}

TEST(AgwRemoteStartTest, NoServerAtTheAddressIsAFailureWithTheReason) {
  TempDir dir;
  int port = 0;
  {
    FakeAgwServer gone;  // a port nobody listens on once it is gone
    port = gone.port();
  }
  dir.Put("s", "connect W1AW\n");
  // Without --exit-after-script here, the exit must come from the failed connection itself.
  SimProcess sim({"--agw-remote", "127.0.0.1:" + std::to_string(port), "--script", dir.Path("s")},
                 dir.Path("err"));
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(ReadFile(dir.Path("err")).find("no AGW server at 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << ReadFile(dir.Path("err"));
}

// The simulator on Direwolf B plays the caller; the test on Direwolf A is
// the station.
TEST(AgwRemoteDirewolfTest, ACallerOnBConnectsTalksBeaconsAndLeaves) {
  DirewolfPair pair;
  DORVALE_NEED_PAIR(pair);
  AgwClient station(pair.Connect(pair.agwA()));
  ASSERT_TRUE(station.connected());
  ASSERT_TRUE(station.Send(AgwRegister("N0CALL")));
  ASSERT_TRUE(station.Send(AgwMonitorOn()));
  // The station's registration must be confirmed before the simulator starts, or its call could
  // reach a Direwolf that does not yet know N0CALL.
  ASSERT_TRUE(station.WaitKind(agw::kRegister, 5));
  pair.dir().Put("caller.script",
                 "connect W1AW\nwait-for \"Ready\\r\" 30\nsend line one\nsend line two\n"
                 "beacon Mail for N0CALL\nwait-for \"bye\\r\" 60\ndisconnect\n");
  // --agw-call differs from the script's W1AW, so that the beacon's sender can be told from the
  // caller's.
  SimProcess sim({"--agw-remote", "127.0.0.1:" + std::to_string(pair.agwB()), "--script",
                  pair.dir().Path("caller.script"), "--exit-after-script", "--strict", "--mycall", "N0CALL",
                  "--agw-call", "K1ABC"},
                 pair.dir().Path("sim.err"), false, pair.netns());
  // Reads the three logs when called, so a failure message shows them as they are at that moment.
  auto err = [&] { return ReadFile(pair.dir().Path("sim.err")) + pair.LogA() + pair.LogB(); };

  std::optional<AgwFrame> linked = station.WaitKind(agw::kConnect, 30);
  ASSERT_TRUE(linked) << err();
  EXPECT_EQ(linked->callFrom, "W1AW");
  EXPECT_EQ(ClassifyLinkReport(*linked), AgwLinkEvent::kConnectedBy);
  ASSERT_TRUE(station.Send(AgwData(0, "N0CALL", "W1AW", "Ready\r")));
  std::string got;
  // The two lines may arrive in one frame or in several, so the loop counts bytes, 18 in all, and
  // not frames.
  while (got.size() < "line one\rline two\r"sv.size()) {
    std::optional<AgwFrame> d = station.WaitKind(agw::kData, 30);
    ASSERT_TRUE(d) << got << "\n" << err();
    got += d->data;
  }
  EXPECT_EQ(got, "line one\rline two\r");
  // Sent only once both lines have arrived. It releases the script's last wait, and the disconnect
  // follows.
  ASSERT_TRUE(station.Send(AgwData(0, "N0CALL", "W1AW", "bye\r")));
  std::optional<AgwFrame> ended = station.WaitKind(agw::kDisconnect, 60);
  ASSERT_TRUE(ended) << err();
  EXPECT_EQ(ClassifyLinkReport(*ended), AgwLinkEvent::kDisconnected);
  EXPECT_EQ(sim.Wait(30), 0) << err();
  // The beacon went out from the remotes' own call, heard on A.
  bool heard = false;
  // The beacon can come in while the test is waiting for other kinds of frame, so the search goes
  // over everything received. It relies on the monitoring switched on at the start.
  for (const AgwFrame& f : station.all())
    heard = heard || (f.kind == agw::kMonitorUnproto && f.callFrom == "K1ABC" &&
                      AgwText(f).find("Mail for N0CALL") != std::string_view::npos);
  EXPECT_TRUE(heard) << err();
}

}  // namespace
}  // namespace pk232sim

// Tests of two linked simulators: the peer frames, two TNCs bridged in
// memory as the two simulators bridge them over their link, and the peer
// connection itself on the loopback address.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "pk232sim/peer_bridge.h"
#include "pk232sim/peer_frames.h"
#include "pk232sim/peer_link.h"
#include "pk232sim/tnc.h"

namespace pk232sim {
namespace {

constexpr char kCmd = 3;

Time Ms(long ms) { return std::chrono::milliseconds(ms); }

TEST(PeerFramesTest, RoundTripCutAnywhere) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const Frame frames[] = {{FrameType::kHello, std::string(kPeerHello)},
                          {FrameType::kBytes, all},
                          {FrameType::kDisconnect, ""},
                          {FrameType::kLine, std::string(70000, 'x')}};
  std::string stream;
  for (const Frame& f : frames) stream += EncodeFrame(f);
  FrameReader reader;
  std::vector<Frame> got;
  std::string error;
  for (char c : stream) {
    reader.Feed(std::string_view(&c, 1));
    while (std::optional<Frame> f = reader.Next(&error)) got.push_back(*f);
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(got, std::vector<Frame>(std::begin(frames), std::end(frames)));
}

TEST(PeerFramesTest, RejectsAStreamThatIsNoPeer) {
  const std::string streams[] = {
      "PK-232 simulator ready\r\n",         // a station port
      std::string("B\x7f\xff\xff\xff", 5),  // a frame far too long
      EncodeFrame({FrameType::kLine, "ok"}) + std::string("Z\0\0\0\0", 5),
  };
  for (const std::string& stream : streams) {
    FrameReader reader;
    reader.Feed(stream);
    std::string error;
    while (reader.Next(&error)) {
    }
    EXPECT_NE(error, "") << stream;
  }
}

TEST(PeerLinkedTncTest, ConnectRequestGivesTheSameBytesAsALinkMadeAtOnce) {
  Tnc alone, linked({.connectIsRequest = true});
  for (Tnc* t : {&alone, &linked}) t->Feed("*ECHO OFF\rC bbb\r", Ms(0));
  EXPECT_FALSE(linked.connected());
  EXPECT_EQ(linked.requestedCall(), "BBB");
  linked.RemoteConnect("BBB");
  EXPECT_EQ(linked.TakeOutput(), alone.TakeOutput());
  EXPECT_EQ(linked.mode(), Mode::kConverse);
  EXPECT_EQ(linked.requestedCall(), "");
}

// Two TNCs, AAA and BBB, each with its bridge, the frames between them
// passing through the encoder and reader as over the real link.
class LinkedPairTest : public ::testing::Test {
 public:
  struct Side {
    explicit Side(const char* call, std::deque<std::string>& outbox)
        : tnc({.myCall = call, .connectIsRequest = true}),
          bridge(tnc, [&outbox](const Frame& f) { outbox.push_back(EncodeFrame(f)); }) {}
    Tnc tnc;
    PeerBridge bridge;
    FrameReader reader;
    std::string seen;  // everything the TNC said to its station
  };

  void SetUp() override {
    for (Side* s : {&a, &b}) {
      s->bridge.Up();
      Station(*s, "*ECHO OFF\r");
      s->seen.clear();
    }
  }

  // The station of `side` sends bytes at `ms`; then everything settles.
  void Station(Side& side, std::string_view bytes, long ms = 0) {
    side.tnc.Feed(bytes, Ms(ms));
    Settle();
  }

  // Carries events and frames both ways until nothing more happens.
  void Settle() {
    for (bool busy = true; busy;) {
      busy = Pass(a, toB, b) | Pass(b, toA, a);
    }
  }

  // Hands one side's events to its bridge and its frames to the other side.
  bool Pass(Side& from, std::deque<std::string>& outbox, Side& to) {
    std::vector<TncEvent> events = from.tnc.TakeEvents();
    from.bridge.Observe(events);
    from.seen += from.tnc.TakeOutput();
    bool busy = !events.empty() || !outbox.empty();
    std::string error;
    for (; !outbox.empty(); outbox.pop_front()) to.reader.Feed(outbox.front());
    while (std::optional<Frame> f = to.reader.Next(&error)) to.bridge.Received(*f);
    EXPECT_EQ(error, "");
    return busy;
  }

  // Returns and forgets what a side's station was sent.
  std::string Seen(Side& side) {
    Settle();
    return std::exchange(side.seen, "");
  }

  // Links the two from A's station and forgets the reports.
  void Link() {
    Station(a, "C BBB\r");
    ASSERT_TRUE(a.tnc.connected() && b.tnc.connected());
    Seen(a);
    Seen(b);
  }

  std::deque<std::string> toA, toB;
  Side a{"AAA", toB};
  Side b{"BBB", toA};
};

TEST_F(LinkedPairTest, StationConnectLinksBothWithTheOtherCallInColumn18) {
  Station(a, "c bbb\r");
  EXPECT_EQ(Seen(a), "\r\n*** CONNECTED to BBB\r\n");
  std::string atB = Seen(b);
  EXPECT_EQ(atB, "\r\n*** CONNECTED to AAA\r\n");
  EXPECT_EQ(atB.substr(2 + 17, 3), "AAA");
  EXPECT_EQ(a.tnc.mode(), Mode::kConverse);
  EXPECT_EQ(b.tnc.mode(), Mode::kConverse);
  EXPECT_EQ(b.tnc.remoteCall(), "AAA");
}

TEST_F(LinkedPairTest, ConverseLinesCrossAndALastLineBeforeTheDisconnectGoes) {
  Link();
  Station(a, "hello B\rand\x08\x08\x08more\r");
  EXPECT_EQ(Seen(b), "hello B\r\nmore\r\n");
  Station(b, "hi A\r");
  EXPECT_EQ(Seen(a), "hi A\r\n");
  // The line and the disconnect in one chunk: the line still reaches B.
  Station(a, std::string("73\r") + kCmd + "D\r");
  EXPECT_EQ(Seen(b), "73\r\n*** DISCONNECTED\r\ncmd:");
  EXPECT_EQ(Seen(a), "\r\ncmd:\r\n*** DISCONNECTED\r\ncmd:");
  EXPECT_FALSE(a.tnc.connected() || b.tnc.connected());
  EXPECT_EQ(b.tnc.mode(), Mode::kCommand);
}

TEST_F(LinkedPairTest, TransparentBytesPassUnchangedAndTheEscapeStaysLocal) {
  Link();
  for (Side* s : {&a, &b}) Station(*s, std::string(1, kCmd) + "T\r", 0);
  Seen(a);
  Seen(b);
  std::string all;
  for (int i = 0; i < 20000; ++i) all.push_back(static_cast<char>(i % 256));
  Station(a, all, 2000);
  EXPECT_EQ(Seen(b), all);
  // Command characters that are no escape are data; an escape is not.
  Station(a, "\x03\x03", 2100);
  Station(a, "\x03\x03\x03", 4000);
  a.tnc.Advance(Ms(5000));
  Settle();
  EXPECT_EQ(Seen(b), "\x03\x03");
  EXPECT_EQ(a.tnc.mode(), Mode::kCommand);
  EXPECT_EQ(b.tnc.mode(), Mode::kTransparent);
  Station(b, "back", 5100);
  EXPECT_EQ(Seen(a), "\r\ncmd:back");
}

TEST_F(LinkedPairTest, ScriptConnectAndDisconnectActOnBothSides) {
  std::string why;
  EXPECT_EQ(b.bridge.Connect("aaa", &why), LinkAnswer::kPending);
  Settle();
  EXPECT_EQ(Seen(a), "\r\n*** CONNECTED to BBB\r\n");
  EXPECT_EQ(Seen(b), "\r\n*** CONNECTED to AAA\r\n");
  EXPECT_EQ(a.bridge.Connect("BBB", &why), LinkAnswer::kRefused);
  EXPECT_EQ(why, "already connected to BBB");
  EXPECT_TRUE(a.bridge.Disconnect());
  EXPECT_EQ(Seen(a), "*** DISCONNECTED\r\ncmd:");
  EXPECT_EQ(Seen(b), "*** DISCONNECTED\r\ncmd:");
  EXPECT_FALSE(a.bridge.Disconnect());
}

TEST_F(LinkedPairTest, CrossingRequestsEndTheSameOnBothSides) {
  // Which request wins depends on timing; the two ends must agree.
  a.tnc.Feed("C BBB\r", Ms(0));
  b.tnc.Feed("C AAA\r", Ms(0));
  Settle();
  EXPECT_EQ(a.tnc.connected(), b.tnc.connected());
  if (a.tnc.connected()) {
    EXPECT_EQ(a.tnc.remoteCall(), "BBB");
    EXPECT_EQ(b.tnc.remoteCall(), "AAA");
  }
  EXPECT_NE(Seen(a).find("BBB busy"), std::string::npos);
  EXPECT_EQ(a.tnc.requestedCall() + b.tnc.requestedCall(), "");
  if (a.tnc.connected()) {
    EXPECT_TRUE(a.bridge.Disconnect());
  }
  Settle();
  EXPECT_FALSE(b.tnc.connected());
}

TEST_F(LinkedPairTest, BusyWhileItsOwnRequestIsOut) {
  b.tnc.Feed("C W1AW\r", Ms(0));  // not yet passed on when A asks
  Station(a, "C BBB\r");
  EXPECT_EQ(Seen(a), "\r\n*** BBB busy\r\n*** DISCONNECTED\r\ncmd:");
  EXPECT_EQ(Seen(b), "\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
}

struct FailureCase {
  const char* name;
  std::function<void(LinkedPairTest&)> act;
  const char* atA;  // what A's station is shown
  const char* atB;
};

// Names a case in test output.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LinkFailureTest : public LinkedPairTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LinkFailureTest, EndsWithoutALink) {
  GetParam().act(*this);
  EXPECT_EQ(Seen(a), GetParam().atA);
  EXPECT_EQ(Seen(b), GetParam().atB);
  EXPECT_FALSE(a.tnc.connected() || b.tnc.connected());
  EXPECT_EQ(a.tnc.requestedCall(), "");
  EXPECT_EQ(b.tnc.requestedCall(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFailureTest,
    ::testing::Values(FailureCase{"WrongCall", [](LinkedPairTest& t) { t.Station(t.a, "C W1AW\r"); },
                                  "\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:", ""},
                      FailureCase{"PeerNotLinked",
                                  [](LinkedPairTest& t) {
                                    t.a.bridge.Down();
                                    t.Station(t.a, "C BBB\r");
                                  },
                                  "\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:", ""},
                      FailureCase{"CancelledBeforeTheAnswer",
                                  [](LinkedPairTest& t) {
                                    t.a.tnc.Feed("C BBB\r", Ms(0));
                                    t.a.tnc.Feed(std::string(1, kCmd) + "D\r", Ms(0));
                                    t.Settle();
                                  },
                                  "\r\n*** DISCONNECTED\r\ncmd:",
                                  "\r\n*** CONNECTED to AAA\r\n*** DISCONNECTED\r\ncmd:"},
                      FailureCase{"PeerLinkLostWhileLinked",
                                  [](LinkedPairTest& t) {
                                    t.Link();
                                    t.a.bridge.Down();
                                    t.b.bridge.Down();
                                  },
                                  "*** DISCONNECTED\r\ncmd:", "*** DISCONNECTED\r\ncmd:"}),
    [](const auto& info) { return std::string(info.param.name); });

// One end of a real peer link, counting what its hooks saw.
struct PeerEnd {
  PeerEnd()
      : link({[this] { ++ups; }, [this] { ++downs; }, [this](const Frame& f) { frames.push_back(f); },
              [](const std::string&) {}}) {}
  PeerLink link;
  int ups = 0, downs = 0;
  std::vector<Frame> frames;
};

// Runs the ends' loops, sleeping in poll(), until `done` or `seconds` pass.
bool RunUntil(const std::vector<PeerEnd*>& ends, const std::function<bool()>& done, double seconds = 10) {
  static const auto start = std::chrono::steady_clock::now();
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    Time now = std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - start);
    for (PeerEnd* e : ends) {
      e->link.Service(now);
      e->link.Flush(now);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::vector<pollfd> fds;
    for (PeerEnd* e : ends) e->link.Watch(fds);
    poll(fds.data(), fds.size(), 20);
  }
}

TEST(PeerLinkTest, ConnectorStartedFirstKeepsTryingAndComesBackAfterALoss) {
  std::string error;
  int port = 0;
  {
    PeerEnd probe;  // finds a free port, then frees it
    ASSERT_TRUE(probe.link.Listen({"127.0.0.1", 0}, &error)) << error;
    port = probe.link.bound().port;
  }
  PeerEnd connector;
  connector.link.Connect({"127.0.0.1", port}, Time(0));
  EXPECT_FALSE(RunUntil(
      {&connector}, [&] { return connector.ups > 0; }, 0.4));

  auto listener = std::make_unique<PeerEnd>();
  ASSERT_TRUE(listener->link.Listen({"127.0.0.1", port}, &error)) << error;
  ASSERT_TRUE(
      RunUntil({&connector, listener.get()}, [&] { return connector.ups == 1 && listener->ups == 1; }));
  connector.link.Send({FrameType::kLine, "over"});
  ASSERT_TRUE(RunUntil({&connector, listener.get()}, [&] { return !listener->frames.empty(); }));
  EXPECT_EQ(listener->frames[0], (Frame{FrameType::kLine, "over"}));

  listener = std::make_unique<PeerEnd>();  // the other simulator restarts
  ASSERT_TRUE(RunUntil({&connector}, [&] { return connector.downs == 1; }));
  ASSERT_TRUE(listener->link.Listen({"127.0.0.1", port}, &error)) << error;
  EXPECT_TRUE(
      RunUntil({&connector, listener.get()}, [&] { return connector.ups == 2 && listener->ups == 1; }));
}

}  // namespace
}  // namespace pk232sim

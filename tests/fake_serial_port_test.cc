// The test-played serial port that the rest of the tests lean on: its
// timing with FakeClock, its buffer limit, and the failures it plays.
#include "support/fake_serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "base/errors.h"
#include "support/fakes.h"

namespace dorvale::testing {
namespace {

using std::chrono::seconds;

// Reads what is waiting, as the program does.
std::string TakeAll(FakeSerialPort& port) {
  std::string got;
  for (std::size_t n = port.Waiting(); n > 0; n = port.Waiting())
    for (std::size_t i = 0; i < n; ++i) got.push_back(port.ReadChar());
  return got;
}

class FakeSerialPortTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakeSerialPort port_{clock_};
};

TEST_F(FakeSerialPortTest, ScheduledBytesWakeASleeperAtTheirTime) {
  port_.Open("COM1:9600");
  port_.ArriveAt(MonoTime(seconds(7)), "cmd:");
  port_.ArriveAt(MonoTime(seconds(5)), "PK-232M\r\n");
  EXPECT_FALSE(port_.Ready());
  clock_.SleepUntil(kForever, {&port_});
  EXPECT_EQ(clock_.Now(), MonoTime(seconds(5)));
  EXPECT_EQ(TakeAll(port_), "PK-232M\r\n");
  clock_.SleepUntil(kForever, {&port_});
  EXPECT_EQ(clock_.Now(), MonoTime(seconds(7)));
  EXPECT_EQ(TakeAll(port_), "cmd:");
  EXPECT_THROW(clock_.SleepUntil(kForever, {&port_}), std::logic_error) << "nothing more is scheduled";
}

TEST_F(FakeSerialPortTest, ArrivesDuringSleepsThatWaitForSomethingElse) {
  port_.Open("COM1:9600");
  port_.ArriveAt(MonoTime(seconds(1)), "a");
  port_.ArriveAt(MonoTime(seconds(9)), "z");
  clock_.SleepUntil(MonoTime(seconds(3)), {});
  EXPECT_EQ(clock_.Now(), MonoTime(seconds(3)));
  EXPECT_TRUE(port_.Ready());
  port_.Arrive("b");  // arrives after what was due before it
  EXPECT_EQ(TakeAll(port_), "ab");
}

TEST_F(FakeSerialPortTest, ShowsNoMoreThanTheReceiveBuffer) {
  port_.Open("COM1:9600,N,8,1,RB4");
  port_.Arrive("abcdefghij");
  EXPECT_EQ(port_.Waiting(), 4u);
  EXPECT_EQ(port_.ReadChar(), 'a');
  EXPECT_EQ(port_.Waiting(), 4u);
  EXPECT_EQ(port_.Unread(), 9u);
  EXPECT_EQ(TakeAll(port_), "bcdefghij");
}

TEST_F(FakeSerialPortTest, RecordsWritesWithTheirTime) {
  port_.Open("COM1:9600");
  port_.Write("MYCALL N0CALL");
  clock_.Advance(seconds(2));
  port_.WriteLine("CONVERSE");
  ASSERT_EQ(port_.written.size(), 2u);
  EXPECT_EQ(port_.written[0].at, MonoTime(0));
  EXPECT_EQ(port_.written[1].at, MonoTime(seconds(2)));
  EXPECT_EQ(port_.written[1].bytes, "CONVERSE\r");
  EXPECT_EQ(port_.AllWritten(), "MYCALL N0CALLCONVERSE\r");
}

TEST_F(FakeSerialPortTest, AnswersWritesLikeATnc) {
  port_.onWrite = [&](const std::string& bytes) {
    if (bytes == "\r") port_.Arrive("cmd:");
  };
  port_.Open("COM1:9600");
  port_.WriteLine("");
  EXPECT_EQ(TakeAll(port_), "cmd:");
}

TEST_F(FakeSerialPortTest, OpenParsesAndCounts) {
  port_.Open("com2:1200,N,8,1,CS0");
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.Settings().device, "/dev/ttyS1");
  EXPECT_FALSE(port_.Settings().hardwareFlow);
  port_.Open("/dev/ttyUSB0:9600");  // reopening closes first
  EXPECT_EQ(port_.openCount, 2);
  EXPECT_EQ(port_.closeCount, 1);
  port_.Close();
  port_.Close();
  EXPECT_EQ(port_.closeCount, 2);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.openRequests, (std::vector<std::string>{"com2:1200,N,8,1,CS0", "/dev/ttyUSB0:9600"}));
}

TEST_F(FakeSerialPortTest, PlaysOpenFailures) {
  struct Case {
    const char* text;
    int failWith;
    int expected;
  };
  const Case cases[] = {
      {"COM1:9600", 68, 68},
      {"COM1:9600", 53, 53},
      {"COM1:1234", 0, 5},
      {"COM7:9600", 0, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeSerialPort port(clock_);
    port.failOpenWith = c.failWith;
    try {
      port.Open(c.text);
      ADD_FAILURE() << "opened";
    } catch (const BasicError& e) {
      EXPECT_EQ(e.number(), c.expected);
    }
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.openCount, 0);
    EXPECT_EQ(port.openRequests.size(), 1u);
  }
}

TEST_F(FakeSerialPortTest, PlaysAVanishedDevice) {
  port_.Open("COM1:9600");
  port_.failNextWaitingWith = kDeviceIoError;
  EXPECT_TRUE(port_.Ready()) << "a waiting loop must wake up to meet the failure";
  try {
    port_.Waiting();
    ADD_FAILURE() << "no error";
  } catch (const BasicError& e) {
    EXPECT_EQ(e.number(), kDeviceIoError);
  }
  EXPECT_EQ(port_.Waiting(), 0u) << "the failure is played once";
}

TEST_F(FakeSerialPortTest, PlaysWriteFailures) {
  port_.Open("COM1:9600");
  port_.failWriteWith = kDeviceTimeout;
  EXPECT_THROW(port_.Write("lost"), BasicError);
  port_.failWriteWith = 0;
  port_.Write("sent");
  EXPECT_EQ(port_.AllWritten(), "sent");
}

TEST_F(FakeSerialPortTest, UsingTheClosedPortIsAProgramFault) {
  port_.Arrive("x");
  EXPECT_FALSE(port_.Ready());
  EXPECT_THROW(port_.Waiting(), std::logic_error);
  EXPECT_THROW(port_.ReadChar(), std::logic_error);
  EXPECT_THROW(port_.Write("x"), std::logic_error);
  port_.Open("COM1:9600");
  EXPECT_EQ(TakeAll(port_), "x") << "bytes given before the open wait for it";
  EXPECT_THROW(port_.ReadChar(), std::logic_error);
}

TEST_F(FakeSerialPortTest, UnreadBytesSurviveACloseOfTheSameDeviceOnly) {
  port_.Open("COM1:9600");
  port_.Arrive("old");
  port_.ArriveAt(MonoTime(seconds(4)), "new");
  port_.Close();
  port_.Open("COM1:1200,N,8,1");  // other settings, the same device
  EXPECT_EQ(TakeAll(port_), "old");
  clock_.SleepUntil(kForever, {&port_});
  EXPECT_EQ(TakeAll(port_), "new");
  port_.Arrive("left");
  port_.Close();
  port_.Open("COM2:9600");
  EXPECT_EQ(port_.Waiting(), 0u) << "another device has none of them";
}

}  // namespace
}  // namespace dorvale::testing

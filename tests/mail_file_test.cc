#include "mailbox/mail_file.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ErrorOf;
using testing::StationFixture;

TEST(MailFileTest, BaseNames) {
  struct Case {
    const char* taken;
    bool fromRadio;
    const char* name;
  };
  for (Case c : {
           Case{"N0CALL\r\n", true, "N0CALL"},
           Case{"N0CALL-5\r\n", true, "N0CALL_5"},
           Case{"N0CALL ABC", true, "N0CALL_A"},
           Case{"n0call\r\n", true, "N0CALL"},
           Case{"  W1AW  ", true, "W1AW"},
           Case{"", true, "NOHAMCAL"},
           Case{"{|}~\x7f\xe9", true, "______"},
           Case{"A:B\\C", true, "A_B_C"},  // a drive or directory from the radio
           Case{"X:\\.\\..", true, "X______"},
           Case{"\r\n", true, "NOHAMCAL"},  // not a hidden ".100"
           Case{"   ", true, "NOHAMCAL"},
           Case{"my.log", false, "MY_LOG"},
           Case{"A:", false, "A:NONAME"},
           Case{"C:\\LOGS", false, "C:\\LOGS"},
           Case{"averylongname", false, "AVERYLON"},
           // The operator's drive and directories stay as typed; only the
           // last part is made a base name.
           Case{"C:\\LOGS\\TODAY", false, "C:\\LOGS\\TODAY"},
           Case{"logs/day 1", false, "logs/DAY_1"},
           Case{"C:\\home\\op/averylongname", false, "C:\\home\\op/AVERYLON"},
           Case{"../up.log", false, "../UP_LOG"},
           Case{"c:my.log", false, "c:MY_LOG"},
           Case{"logs/", false, "logs/NONAME"},
       }) {
    std::string name = MailBaseName(c.taken, c.fromRadio);
    EXPECT_EQ(name, c.name) << c.taken;
    EXPECT_EQ(MailBaseName(name, c.fromRadio), name) << "the steps again change nothing: " << c.taken;
  }
}

TEST(MailFileTest, ExtensionsAreTheLastThreeDigits) {
  EXPECT_EQ(SequenceExtension(100), "100");
  EXPECT_EQ(SequenceExtension(999), "999");
  EXPECT_EQ(SequenceExtension(1000), "000");
  EXPECT_EQ(SequenceExtension(1007), "007");
  EXPECT_EQ(SequenceExtension(12345), "345");
}

class CreateMailFileTest : public ::testing::Test {
 protected:
  void SetUp() override { f.UseDefaults(); }
  // Creates the mail file for `call` as a caller's conversation would.
  int Create(const std::string& call) {
    f.station.session.connectedCall = call;
    f.station.session.idleCount = 50;
    return ErrorOf([&] { CreateMailFile(f.station); });
  }
  StationFixture f;
};

TEST_F(CreateMailFileTest, NamesInUseAreSkipped) {
  f.fs.SetFile("N0CALL.100", "old");
  f.fs.SetFile("N0CALL.101", "older");
  EXPECT_EQ(Create("N0CALL\r\n"), 0);
  EXPECT_EQ(f.station.session.connectedCall, "N0CALL");
  EXPECT_EQ(f.station.session.fileExt, "102");
  EXPECT_EQ(f.station.session.fileSeq, 103);
  EXPECT_EQ(f.station.session.idleCount, 0);
  EXPECT_TRUE(f.files.IsOpen(kMailChannel));
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "old");
  EXPECT_EQ(f.fs.Contents("N0CALL.102"), "");
  f.files.Close(kMailChannel);
  EXPECT_EQ(Create("W1AW\r\n"), 0);
  EXPECT_EQ(f.station.session.fileExt, "103") << "one sequence for every call";
}

TEST_F(CreateMailFileTest, TheExtensionWrapsFrom999To000) {
  f.station.session.fileSeq = 999;
  ASSERT_EQ(Create("N0CALL\r\n"), 0);
  f.files.Close(kMailChannel);
  ASSERT_EQ(Create("N0CALL\r\n"), 0);
  EXPECT_TRUE(f.fs.HasFile("N0CALL.999"));
  EXPECT_TRUE(f.fs.HasFile("N0CALL.000"));
}

TEST_F(CreateMailFileTest, GivesUpWhenEveryNameIsInUse) {
  for (int i = 0; i < 1000; ++i) f.fs.SetFile("N0CALL." + SequenceExtension(i), "x");
  EXPECT_EQ(Create("N0CALL\r\n"), kFileAlreadyExists);
  EXPECT_EQ(f.station.session.fileSeq, 1100) << "each name tried once";
  EXPECT_FALSE(f.files.IsOpen(kMailChannel));
}

TEST_F(CreateMailFileTest, ACreationThatFailsIsThrown) {
  f.fs.FailCreateWith(kDiskFull);
  EXPECT_EQ(Create("N0CALL\r\n"), kDiskFull);
  EXPECT_EQ(f.station.session.fileSeq, 101);
  EXPECT_FALSE(f.files.IsOpen(kMailChannel));
}

TEST_F(CreateMailFileTest, ACaptureNameKeepsItsDirectories) {
  f.fs.AddDirectory("/LOGS");
  f.station.session.localOpen = 1;
  EXPECT_EQ(Create("C:\\LOGS"), 0);
  EXPECT_TRUE(f.fs.HasFile("/LOGS.100"));
  f.files.Close(kMailChannel);
  EXPECT_EQ(Create("LOGS\\TODAY"), 0);
  EXPECT_TRUE(f.fs.HasFile("/LOGS/TODAY.101")) << "the directory does not count towards the 8";
}

TEST_F(CreateMailFileTest, ACallFromTheRadioStaysInTheStationDirectory) {
  f.fs.AddDirectory("/LOGS");
  EXPECT_EQ(Create("LOGS\\TODAY"), 0);
  EXPECT_TRUE(f.fs.HasFile("/LOGS_TOD.100"));
}

}  // namespace
}  // namespace dorvale

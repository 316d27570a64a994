// The PK-232 personality's radio side as a real radio drives it: the other
// station's data with the PK-232's line ends, monitored frames in its
// monitor format, and the commands that govern them. (Its station side, the
// modes and the commands, is tested with the simulator that uses it.)
#include "tnc/pk232.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvale::tnc {
namespace {

// A TNC past autobaud with the echo off and the prompt taken, in `mode`.
Pk232 ReadyTnc(const char* modeCommand = nullptr) {
  Pk232 tnc({.connectIsRequest = true});
  tnc.Feed("*ECHO OFF\r", Time(0));
  if (modeCommand) tnc.Feed(modeCommand, Time(0));
  tnc.TakeOutput();
  return tnc;
}

struct DataCase {
  const char* mode;                 // command putting the TNC in its mode, or null
  std::vector<std::string> chunks;  // the other station's data, frame by frame
  std::string expected;
};

class Pk232DataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(Pk232DataTest, OtherStationsDataHasThePk232LineEnds) {
  const DataCase& c = GetParam();
  Pk232 tnc = ReadyTnc(c.mode);
  tnc.RemoteConnect("W1AW");
  tnc.TakeOutput();
  for (const std::string& chunk : c.chunks) tnc.RemoteData(chunk);
  EXPECT_EQ(tnc.TakeOutput(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pk232DataTest,
    ::testing::Values(
        DataCase{nullptr, {"one\rtwo\r"}, "one\r\ntwo\r\n"},
        DataCase{nullptr, {"a\r\nb\n"}, "a\r\nb\n"},                                  // CR LF is one line end
        DataCase{nullptr, {"half", " line\r", "\nnext\r"}, "half line\r\nnext\r\n"},  // across frames
        DataCase{nullptr, {"\r\r"}, "\r\n\r\n"},
        DataCase{"T\r", {std::string("\r\n\0\xff", 4)}, std::string("\r\n\0\xff", 4)}));  // transparent

struct MonitorCase {
  const char* name;
  const char* commands;  // station commands before the frame
  bool linked;
  const char* from;
  const char* to;
  std::vector<std::string> via;
  const char* text;
  const char* expected;
};

class Pk232MonitorTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(Pk232MonitorTest, UiFramesShowInTheMonitorFormat) {
  const MonitorCase& c = GetParam();
  Pk232 tnc = ReadyTnc();
  tnc.Feed(c.commands, Time(0));
  if (c.linked) tnc.RemoteConnect("K1ABC");
  tnc.TakeOutput();
  tnc.Monitored(c.from, c.to, c.via, c.text);
  EXPECT_EQ(tnc.TakeOutput(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pk232MonitorTest,
    ::testing::Values(
        // The prompt was showing: the header starts a line of its own, and
        // the text one after it, so that a beacon's words begin a line.
        MonitorCase{"Beacon",
                    "",
                    false,
                    "W1AW",
                    "BEACON",
                    {},
                    "Mail for N0CALL",
                    "\r\nW1AW>BEACON:\r\nMail for N0CALL\r\n"},
        MonitorCase{"ThroughDigipeaters",
                    "",
                    false,
                    "W1AW",
                    "ID",
                    {"WIDE1-1*", "WIDE2-1"},
                    "two\rlines\r",
                    "\r\nW1AW>WIDE1-1*>WIDE2-1>ID:\r\ntwo\r\nlines\r\n"},
        MonitorCase{"NoText", "", false, "W1AW", "ID", {}, "", "\r\nW1AW>ID:\r\n"},
        MonitorCase{"MonitorOff", "MONITOR OFF\r", false, "W1AW", "BEACON", {}, "Mail", ""},
        MonitorCase{"MonitorZero", "MON 0\r", false, "W1AW", "BEACON", {}, "Mail", ""},
        MonitorCase{
            "MonitorBackOn", "MON 0\rMONITOR ON\r", false, "W1AW", "B", {}, "x", "\r\nW1AW>B:\r\nx\r\n"},
        MonitorCase{"WhileLinked", "", true, "W1AW", "BEACON", {}, "Mail for N0CALL", ""},
        MonitorCase{"InTransparentMode", "T\r", false, "W1AW", "BEACON", {}, "Mail", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
  const char* input;
  const char* expected;
};

class Pk232CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Pk232CommandTest, Answers) {
  Pk232 tnc = ReadyTnc();
  tnc.Feed(GetParam().input, Time(0));
  EXPECT_EQ(tnc.TakeOutput(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Pk232CommandTest,
                         ::testing::Values(CommandCase{"MONITOR\r", "\r\nMONITOR 4\r\ncmd:"},
                                           CommandCase{"MON 7\rMON\r",
                                                       "\r\n?bad\r\ncmd:\r\nMONITOR 4\r\ncmd:"},
                                           CommandCase{"MON OFF\rMONITOR\r", "\r\ncmd:\r\nMONITOR 0\r\ncmd:"},
                                           CommandCase{"UNPROTO\r", "\r\nUNPROTO CQ\r\ncmd:"},
                                           CommandCase{"U beacon\rU\r", "\r\ncmd:\r\nUNPROTO BEACON\r\ncmd:"},
                                           CommandCase{"MHEARD\r", "\r\n?bad\r\ncmd:"}));

TEST(Pk232ReportTest, AReportStartsAFreshLine) {
  Pk232 tnc = ReadyTnc();
  tnc.Report("*** retry count exceeded");
  EXPECT_EQ(tnc.TakeOutput(), "\r\n*** retry count exceeded\r\n");
}

TEST(Pk232ConnectTest, ARequestCarriesItsCommandForThePath) {
  Pk232 tnc = ReadyTnc();
  tnc.TakeEvents();
  tnc.Feed("c w1aw via k1xx\r", Time(0));
  bool seen = false;
  for (const TncEvent& e : tnc.TakeEvents()) {
    if (e.kind != EventKind::kConnectRequested) continue;
    seen = true;
    EXPECT_EQ(e.text, "W1AW");
    EXPECT_EQ(e.command.argument, "w1aw via k1xx");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(tnc.TakeOutput(), "") << "no prompt until the radio answers";
}

}  // namespace
}  // namespace dorvale::tnc

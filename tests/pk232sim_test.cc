// Tests of the PK-232 simulator: the TNC state machine byte by byte with a
// made-up clock, the script parser and runner, the transcript format, the
// console, the options, and one run of the real binary over its pty.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pk232sim/console.h"
#include "pk232sim/options.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "pk232sim/tnc.h"
#include "pk232sim/transcript.h"
#include "support/sim_process.h"

namespace pk232sim {
namespace {

using std::chrono::milliseconds;
using testing::ReadFile;
using testing::SimProcess;
using testing::StationPort;
using testing::WaitForPath;

// The command character a default Tnc uses. As a char it can be appended to a std::string as one
// byte, which the tests need when text comes before it.
constexpr char kCmd = 3;

// Returns a time in milliseconds.
Time Ms(long ms) { return milliseconds(ms); }

// A TNC past autobaud, with the echo off unless a test turns it on.
class TncTest : public ::testing::Test {
 protected:
  // The first star ends autobaud and the next two are dropped at the start of a line. ECHO OFF is
  // itself still echoed, so the output is thrown away last. Tests then begin with no output or
  // events waiting, and with the prompt showing, which is why most first answers start with
  // "\r\n".
  void SetUp() override {
    tnc.Feed("***", Ms(0));
    tnc.Feed("ECHO OFF\r", Ms(0));
    tnc.TakeOutput();
    tnc.TakeEvents();
  }

  // Feeds station bytes at `ms` and returns what the TNC answered.
  std::string Send(std::string_view bytes, long ms = 0) {
    // Only the output is taken. Events stay queued for a later Events call, and output left over
    // from an earlier Remote call comes back here too.
    tnc.Feed(bytes, Ms(ms));
    return tnc.TakeOutput();
  }

  // Returns the texts of the events of one kind since the last call.
  std::vector<std::string> Events(EventKind kind) {
    // TakeEvents empties the whole queue, so events of the other kinds are lost with each call.
    // Tests use this to clear the queue by ignoring the result, and cannot ask for two kinds after
    // one step.
    std::vector<std::string> out;
    for (const TncEvent& e : tnc.TakeEvents())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }

  Tnc tnc;
};

// Bytes before the first star bring no answer and leave the mode alone, so "hello\r" is not kept
// as a command for later.
TEST(TncAutobaudTest, FirstStarSignsOnAndLaterStarsAreIgnored) {
  Tnc tnc;
  tnc.Feed("hello\r", Ms(0));
  EXPECT_EQ(tnc.TakeOutput(), "");
  EXPECT_EQ(tnc.mode(), Mode::kAutobaud);

  // Three stars in one chunk give one sign-on: the first ends autobaud and the other two open a
  // command line.
  tnc.Feed("***", Ms(10));
  EXPECT_EQ(tnc.TakeOutput(), "PK-232 simulator ready\r\ncmd:");
  EXPECT_EQ(tnc.mode(), Mode::kCommand);

  // Stars open each command line of the station's start-up; the echo is on.
  tnc.Feed("**MY\r", Ms(20));
  // The two leading stars are neither echoed nor made part of the command. The echoed return
  // already starts a new line, so the answer has no "\r\n" of its own, unlike the answers with the
  // echo off.
  EXPECT_EQ(tnc.TakeOutput(), "MY\r\nMYCALL PK232\r\ncmd:");
  ASSERT_EQ(tnc.commands().size(), 1u);
  EXPECT_EQ(tnc.commands()[0].name, "MYCALL");
}

// A star is dropped only at the start of a line. Here the one inside "A*B" must survive into the
// call.
TEST(TncAutobaudTest, StarInsideALineIsPartOfTheCommand) {
  Tnc tnc;
  tnc.Feed("*", Ms(0));
  tnc.Feed("ECHO OFF\rMYCALL A*B\rMY\r", Ms(0));
  EXPECT_EQ(tnc.myCall(), "A*B");
}

// One row may hold several lines. The expected answer is then the answers joined: "mycall
// n0abc\rMY\r" gives "\r\ncmd:" for the setting and "\r\nMYCALL N0ABC\r\ncmd:" for the query.
struct CommandCase {
  const char* input;     // station lines, echo off
  const char* expected;  // everything the TNC answers
  // The mode after the whole input, not after its first line.
  Mode mode;
  const char* lastName;  // full name of the last command recorded
};

// Names a case by its input in test output.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.input));
}

// TncTest already derives from Test, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class TncCommandTest : public TncTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TncCommandTest, AnswersWithPromptAtLineStart) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(Send(c.input), c.expected);
  EXPECT_EQ(tnc.mode(), c.mode);
  // The assertion ends the test here, because back() on an empty list is undefined.
  ASSERT_FALSE(tnc.commands().empty());
  EXPECT_EQ(tnc.commands().back().name, c.lastName);
}

// A command is recorded even when it is answered "?bad": XYZZY keeps its own word as its name, and
// a refused "AWLEN 9" leaves the value at 7. Commands that enter converse or transparent mode end
// without a prompt, so CONV and T answer nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Table, TncCommandTest,
    ::testing::Values(
        CommandCase{"MY\r", "\r\nMYCALL PK232\r\ncmd:", Mode::kCommand, "MYCALL"},
        CommandCase{"mycall n0abc\rMY\r", "\r\ncmd:\r\nMYCALL N0ABC\r\ncmd:", Mode::kCommand, "MYCALL"},
        CommandCase{"XYZZY 1\r", "\r\n?bad\r\ncmd:", Mode::kCommand, "XYZZY"},
        CommandCase{"echo\r", "\r\nECHO OFF\r\ncmd:", Mode::kCommand, "ECHO"},
        CommandCase{"ECHO maybe\r", "\r\n?bad\r\ncmd:", Mode::kCommand, "ECHO"},
        CommandCase{"AWLEN 8\rAW\r", "\r\ncmd:\r\nAWLEN 8\r\ncmd:", Mode::kCommand, "AWLEN"},
        CommandCase{"AWLEN 9\rAWLEN\r", "\r\n?bad\r\ncmd:\r\nAWLEN 7\r\ncmd:", Mode::kCommand, "AWLEN"},
        CommandCase{"PARITY 0\rPAR\r", "\r\ncmd:\r\nPARITY 0\r\ncmd:", Mode::kCommand, "PARITY"},
        CommandCase{"RESTART\r", "\r\nPK-232 simulator ready\r\ncmd:", Mode::kCommand, "RESTART"},
        CommandCase{"D\r", "\r\n*** not connected\r\ncmd:", Mode::kCommand, "DISCONNECT"},
        CommandCase{"C\r", "\r\n?not enough\r\ncmd:", Mode::kCommand, "CONNECT"},
        CommandCase{"C w1aw\r", "\r\n*** CONNECTED to W1AW\r\n", Mode::kConverse, "CONNECT"},
        CommandCase{"CONV\r", "", Mode::kConverse, "CONVERSE"},
        CommandCase{"K\r", "", Mode::kConverse, "CONVERSE"},
        CommandCase{"T\r", "", Mode::kTransparent, "TRANS"},
        CommandCase{"trans\r", "", Mode::kTransparent, "TRANS"}));

// A line of blanks counts as empty. The size is compared with the one before because SetUp has
// already given a command.
TEST_F(TncTest, EmptyLineShowsPromptAndIsNoCommand) {
  std::size_t before = tnc.commands().size();
  EXPECT_EQ(Send(" \r"), "\r\ncmd:");
  EXPECT_EQ(tnc.commands().size(), before);
}

TEST_F(TncTest, EchoRepeatsTypingAndEditing) {
  Send("ECHO ON\r");
  // The backspace is echoed as back, blank, back, which wipes the X from the screen. The command
  // that runs is therefore MY, not MXY.
  EXPECT_EQ(Send("MX\bY\r"), "MX\b \bY\r\nMYCALL PK232\r\ncmd:");
  // K enters converse mode, so no prompt follows its echo. The next check shows that the echo goes
  // on for converse text.
  EXPECT_EQ(Send("K\r"), "K\r\n");
  EXPECT_EQ(Send("hi\r"), "hi\r\n");
}

// The word is stored in upper case as typed, the name in full, and the argument untouched in its
// own case. From "w1aw via k1xx" only the first call, in upper case, becomes the remote call.
TEST_F(TncTest, RecordsCommandWordNameAndArgument) {
  Send("c w1aw via k1xx\r");
  const CommandRecord& r = tnc.commands().back();
  EXPECT_EQ(r.word, "C");
  EXPECT_EQ(r.name, "CONNECT");
  EXPECT_EQ(r.argument, "w1aw via k1xx");
  EXPECT_EQ(tnc.remoteCall(), "W1AW");
}

// Abbreviations ignore case. "con" fits both CONNECT and CONVERSE and must give CONNECT, while
// "CONV" gives CONVERSE. "M" is too short, "RESTAR" shows that RESTART has to be written out, and
// extra letters as in "CONNECTS" match nothing. An empty name means no match.
TEST(CanonicalCommandTest, AbbreviationsResolve) {
  const std::pair<const char*, const char*> cases[] = {
      {"C", "CONNECT"},    {"con", "CONNECT"},     {"CONV", "CONVERSE"}, {"K", "CONVERSE"},
      {"D", "DISCONNECT"}, {"disc", "DISCONNECT"}, {"T", "TRANS"},       {"MY", "MYCALL"},
      {"M", ""},           {"RESTAR", ""},         {"CONNECTS", ""},     {"", ""},
  };
  for (const auto& [word, name] : cases) EXPECT_EQ(CanonicalCommand(word), name) << word;
}

TEST_F(TncTest, RemoteConnectPutsCallAtColumn18AndEntersConverse) {
  ASSERT_TRUE(tnc.RemoteConnect("n0call"));
  std::string out = tnc.TakeOutput();
  // The prompt was showing, so the report starts a new line.
  EXPECT_EQ(out, "\r\n*** CONNECTED to N0CALL\r\n");
  // Cuts the "\r\n" from both ends, four characters in all, leaving the report line alone.
  std::string line = out.substr(2, out.size() - 4);
  // "*** CONNECTED to " is 3+1+9+1+2+1 = 17 characters long, so the call starts at index 17, which
  // is column 18.
  EXPECT_EQ(line.substr(17), "N0CALL");
  EXPECT_EQ(tnc.mode(), Mode::kConverse);
  // A second caller is refused while a link is up, and the first call stays in place.
  EXPECT_FALSE(tnc.RemoteConnect("OTHER"));
  EXPECT_EQ(tnc.remoteCall(), "N0CALL");
}

TEST_F(TncTest, ConverseCarriesLinesBothWays) {
  tnc.RemoteConnect("W1AW");
  tnc.TakeOutput();
  // Clears the queue, so that the later check sees just the lines sent below.
  Events(EventKind::kStationLine);
  // "hello" goes out at its return, while "wor" waits in the TNC for the rest of its line. With
  // the echo off the station reads nothing back.
  EXPECT_EQ(Send("hello\rwor"), "");
  // The return completes "world" across two chunks, and the line feed after it must not produce a
  // third, empty line.
  Send("ld\r\n");
  EXPECT_EQ(Events(EventKind::kStationLine), (std::vector<std::string>{"hello", "world"}));
  tnc.RemoteLine("hi there");
  EXPECT_EQ(tnc.TakeOutput(), "hi there\r\n");
}

// The command character changes the mode but keeps the link: the D further down is answered with a
// disconnect report, not with "not connected".
TEST_F(TncTest, CommandCharLeavesConverseAndDropsHalfLine) {
  Send("C W1AW\r");
  Events(EventKind::kStationLine);
  EXPECT_EQ(Send(std::string("abc") + kCmd), "\r\ncmd:");
  EXPECT_EQ(tnc.mode(), Mode::kCommand);
  // Had "abc" been kept, this return would have run it as a command and brought "?bad". A bare
  // prompt shows that the half line is gone.
  EXPECT_EQ(Send("\r"), "\r\ncmd:");
  EXPECT_TRUE(Events(EventKind::kStationLine).empty());
  EXPECT_EQ(Send("D\r"), "\r\n*** DISCONNECTED\r\ncmd:");
  EXPECT_FALSE(tnc.connected());
}

TEST_F(TncTest, RemoteDisconnectReportsAndReturnsToCommandMode) {
  tnc.RemoteConnect("W1AW");
  tnc.TakeOutput();
  Events(EventKind::kDisconnected);
  ASSERT_TRUE(tnc.RemoteDisconnect());
  // There is no leading "\r\n" here: the connect report ended its line and converse mode shows no
  // prompt, so the report already starts a line.
  EXPECT_EQ(tnc.TakeOutput(), "*** DISCONNECTED\r\ncmd:");
  // The event carries the call of the station that was linked, although the link is down by now.
  EXPECT_EQ(Events(EventKind::kDisconnected), std::vector<std::string>{"W1AW"});
  EXPECT_EQ(tnc.mode(), Mode::kCommand);
  EXPECT_FALSE(tnc.RemoteDisconnect());
}

TEST_F(TncTest, BeaconStartsALineExceptInTransparentMode) {
  tnc.Beacon("CQ de K1XX");
  // The prompt is showing after SetUp, so the beacon first starts a new line. No new prompt is
  // printed after it.
  EXPECT_EQ(tnc.TakeOutput(), "\r\nCQ de K1XX\r\n");
  Send("T\r");
  tnc.Beacon("CQ");
  EXPECT_EQ(tnc.TakeOutput(), "CQ\r\n");
}

TEST_F(TncTest, TransparentPassesBytesUnchangedBothWays) {
  Send("T\r");
  Events(EventKind::kStationData);
  // The length of 7 is given because the text holds a zero byte, at which a plain C string would
  // end. The 0x03 in it comes from the remote side and must reach the station as data.
  std::string binary("a\r\n\x03\0\xff*", 7);
  tnc.RemoteBytes(binary);
  EXPECT_EQ(tnc.TakeOutput(), binary);
  EXPECT_EQ(Send(std::string("x\r\0\xfe", 4), 10), "");
  // A return does not end anything in transparent mode: the four bytes fed at once arrive as one
  // event, zero byte included.
  EXPECT_EQ(Events(EventKind::kStationData), std::vector<std::string>{std::string("x\r\0\xfe", 4)});
}

// One chunk from the station and its time. The bytes are a C string, so a chunk cannot contain a
// zero byte.
struct Feed {
  long ms;
  const char* bytes;
};

struct EscapeCase {
  const char* name;
  std::vector<Feed> feeds;  // after "T\r" at 0 ms, guard 1000 ms
  // The clock is moved here after the last chunk, with the station silent in between. This is what
  // lets the guard time after the third command character run out.
  long advanceTo;
  bool escaped;
  const char* data;  // what reached the remote, in order
};

class TncEscapeTest : public TncTest, public ::testing::WithParamInterface<EscapeCase> {};

// T is given at 0 ms, so the silence before the first command character is counted from there. The
// chunks go through Send, which drops their output, so the prompt is found later only if Advance
// or nothing before it caused the escape.
TEST_P(TncEscapeTest, EscapesOnlyWithGuardTimes) {
  const EscapeCase& c = GetParam();
  Send("T\r", 0);
  for (const Feed& f : c.feeds) Send(f.bytes, f.ms);
  tnc.Advance(Ms(c.advanceTo));
  // The events are joined, since how held command characters are split over events does not
  // matter, only their order and number.
  std::string data;
  for (const std::string& d : Events(EventKind::kStationData)) data += d;
  EXPECT_EQ(tnc.mode() == Mode::kCommand, c.escaped);
  EXPECT_EQ(data, c.data);
  if (c.escaped) {
    EXPECT_NE(tnc.TakeOutput().find("\r\ncmd:"), std::string::npos);
  }
  // Whether the escape worked or failed, no guard timer may stay behind, or a caller sleeping
  // until the next deadline would wake for nothing.
  EXPECT_EQ(tnc.NextDeadline(), kNever);
}

// In "Spaced" the silence before is 1500 ms, the gaps are 200 ms, and the escape falls due at 1900
// + 1000 = 2900. "ExactGuards" shows that exactly 1000 ms is long enough before and after, and
// still short enough between. In "TooSlowBetween" the gap of 1100 ms breaks the sequence, and the
// two that follow are too few. A failed escape hands over all its command characters as data.
INSTANTIATE_TEST_SUITE_P(
    Table, TncEscapeTest,
    ::testing::Values(
        EscapeCase{"Spaced", {{1500, "\x03"}, {1700, "\x03"}, {1900, "\x03"}}, 2900, true, ""},
        EscapeCase{"OneChunk", {{1500, "\x03\x03\x03"}}, 2500, true, ""},
        EscapeCase{"ExactGuards", {{1000, "\x03"}, {2000, "\x03"}, {3000, "\x03"}}, 4000, true, ""},
        EscapeCase{"SilenceBeforeTooShort",
                   {{500, "\x03"}, {600, "\x03"}, {700, "\x03"}},
                   5000,
                   false,
                   "\x03\x03\x03"},
        EscapeCase{
            "TooSlowBetween", {{1500, "\x03"}, {2600, "\x03"}, {2700, "\x03"}}, 9000, false, "\x03\x03\x03"},
        EscapeCase{"OnlyTwoThenSilence", {{1500, "ab"}, {2600, "\x03\x03"}}, 9000, false, "ab\x03\x03"},
        EscapeCase{"DataRightAfter", {{1500, "\x03\x03\x03"}, {1800, "x"}}, 5000, false, "\x03\x03\x03x"},
        EscapeCase{"DataBeforeInSameChunk", {{1500, "a\x03\x03\x03"}}, 5000, false, "a\x03\x03\x03"},
        EscapeCase{"FourCommandChars", {{1500, "\x03\x03\x03\x03"}}, 5000, false, "\x03\x03\x03\x03"}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape falls due at 1500 + 1000 = 2500, so at 2499 nothing may show. No Advance comes before
// the feed at 2600: Feed itself has to finish the overdue escape before it looks at "MY", hence a
// prompt first and then the answer.
TEST_F(TncTest, EscapeWaitsForTheSilenceAfter) {
  Send("T\r", 0);
  Send("\x03\x03\x03", 1500);
  EXPECT_EQ(tnc.NextDeadline(), Ms(2500));
  tnc.Advance(Ms(2499));
  EXPECT_EQ(tnc.mode(), Mode::kTransparent);
  EXPECT_EQ(tnc.TakeOutput(), "");
  // A command after the silence finds the TNC already in command mode.
  EXPECT_EQ(Send("MY\r", 2600), "\r\ncmd:\r\nMYCALL PK232\r\ncmd:");
}

struct FlowCase {
  const char* input;     // station bytes, echo off
  const char* expected;  // what the station may read afterwards
  // Whether output is still held once all the input is in. Output made before the stop character
  // can be read even then, as the row with "STOP $05" shows.
  bool held;
  const char* toRemote;  // converse lines (each with "|") and transparent bytes
};

// Names a case by its input in test output.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.input)); }

class TncFlowTest : public TncTest, public ::testing::WithParamInterface<FlowCase> {};

// The state is checked before TakeOutput, and Feed is used instead of Send so that the output is
// still there to compare.
TEST_P(TncFlowTest, StopAndStartCharactersAreFlowControl) {
  const FlowCase& c = GetParam();
  tnc.Feed(c.input, Ms(0));
  EXPECT_EQ(tnc.outputHeld(), c.held);
  EXPECT_EQ(tnc.TakeOutput(), c.expected);
  // Lines and transparent bytes are gathered in one pass, which keeps their order. The "|" shows
  // where a line ended, so "hello|" cannot be confused with loose bytes.
  std::string remote;
  for (const TncEvent& e : tnc.TakeEvents()) {
    if (e.kind == EventKind::kStationLine) remote += e.text + "|";
    if (e.kind == EventKind::kStationData) remote += e.text;
  }
  EXPECT_EQ(remote, c.toRemote);
}

// The stop and start characters vanish from the input, so "hel\x13lo" arrives as "hello". In the
// second row the return, MY and the last return each give an answer, and the first two come out
// only after 0x11. In transparent mode both characters are data, and with XFLOW OFF 0x13 is
// command text and earns "?bad". Literals such as "\x13" "a" are split because "\x13a" would be
// read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(Table, TncFlowTest,
                         ::testing::Values(
                             // What a text upload sends around the file: no "?bad", the prompts
                             // held until the start character.
                             FlowCase{"\x13\r", "", true, ""},
                             FlowCase{"\x13\rMY\r\x11\r", "\r\ncmd:\r\nMYCALL PK232\r\ncmd:\r\ncmd:", false,
                                      ""},
                             FlowCase{"\x03\r\x13\r\x03\rCONV\rtext\r\x03\r\x11\rCONV\r",
                                      "\r\ncmd:\r\ncmd:\r\ncmd:\r\ncmd:\r\ncmd:\r\ncmd:", false, "text|"},
                             FlowCase{"CONV\rhel\x13lo\r", "", true, "hello|"},
                             FlowCase{"T\r\x13"
                                      "a\x11",
                                      "", false,
                                      "\x13"
                                      "a\x11"},
                             FlowCase{"XF\r", "\r\nXFLOW ON\r\ncmd:", false, ""},
                             FlowCase{"XFLOW OFF\r\x13\r", "\r\ncmd:\r\n?bad\r\ncmd:", false, ""},
                             FlowCase{"XFLOW sometimes\r", "\r\n?bad\r\ncmd:", false, ""},
                             FlowCase{"STOP $05\r\x05\r", "\r\ncmd:", true, ""},
                             FlowCase{"START 1\rSTA\r", "\r\ncmd:\r\nSTART $01\r\ncmd:", false, ""},
                             FlowCase{"STOP\r", "\r\nSTOP $13\r\ncmd:", false, ""},
                             FlowCase{"STOP $80\rSTOP 1x\rSTOP $\r",
                                      "\r\n?bad\r\ncmd:\r\n?bad\r\ncmd:\r\n?bad\r\ncmd:", false, ""}));

// The hold covers what the remote side causes as well as answers to commands. The disconnect takes
// effect while held, but its report waits its turn behind "one".
TEST_F(TncTest, HeldOutputKeepsWhatTheRemoteSaidInOrder) {
  tnc.RemoteConnect("W1AW");
  tnc.TakeOutput();
  Send("\x13");
  tnc.RemoteLine("one");
  tnc.RemoteDisconnect();
  EXPECT_EQ(tnc.TakeOutput(), "");
  EXPECT_EQ(Send("\x11"), "one\r\n*** DISCONNECTED\r\ncmd:");
}

TEST(TncSettingsTest, CommandCharAndGuardAreConfigurable) {
  // Both defaults are replaced, so 0x03 below is plain converse text and 0x1b leaves the mode.
  Tnc tnc({.commandChar = 0x1b, .guard = Ms(200)});
  tnc.Feed("*ECHO OFF\rCONV\r", Ms(0));
  tnc.Feed("\x03\x1b", Ms(10));
  EXPECT_EQ(tnc.mode(), Mode::kCommand);
  tnc.Feed("T\r", Ms(20));
  // 300 ms is 280 ms after the T, more than the guard of 200 ms, and the escape is due at 300 +
  // 200 = 500.
  tnc.Feed("\x1b\x1b\x1b", Ms(300));
  tnc.Advance(Ms(500));
  EXPECT_EQ(tnc.mode(), Mode::kCommand);
}

// ---- Script parser ----

struct GoodLine {
  // A "\\r" in the table is a backslash and a letter in the script, left for the parser to decode.
  const char* source;
  ScriptOp op;
  // A std::string rather than a C string, because "\\x00" decodes to a zero byte that has to be
  // compared too.
  std::string text;
  // kNoTimeout when the line gives no seconds.
  double seconds;
};

// Names a case by its source in test output.
void PrintTo(const GoodLine& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.source)); }

class ScriptGoodLineTest : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ScriptGoodLineTest, Parses) {
  const GoodLine& c = GetParam();
  Script s = ParseScript(c.source);
  // The message is evaluated only when the check fails, that is when there is an error to index.
  ASSERT_TRUE(s.errors.empty()) << s.errors[0].message;
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].op, c.op);
  EXPECT_EQ(s.commands[0].text, c.text);
  EXPECT_DOUBLE_EQ(s.commands[0].seconds, c.seconds);
}

// A last number is the timeout only if text stands before it: "wait-for bye 5" waits 5 seconds,
// but "wait-for 73" waits for the text 73. Quotes keep a number in the text, as in "after 10". For
// a connect with two calls the text holds the first. Command names ignore case and allow spellings
// such as "waitfor" and "wait_open", and a "#" after a command is ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptGoodLineTest,
    ::testing::Values(GoodLine{"connect W1AW-2", ScriptOp::kConnect, "W1AW-2", kNoTimeout},
                      GoodLine{"connect W1AW 600", ScriptOp::kConnect, "W1AW", 600},
                      GoodLine{"connect W1AW N0CALL 90.5", ScriptOp::kConnect, "W1AW", 90.5},
                      GoodLine{"send Hi\\r\\x41\\\\\\t", ScriptOp::kSend, "Hi\rA\\\t", kNoTimeout},
                      GoodLine{"send", ScriptOp::kSend, "", kNoTimeout},
                      GoodLine{"Send-Raw \\x00\\n", ScriptOp::kSendRaw, std::string("\0\n", 2), kNoTimeout},
                      GoodLine{"send-file /tmp/a b.bin", ScriptOp::kSendFile, "/tmp/a b.bin", kNoTimeout},
                      GoodLine{"beacon CQ de K1XX # not a comment", ScriptOp::kBeacon,
                               "CQ de K1XX # not a comment", kNoTimeout},
                      GoodLine{"  disconnect", ScriptOp::kDisconnect, "", kNoTimeout},
                      GoodLine{"pause 0.25", ScriptOp::kPause, "", 0.25},
                      GoodLine{"wait-for bye 5", ScriptOp::kWaitFor, "bye", 5},
                      GoodLine{"wait-for 73", ScriptOp::kWaitFor, "73", kNoTimeout},
                      GoodLine{"wait-for good bye", ScriptOp::kWaitFor, "good bye", kNoTimeout},
                      GoodLine{"wait-for \"after 10\" 3", ScriptOp::kWaitFor, "after 10", 3},
                      GoodLine{"waitfor \"x\\r\"", ScriptOp::kWaitFor, "x\r", kNoTimeout},
                      GoodLine{"wait-command D 2.5", ScriptOp::kWaitCommand, "D", 2.5},
                      GoodLine{"wait-open", ScriptOp::kWaitOpen, "", kNoTimeout},
                      GoodLine{"wait_open 30", ScriptOp::kWaitOpen, "", 30},
                      GoodLine{"exit\r", ScriptOp::kExit, "", kNoTimeout},
                      GoodLine{"hangup", ScriptOp::kHangup, "", kNoTimeout},
                      GoodLine{"hang-up 2.5", ScriptOp::kHangup, "", 2.5},
                      GoodLine{"Restore", ScriptOp::kRestore, "", kNoTimeout},
                      GoodLine{"stall 0.5", ScriptOp::kStall, "", 0.5},
                      GoodLine{"resume", ScriptOp::kResume, "", kNoTimeout}));

struct BadLine {
  const char* source;
  const char* message;  // part of the expected message
};

// Names a case by its source in test output.
void PrintTo(const BadLine& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.source)); }

class ScriptBadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptBadLineTest, IsReported) {
  // The bad line stands between two good ones. That makes its expected number 2, and the two
  // commands left over show that parsing goes on after an error.
  Script s = ParseScript(std::string("connect A\n") + GetParam().source + "\nsend ok\n");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].line, 2);
  EXPECT_NE(s.errors[0].message.find(GetParam().message), std::string::npos) << s.errors[0].message;
  EXPECT_EQ(s.commands.size(), 2u);
}

// Each message is matched by a fragment, so the wording may change around it. Seconds must be a
// number, not negative and not huge: "1e10" is refused like "-1". Three calls are too many with or
// without a timeout behind them.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptBadLineTest,
    ::testing::Values(BadLine{"jump 3", "unknown command"}, BadLine{"connect", "needs"},
                      BadLine{"connect A B C", "one or two calls"},
                      BadLine{"connect A B C 5", "one or two calls"}, BadLine{"pause", "seconds"},
                      BadLine{"pause -1", "seconds"}, BadLine{"pause soon", "seconds"},
                      BadLine{"send \\q", "unknown escape"}, BadLine{"send \\x4g", "hex"},
                      BadLine{"send abc\\", "backslash"}, BadLine{"disconnect now", "no argument"},
                      BadLine{"wait-for", "text"}, BadLine{"wait-for \"x 5", "quote"},
                      BadLine{"wait-open soon", "seconds"}, BadLine{"send-file", "file"},
                      BadLine{"hangup soon", "seconds"}, BadLine{"restore now", "no argument"},
                      BadLine{"stall -1", "seconds"}, BadLine{"pause 1e10", "seconds"}));

TEST(ScriptParseTest, SkipsCommentsAndBlanksButCountsTheirLines) {
  Script s = ParseScript("# greeting\n\n   # indented\nconnect A\r\nbogus\nsend x\n");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].line, 4);
  EXPECT_EQ(s.commands[1].line, 6);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].line, 5);
}

// ---- Script runner ----

// A TNC and a runner for a script, with the runner's reports kept.
class RunnerTest : public ::testing::Test {
 protected:
  // Starts `source`, normally against a TNC past autobaud with the echo off.
  void Start(const std::string& source, bool strict = false, bool boot = true) {
    // Without boot the TNC stays in autobaud, which a test of wait-open needs.
    if (boot) tnc.Feed("*ECHO OFF\r", Ms(0));
    // Only the output is dropped. The start-up events stay queued and reach the runner in the
    // first Step, so a wait-command can match the ECHO given here.
    tnc.TakeOutput();
    Script s = ParseScript(source);
    // A failed ASSERT in a helper returns from the helper only. The test itself would go on with
    // no runner set.
    ASSERT_TRUE(s.errors.empty());
    RunnerHooks hooks;
    hooks.report = [this](const std::string& m) { reports.push_back(m); };
    // Knows one file and fails for any other name, so tests need nothing on disk. Its bytes
    // include control characters, to show that they are passed on unchanged.
    hooks.readFile = [](const std::string& path, std::string* error) -> std::optional<std::string> {
      if (path == "data.bin") return std::string("\x01\r\n\x02", 4);
      *error = "no such file";
      return std::nullopt;
    };
    // No connect hook is set, and a connect line then links the TNC at once. Tests that need a
    // pending answer build their own runner.
    runner = std::make_unique<ScriptRunner>(s.commands, tnc, hooks, strict);
  }

  // Feeds station bytes at `ms`, then lets the runner see and act.
  void Station(std::string_view bytes, long ms) {
    tnc.Feed(bytes, Ms(ms));
    Step(ms);
  }

  // Lets the runner act at `ms`.
  void Step(long ms) {
    // Events go in before Run, so a wait can be met in the same step in which its text arrived.
    // TakeEvents empties the queue, so each event is shown to the runner once.
    runner->Observe(tnc.TakeEvents());
    runner->Run(Ms(ms));
  }

  Tnc tnc;
  std::unique_ptr<ScriptRunner> runner;
  std::vector<std::string> reports;
};

TEST_F(RunnerTest, WaitForConsumesMatchesInOrder) {
  Start("connect W1AW\nwait-for one\nsend got one\nwait-for one\nsend again\nwait-for two\nsend got two\n");
  // Connects and stops at the first wait-for. The connect report is then dropped, so the checks
  // below see just what the script sends.
  Step(0);
  tnc.TakeOutput();
  Station("one\rtwo\r", 10);
  // The second "one" is not there yet, so the script stops before "again".
  EXPECT_EQ(tnc.TakeOutput(), "got one\r\n");
  // What came before the last match is gone: "two" has to come again.
  Station("one\r", 20);
  EXPECT_EQ(tnc.TakeOutput(), "again\r\n");
  Station("two\r", 30);
  EXPECT_EQ(tnc.TakeOutput(), "got two\r\n");
  EXPECT_TRUE(runner->Finished());
}

TEST_F(RunnerTest, WaitCommandMatchesAbbreviationsAndEarlierCommands) {
  // The awaited word may be abbreviated as well as the command given: DISCONNECT is met by "DISC"
  // and "d" by "d". XYZ is no known command and is matched by its word, ignoring case and the
  // argument "1".
  Start("wait-command DISCONNECT\nbeacon B1\nwait-command d\nbeacon B2\nwait-command XYZ\nbeacon B3\n");
  // No step has run yet, so both commands are given before the script reaches either wait, and the
  // waits still find them.
  Station("DISC\rd\r", 10);
  Step(10);
  std::string out = tnc.TakeOutput();
  EXPECT_NE(out.find("B1"), std::string::npos);
  EXPECT_NE(out.find("B2"), std::string::npos);
  EXPECT_EQ(out.find("B3"), std::string::npos);
  Station("xyz 1\r", 20);
  EXPECT_NE(tnc.TakeOutput().find("B3"), std::string::npos);
}

TEST_F(RunnerTest, PauseAndWaitOpenSetDeadlines) {
  Start("wait-open 5\npause 0.5\nbeacon B\n", false, false);
  Step(0);
  // The wait starts at the first Step, so 0 + 5 s gives 5000.
  EXPECT_EQ(runner->NextDeadline(), Ms(5000));
  // The star ends autobaud, which is what wait-open waits for. The pause starts in the same step,
  // at 100 ms, and ends at 100 + 500 = 600.
  Station("*", 100);
  EXPECT_EQ(runner->NextDeadline(), Ms(600));
  Step(599);
  EXPECT_EQ(tnc.TakeOutput().find("B"), std::string::npos);
  Step(600);
  EXPECT_NE(tnc.TakeOutput().find("B\r\n"), std::string::npos);
  EXPECT_TRUE(runner->Finished());
}

TEST_F(RunnerTest, TimeoutReportsAndGoesOn) {
  Start("wait-for never 1\nbeacon after\n");
  // Starts the wait at 0, so its one second is over at 1000 and not yet at 999.
  Step(0);
  Step(999);
  EXPECT_TRUE(reports.empty());
  Step(1000);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("line 1"), std::string::npos);
  EXPECT_NE(tnc.TakeOutput().find("after"), std::string::npos);
  EXPECT_FALSE(runner->Failed());
}

TEST_F(RunnerTest, StrictTimeoutFailsAndStops) {
  Start("wait-command ECHO 1\nwait-command K 1\nbeacon after\n", true);
  Step(0);  // ECHO was given at start-up, before the wait
  // The wait for ECHO was met at 0, and the wait for K began in that same step. It therefore times
  // out here, and being strict the runner stops before the beacon.
  Step(1000);
  EXPECT_TRUE(runner->Failed());
  EXPECT_EQ(tnc.TakeOutput().find("after"), std::string::npos);
}

TEST_F(RunnerTest, DeviceCommandsGoToTheHookAndFailuresAreReported) {
  std::vector<std::pair<ScriptOp, double>> asked;
  // Used for its start-up of the TNC. The empty runner it makes is replaced below by one with a
  // device hook.
  Start("");
  RunnerHooks hooks;
  hooks.report = [this](const std::string& m) { reports.push_back(m); };
  // The hook answers with an error text, empty for success. Only restore fails here, so one report
  // is expected.
  hooks.device = [&](const ScriptCommand& cmd) {
    asked.emplace_back(cmd.op, cmd.seconds);
    return std::string(cmd.op == ScriptOp::kRestore ? "cannot bind" : "");
  };
  // The runner is strict, yet a failed device command is just reported: the script goes on to the
  // beacon and finishes. Strictness is about waits that time out.
  runner = std::make_unique<ScriptRunner>(
      ParseScript("hangup 2\nrestore\nstall\nresume\nbeacon after\n").commands, tnc, hooks, true);
  Step(0);
  std::vector<std::pair<ScriptOp, double>> expected = {{ScriptOp::kHangup, 2},
                                                       {ScriptOp::kRestore, kNoTimeout},
                                                       {ScriptOp::kStall, kNoTimeout},
                                                       {ScriptOp::kResume, kNoTimeout}};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(reports, std::vector<std::string>{"script line 2: cannot bind"});
  EXPECT_NE(tnc.TakeOutput().find("after"), std::string::npos);
  EXPECT_TRUE(runner->Finished());
}

struct ConnectAnswerCase {
  const char* name;
  std::function<void(Tnc&)> answer;  // what the other end does
  bool answers;                      // false: the 10 s timeout ends the wait
  const char* report;                // "" for none
};

// Names a case in test output.
void PrintTo(const ConnectAnswerCase& c, std::ostream* os) { *os << c.name; }

class RunnerConnectTest : public RunnerTest, public ::testing::WithParamInterface<ConnectAnswerCase> {};

TEST_P(RunnerConnectTest, PendingConnectWaitsForTheAnswer) {
  const ConnectAnswerCase& c = GetParam();
  // Must come before Start, which boots this new TNC out of autobaud. With connectIsRequest a C
  // from the station stays a request until it is answered.
  tnc = Tnc({.connectIsRequest = true});
  Start("");
  RunnerHooks hooks;
  hooks.report = [this](const std::string& m) { reports.push_back(m); };
  // The pending answer makes the runner wait for what the TNC reports, instead of going on at
  // once.
  hooks.connect = [](const std::string&, const std::string&, std::string*) { return LinkAnswer::kPending; };
  runner =
      std::make_unique<ScriptRunner>(ParseScript("connect BBB\nbeacon next\n").commands, tnc, hooks, false);
  Step(0);
  // A station's own failed request is not the script's answer.
  tnc.Feed("C XYZ\r", Ms(50));
  // This ends the request the station has just made, and the script keeps waiting. In the
  // "Refused" case no station request is out, so the same call there answers the script.
  tnc.ConnectFailed("retry count exceeded");
  Step(50);
  EXPECT_EQ(tnc.TakeOutput().find("next"), std::string::npos);
  c.answer(tnc);
  // A connect without seconds waits 10 s from its start at 0. At 9999 an answer has been seen, or
  // the wait is still on; at 10000 it is over.
  Step(9999);
  if (!c.answers) {
    EXPECT_EQ(tnc.TakeOutput().find("next"), std::string::npos);
    Step(10000);
  }
  EXPECT_NE(tnc.TakeOutput().find("next"), std::string::npos);
  std::vector<std::string> expected;
  if (*c.report) expected.push_back(std::string("script line 1: ") + c.report);
  EXPECT_EQ(reports, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerConnectTest,
    ::testing::Values(ConnectAnswerCase{"Linked", [](Tnc& t) { t.RemoteConnect("BBB"); }, true, ""},
                      ConnectAnswerCase{"Refused", [](Tnc& t) { t.ConnectFailed("BBB busy"); }, true,
                                        "no link: BBB busy"},
                      ConnectAnswerCase{"NoAnswer", [](Tnc&) {}, false, "connect timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller whose station is not on the air yet: a connect given seconds
// calls again a little after each failed call, until it is linked or the
// seconds run out; then the script goes on.
TEST_F(RunnerTest, AConnectGivenSecondsCallsAgainUntilLinkedOrOutOfTime) {
  tnc = Tnc({.connectIsRequest = true});
  Start("");
  std::vector<std::string> calls;
  RunnerHooks hooks;
  hooks.report = [this](const std::string& m) { reports.push_back(m); };
  // Records each call in order and never answers itself. The test plays the other end through
  // ConnectFailed and RemoteConnect.
  hooks.connect = [&](const std::string& call, const std::string& station, std::string*) {
    calls.push_back(call + ">" + station);
    return LinkAnswer::kPending;
  };
  runner = std::make_unique<ScriptRunner>(
      ParseScript("connect BBB N0CALL 20\nbeacon linked\nconnect CCC 5\nbeacon gave up\n").commands, tnc,
      hooks, false);
  Step(0);
  // The runner sees this failure in the step at 1000 and calls again 3 s later, at 4000. The
  // second failure is seen at 5000, so the third call goes out at 8000, still within the 20 s.
  tnc.ConnectFailed("RETRYOUT");
  Step(1000);
  EXPECT_EQ(runner->NextDeadline(), Ms(4000)) << "the next call, not a spin";
  Step(3999);
  EXPECT_EQ(calls.size(), 1u);
  Step(4000);
  tnc.ConnectFailed("RETRYOUT");
  Step(5000);
  Step(8000);
  EXPECT_EQ(calls, (std::vector<std::string>{"BBB>N0CALL", "BBB>N0CALL", "BBB>N0CALL"}));
  EXPECT_EQ(tnc.TakeOutput().find("linked"), std::string::npos);
  // The link ends the first connect. In the step at 8500 the beacon goes out and the second
  // connect makes its first call, so its 5 s run until 13500.
  tnc.RemoteConnect("BBB");
  Step(8500);
  EXPECT_NE(tnc.TakeOutput().find("linked"), std::string::npos);
  tnc.RemoteDisconnect();

  // No time left for another call after the failure: it is reported as a
  // connect without seconds reports it.
  reports.clear();
  // Seen at 9000, this leaves room for another call at 12000. The failure seen at 13000 would put
  // the next one at 16000, past 13500, so the script gives up. That makes three calls and two
  // more, five in all.
  tnc.ConnectFailed("RETRYOUT");
  Step(9000);
  Step(12000);
  tnc.ConnectFailed("RETRYOUT");
  Step(13000);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_NE(tnc.TakeOutput().find("gave up"), std::string::npos);
  EXPECT_EQ(reports, (std::vector<std::string>{"script line 3: no link: RETRYOUT; calling again",
                                               "script line 3: no link: RETRYOUT"}));
}

// The file's bytes reach the station as they are, without an added line end. The file that cannot
// be read is reported, and the script still goes on to the exit.
TEST_F(RunnerTest, SendFileAndExit) {
  Start("send-file data.bin\nsend-file missing\nexit\nbeacon never\n");
  Step(0);
  EXPECT_EQ(tnc.TakeOutput(), std::string("\x01\r\n\x02", 4));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("no such file"), std::string::npos);
  EXPECT_TRUE(runner->ExitRequested());
}

// ---- Transcript ----

// A fresh temporary directory, removed with its files afterwards.
class TempDir {
 public:
  // mkdtemp writes the chosen name over the X characters, hence the writable buffer, and the path
  // is copied afterwards. It throws on failure because an ASSERT cannot be used in a constructor.
  TempDir() {
    std::string pattern = ::testing::TempDir() + "pk232simXXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The quotes keep a path with spaces in one piece for the shell.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `text` to a file.
void WriteFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is closed and complete when the statement ends. Binary
  // mode keeps "\r" and "\n" as given, and an existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TranscriptTest, FormatsTimeDirectionAndEscapes) {
  // Time counts microseconds, so 12345678 becomes 12.345678. The backslash is written as \x5c too,
  // which means that a backslash in a transcript begins an escape and nothing else.
  EXPECT_EQ(FormatTranscriptLine(Time(12345678), '>', std::string("a\\b\r\x7f\xff ~", 8)),
            "12.345678 > a\\x5cb\\x0d\\x7f\\xff ~\n");
  EXPECT_EQ(FormatTranscriptLine(Time(5), '<', "cmd:"), "0.000005 < cmd:\n");
}

TEST(TranscriptTest, RoundTripsEveryByte) {
  TempDir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  {
    // The inner block ends the writer before the file is read back.
    TranscriptWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(dir.File("t"), &error)) << error;
    w.Write(Ms(1), kFromStation, all);
    w.Write(Ms(2), kToStation, " spaces  ");
    // An empty write leaves no line, so three writes give two chunks. The one before it checks
    // that spaces at both ends survive the reading.
    w.Write(Ms(3), kToStation, "");
  }
  std::vector<Chunk> chunks = ReadTranscript(dir.File("t"));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bytes, all);
  EXPECT_DOUBLE_EQ(chunks[0].seconds, 0.001);
  EXPECT_EQ(chunks[1].dir, kToStation);
  EXPECT_EQ(StationBytes(chunks), all);
  EXPECT_EQ(TncBytes(chunks), " spaces  ");
}

TEST(TranscriptTest, SkipsUnfinishedLastLineAndRejectsBadLines) {
  TempDir dir;
  // The second line has no line end, as when the writer is still busy with it, and is left out
  // without an error.
  WriteFile(dir.File("t"), "0.100000 > ab\n0.200000 < c");
  EXPECT_EQ(ReadTranscript(dir.File("t")).size(), 1u);
  for (const char* bad :
       {"12.5 ? x\n", "abc > x\n", "1.0 >x\n", "1.0 > \\x4\n", "1.0 > \\n\n", "1.0 > \x01\n", " > x\n"}) {
    WriteFile(dir.File("t"), std::string("0.1 > ok\n") + bad);
    try {
      ReadTranscript(dir.File("t"));
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(":2:"), std::string::npos) << e.what();
    }
  }
}

// ---- Console and options ----

TEST(ConsoleTest, ParsesLinesAndCommands) {
  struct Case {
    const char* line;
    ConsoleOp op;
    std::string text;
  };
  // A doubled slash sends a line that begins with one slash. Raw text is decoded like script text,
  // zero byte included, and command names ignore case.
  const Case cases[] = {
      {"hello there\r", ConsoleOp::kLine, "hello there"},
      {"//x", ConsoleOp::kLine, "/x"},
      {"/connect W1AW", ConsoleOp::kConnect, "W1AW"},
      {"/connect", ConsoleOp::kBad, ""},
      {"/raw a\\r\\x00", ConsoleOp::kRaw, std::string("a\r\0", 3)},
      {"/QUIT", ConsoleOp::kQuit, ""},
      {"/frob", ConsoleOp::kBad, ""},
      {"/sendfile /tmp/x", ConsoleOp::kSendFile, "/tmp/x"},
  };
  for (const Case& c : cases) {
    ConsoleCommand cmd = ParseConsoleLine(c.line);
    EXPECT_EQ(cmd.op, c.op) << c.line;
    // For a bad line the text is not checked, so the table leaves it empty.
    if (c.op != ConsoleOp::kBad) {
      EXPECT_EQ(cmd.text, c.text) << c.line;
    }
  }
}

TEST(ConsoleTest, ParsesDeviceCommands) {
  struct Case {
    const char* line;
    ConsoleOp op;
    ScriptOp device;
    double seconds;
  };
  const Case cases[] = {
      {"/hangup", ConsoleOp::kDevice, ScriptOp::kHangup, kNoTimeout},
      {"/hangup 2.5", ConsoleOp::kDevice, ScriptOp::kHangup, 2.5},
      {"/restore", ConsoleOp::kDevice, ScriptOp::kRestore, kNoTimeout},
      {"/STALL 3", ConsoleOp::kDevice, ScriptOp::kStall, 3},
      {"/resume", ConsoleOp::kDevice, ScriptOp::kResume, kNoTimeout},
      {"/hangup soon", ConsoleOp::kBad, ScriptOp::kRestore, kNoTimeout},
      {"/resume 3", ConsoleOp::kBad, ScriptOp::kRestore, kNoTimeout},
  };
  for (const Case& c : cases) {
    ConsoleCommand cmd = ParseConsoleLine(c.line);
    EXPECT_EQ(cmd.op, c.op) << c.line;
    // The device and seconds have a meaning for device commands only. The values in the bad rows
    // are there to fill the table.
    if (c.op != ConsoleOp::kDevice) continue;
    EXPECT_EQ(cmd.device, c.device) << c.line;
    EXPECT_DOUBLE_EQ(cmd.seconds, c.seconds) << c.line;
  }
}

TEST(ConsoleTest, PrintsTransparentBytesAsLines) {
  // The printer keeps an unfinished line between calls, so one printer is used for all the checks.
  // "e\x01" prints nothing at first and comes out with the "f\n" that completes it.
  StationPrinter p;
  EXPECT_EQ(p.Print({EventKind::kStationLine, "a line", {}}), "a line\n");
  // "\r\n" counts as one line end and a lone "\r" as one too, so the input gives "ab" and "cd" and
  // holds the rest.
  EXPECT_EQ(p.Print({EventKind::kStationData, "ab\r\ncd\re\x01", {}}), "ab\ncd\n");
  EXPECT_EQ(p.Print({EventKind::kStationData, "f\n", {}}), "e\\x01f\n");
  EXPECT_EQ(p.Print({EventKind::kConnected, "W1AW", {}}), "");
}

TEST(OptionsTest, ChecksValues) {
  // Values are accepted both as the next argument and after "=", and the command character also in
  // hex: 0x1b is 27.
  OptionsResult r = ParseOptions({"--link", "x", "--guard-ms=250", "--command-char", "0x1b", "--script", "s",
                                  "--exit-after-script", "--strict"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.link, "x");
  EXPECT_EQ(r.options.guardMs, 250);
  EXPECT_EQ(r.options.commandChar, 27);
  EXPECT_TRUE(r.options.exitAfterScript && r.options.strict);
  // Refused in turn: no way for a station to connect, command character 0, an unknown option, an
  // exit after a script that is not given, an option without its value, and a number with a unit.
  const std::vector<std::string> bad[] = {{"--guard-ms", "250"},
                                          {"--link", "x", "--command-char", "0"},
                                          {"--link", "x", "--bogus"},
                                          {"--link", "x", "--exit-after-script"},
                                          {"--link"},
                                          {"--link", "x", "--guard-ms", "1s"}};
  for (const auto& args : bad) EXPECT_NE(ParseOptions(args).error, "") << args.back();
  // Help is accepted without a link or a port.
  EXPECT_TRUE(ParseOptions({"--help"}).options.help);
}

TEST(OptionsTest, TakesNetworkEndpoints) {
  OptionsResult r =
      ParseOptions({"--tcp", "0", "--port-file=p", "--peer-listen", "[::1]:4002", "--peer-port-file", "q"});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.options.link.empty());
  // A bare port number is taken as a port on the loopback address. Port 0 is allowed for
  // listening, where the system picks a port.
  EXPECT_EQ(r.options.tcp->Describe(), "127.0.0.1:0");
  EXPECT_EQ(r.options.peerListen->Describe(), "[::1]:4002");
  r = ParseOptions({"--link", "x", "--tcp", "localhost:4001", "--peer", "10.0.0.2:4003"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.tcp->Describe(), "localhost:4001");
  EXPECT_EQ(r.options.peer->Describe(), "10.0.0.2:4003");
  // Bounds and form come first: a port above 65535, an IPv6 address without brackets, an empty
  // host or port. Then the combinations: port 0 cannot be called, --port-file needs --tcp, --peer
  // excludes --peer-listen, and --peer-port-file needs --peer-listen.
  const std::vector<std::string> bad[] = {{"--tcp", "65536"},
                                          {"--tcp", "::1:4001"},
                                          {"--tcp", "[::1]4001"},
                                          {"--tcp", "host:"},
                                          {"--tcp", ":4001"},
                                          {"--tcp", "4x"},
                                          {"--link", "x", "--peer", "127.0.0.1:0"},
                                          {"--link", "x", "--port-file", "p"},
                                          {"--link", "x", "--peer", "h:1", "--peer-listen", "2"},
                                          {"--link", "x", "--peer-port-file", "q", "--peer", "h:1"}};
  for (const auto& args : bad) EXPECT_NE(ParseOptions(args).error, "") << args[1];
}

// ---- The real binary over its pty ----

TEST(Pk232SimBinaryTest, TalksOverThePtyAcrossReopenAndLogsTranscript) {
  // Declared first and so destroyed last, after the ports and the simulator that use its files.
  TempDir dir;
  WriteFile(dir.File("script"),
            "# the station starts up, a caller says hello and waits for bye\n"
            "wait-open 10\n"
            "wait-command ECHO 10\n"
            "connect w1aw\n"
            "send Hello\\tthere\n"
            "wait-for bye 10\n"
            "beacon CQ CQ\n"
            "disconnect\n"
            "exit\n");
  std::string link = dir.File("tnc");
  SimProcess sim(
      {"--link", link, "--script", dir.File("script"), "--transcript", dir.File("transcript"), "--strict"},
      dir.File("stderr"));
  ASSERT_TRUE(WaitForPath(link)) << ReadFile(dir.File("stderr"));
  // readlink adds no end mark, so the buffer starts out as zeros and the last byte is kept back.
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  // rfind from position 0 matches at the start only, which makes this a test for a prefix.
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;

  // Collects everything read over both openings of the port, to be compared with the transcript at
  // the end.
  std::string seen;
  {
    StationPort port(link);
    port.Write("***");
    ASSERT_TRUE(port.ReadUntil(seen, "cmd:")) << seen;
    EXPECT_EQ(seen, "PK-232 simulator ready\r\ncmd:");
    port.Write("FOO\r");
    // The text waited for is longer than "cmd:", because the first prompt is already in `seen` and
    // would match at once.
    ASSERT_TRUE(port.ReadUntil(seen, "?bad\r\ncmd:")) << seen;
    port.Write("ECHO OFF\r");
    // The echo is still on while this command is typed, so its own text comes back before the
    // prompt.
    ASSERT_TRUE(port.ReadUntil(seen, "ECHO OFF\r\ncmd:")) << seen;
  }
  // The caller's lines come while the port is closed and wait for it.
  StationPort port(link);
  ASSERT_TRUE(port.ReadUntil(seen, "Hello\tthere\r\n")) << seen;
  EXPECT_NE(seen.find("cmd:\r\n*** CONNECTED to W1AW\r\n"), std::string::npos) << seen;
  port.Write("bye\r");
  ASSERT_TRUE(port.ReadUntil(seen, "\r\nCQ CQ\r\n*** DISCONNECTED\r\ncmd:")) << seen;

  EXPECT_EQ(sim.Wait(), 0) << ReadFile(dir.File("stderr"));
  struct stat st {};
  // lstat looks at the link itself. stat would follow it and fail as soon as the pty is gone, even
  // with the link left behind.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the simulator";

  std::string raw = ReadFile(dir.File("transcript"));
  // Six decimals, a direction and printable ASCII only, so the file can be read as plain text
  // whatever bytes were sent.
  std::regex lineShape("[0-9]+\\.[0-9]{6} [<>] [ -~]*");
  std::istringstream lines(raw);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, lineShape)) << line;
  std::vector<Chunk> chunks = ReadTranscript(dir.File("transcript"));
  EXPECT_EQ(StationBytes(chunks), "***FOO\rECHO OFF\rbye\r");
  // Nothing may be lost or doubled while the port was closed: what the station read over both
  // openings equals what the simulator logged.
  EXPECT_EQ(TncBytes(chunks), seen);
  // Starts at 1 to compare each chunk with the one before. Equal times are allowed.
  for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_LE(chunks[i - 1].seconds, chunks[i].seconds);
}

TEST(Pk232SimBinaryTest, RefusesToReplaceARegularFile) {
  TempDir dir;
  WriteFile(dir.File("tnc"), "keep me");
  // The path given for the link already holds an ordinary file. The simulator must end with status
  // 1 and leave the contents as they were.
  SimProcess sim({"--link", dir.File("tnc")}, dir.File("stderr"));
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_EQ(ReadFile(dir.File("tnc")), "keep me");
}

}  // namespace
}  // namespace pk232sim

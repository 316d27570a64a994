// The AGW framing, byte for byte: the frames the programs send, as a real
// Direwolf took them; the frames Direwolf sent back, as they came off its
// socket; and the decoder on a stream cut at every place a read may cut it.
#include "tnc/agw_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvale::tnc {
namespace {

using namespace std::literals;

// Returns the bytes a hex text stands for.
std::string Bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Returns bytes as lower-case hex, so a mismatch shows where it is.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

struct Sent {
  const char* what;
  AgwFrame frame;
  const char* hex;
};

TEST(AgwFrameTest, EncodesEachFrameAProgramSends) {
  const Sent cases[] = {
      {"version", AgwVersionQuery(),
       "000000005200000000000000000000000000000000000000000000000000000000000000"},
      {"port info", AgwPortInfoQuery(),
       "000000004700000000000000000000000000000000000000000000000000000000000000"},
      {"register", AgwRegister("N0CALL"),
       "00000000580000004e3043414c4c00000000000000000000000000000000000000000000"},
      {"unregister", AgwUnregister("N0CALL"),
       "00000000780000004e3043414c4c00000000000000000000000000000000000000000000"},
      {"monitor on", AgwMonitorOn(),
       "000000006d00000000000000000000000000000000000000000000000000000000000000"},
      {"connect", AgwConnect(0, "W1AW", "N0CALL"),
       "0000000043000000573141570000000000004e3043414c4c000000000000000000000000"},
      {"connect via", AgwConnectVia(0, "W1AW", "N0CALL", {"RELAY"}),
       "0000000076000000573141570000000000004e3043414c4c000000000b00000000000000"
       "0152454c41590000000000"},
      {"connect with a PID", AgwConnectWithPid(1, 0xCF, "W1AW", "N0CALL"),
       "010000006300cf00573141570000000000004e3043414c4c000000000000000000000000"},
      {"disconnect", AgwDisconnect(0, "W1AW", "N0CALL"),
       "0000000064000000573141570000000000004e3043414c4c000000000000000000000000"},
      {"data", AgwData(0, "W1AW", "N0CALL", "hello\r"),
       "000000004400f000573141570000000000004e3043414c4c000000000600000000000000"
       "68656c6c6f0d"},
      {"unproto", AgwUnproto(0, "W1AW", "BEACON", "Mail for N0CALL"),
       "000000004d00f00057314157000000000000424541434f4e000000000f00000000000000"
       "4d61696c20666f72204e3043414c4c"},
      {"port queue", AgwPortQueueQuery(0),
       "000000007900000000000000000000000000000000000000000000000000000000000000"},
      {"connection queue", AgwConnectionQueueQuery(0, "N0CALL", "W1AW"),
       "00000000590000004e3043414c4c00000000573141570000000000000000000000000000"},
      // The second radio port, and a call too long for its field: cut to 9
      // characters so the field keeps its NUL.
      {"second port, long call", AgwData(1, "ABCDEFGHIJKL", "W1AW-15", "x"),
       "010000004400f00041424344454647484900573141572d313500000001000000000000007"
       "8"},
  };
  for (const Sent& c : cases) EXPECT_EQ(Hex(EncodeAgwFrame(c.frame)), c.hex) << c.what;
}

struct Received {
  const char* what;
  const char* hex;
  char kind;
  const char* from;
  const char* to;
  std::uint8_t pid;
  std::string_view data;
  AgwLinkEvent event;
};

// Frames one Direwolf 1.6 sent to its AGW client, on a pair joined by audio.
const Received kFromDirewolf[] = {
    {"registered", "00000000580000004e3043414c4c0000000000000000000000000000010000000000000001", 'X',
     "N0CALL", "", 0, "\x01", AgwLinkEvent::kOther},
    {"our connect answered",
     "00000000430000004e3043414c4c000000005731415700000000000023000000000000002a2a2a20434f"
     "4e4e454354454420576974682053746174696f6e204e3043414c4c0d00",
     'C', "N0CALL", "W1AW", 0, "*** CONNECTED With Station N0CALL\r\0"sv, AgwLinkEvent::kConnected},
    {"connected to us",
     "0000000043000000573141570000000000004e3043414c4c000000001f000000000000002a2a2a20434f"
     "4e4e454354454420546f2053746174696f6e20573141570d00",
     'C', "W1AW", "N0CALL", 0, "*** CONNECTED To Station W1AW\r\0"sv, AgwLinkEvent::kConnectedBy},
    {"data", "000000004400f000573141570000000000004e3043414c4c00000000030000000000000068690d", 'D', "W1AW",
     "N0CALL", 0xF0, "hi\r", AgwLinkEvent::kOther},
    {"disconnected",
     "0000000064000000573141570000000000004e3043414c4c0000000024000000000000002a2a2a204449"
     "53434f4e4e45435445442046726f6d2053746174696f6e20573141570d00",
     'd', "W1AW", "N0CALL", 0, "*** DISCONNECTED From Station W1AW\r\0"sv, AgwLinkEvent::kDisconnected},
    {"no answer to a connect",
     "00000000640000004b395a5a5a00000000005732415700000000000026000000000000002a2a2a204449"
     "53434f4e4e45435445442052455452594f55542057697468204b395a5a5a0d00",
     'd', "K9ZZZ", "W2AW", 0, "*** DISCONNECTED RETRYOUT With K9ZZZ\r\0"sv, AgwLinkEvent::kRetryOut},
    {"frames waiting on the link",
     "00000000590000004e3043414c4c0000000057314157000000000000040000000000000001000000", 'Y', "N0CALL",
     "W1AW", 0, "\x01\x00\x00\x00"sv, AgwLinkEvent::kOther},
    {"a UI frame heard",
     "000000005500000057314157000000000000424541434f4e00000000490000000000000020313a466d20"
     "5731415720546f20424541434f4e203c5549207069643d4630204c656e3d31352050463d30203e5b3135"
     "3a34353a31315d0d4d61696c20666f72204e3043414c4c0d00",
     'U', "W1AW", "BEACON", 0,
     " 1:Fm W1AW To BEACON <UI pid=F0 Len=15 PF=0 >[15:45:11]\rMail for N0CALL\r\0"sv, AgwLinkEvent::kOther},
    {"an I frame heard",
     "0000000049000000573141570000000000004e3043414c4c00000000420000000000000020313a466d20"
     "5731415720546f204e3043414c4c203c49205330205230207069643d30784630204c656e3d3320503d30"
     "203e5b31353a35323a30345d0d68690d0d00",
     'I', "W1AW", "N0CALL", 0, " 1:Fm W1AW To N0CALL <I S0 R0 pid=0xF0 Len=3 P=0 >[15:52:04]\rhi\r\r\0"sv,
     AgwLinkEvent::kOther},
    {"a DISC heard",
     "0000000053000000573141570000000000004e3043414c4c000000002c0000000000000020313a466d20"
     "5731415720546f204e3043414c4c203c4449534320503d31203e5b31353a35323a30375d0d00",
     'S', "W1AW", "N0CALL", 0, " 1:Fm W1AW To N0CALL <DISC P=1 >[15:52:07]\r\0"sv, AgwLinkEvent::kOther},
    {"a frame it sent",
     "00000000540000004e3043414c4c00000000573141570000000000002d0000000000000020313a466d20"
     "4e3043414c4c20546f2057314157203c525220523120463d30203e5b31353a35323a30345d0d00",
     'T', "N0CALL", "W1AW", 0, " 1:Fm N0CALL To W1AW <RR R1 F=0 >[15:52:04]\r\0"sv, AgwLinkEvent::kOther},
    {"version",
     "000000005200000000000000000000000000000000000000000000000800000000000000d507000"
     "07f000000",
     'R', "", "", 0, "\xd5\x07\x00\x00\x7f\x00\x00\x00"sv, AgwLinkEvent::kOther},
};

TEST(AgwFrameTest, DecodesWhatDirewolfSent) {
  for (const Received& c : kFromDirewolf) {
    AgwDecoder decoder;
    decoder.Feed(Bytes(c.hex));
    std::optional<AgwFrame> f = decoder.Next();
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->kind, c.kind) << c.what;
    EXPECT_EQ(f->port, 0) << c.what;
    EXPECT_EQ(f->callFrom, c.from) << c.what;
    EXPECT_EQ(f->callTo, c.to) << c.what;
    EXPECT_EQ(f->pid, c.pid) << c.what;
    EXPECT_EQ(f->data, c.data) << c.what;
    EXPECT_EQ(ClassifyLinkReport(*f), c.event) << c.what;
    // Decoding and encoding again gives the same bytes.
    EXPECT_EQ(Hex(EncodeAgwFrame(*f)), c.hex) << c.what;
    EXPECT_FALSE(decoder.Next()) << c.what;
    EXPECT_EQ(decoder.pending(), 0u) << c.what;
  }
}

TEST(AgwFrameTest, ReadsTheAnswersToQueriesAndRegistrations) {
  AgwFrame report;
  report.data = "*** DISCONNECTED From Station W1AW\r\0"sv;
  EXPECT_EQ(AgwText(report), "*** DISCONNECTED From Station W1AW\r");
  report.data = "no NUL\r";
  EXPECT_EQ(AgwText(report), "no NUL\r");

  AgwFrame answer;
  answer.kind = agw::kPortQueue;
  answer.data = Bytes("0a010000");
  EXPECT_EQ(AgwCount(answer), 266u);
  answer.data = Bytes("0a0100");
  EXPECT_FALSE(AgwCount(answer)) << "three bytes hold no count";
  answer.kind = agw::kRegister;
  answer.data = Bytes("01");
  EXPECT_TRUE(AgwRegistered(answer));
  answer.data = Bytes("00");
  EXPECT_FALSE(AgwRegistered(answer));
  answer.data.clear();
  EXPECT_FALSE(AgwRegistered(answer));
}

// Every frame Direwolf sent, one after another, as one stream.
std::string DirewolfStream(std::vector<AgwFrame>* frames) {
  std::string stream;
  for (const Received& c : kFromDirewolf) {
    stream += Bytes(c.hex);
    AgwDecoder one;
    one.Feed(Bytes(c.hex));
    frames->push_back(*one.Next());
  }
  return stream;
}

TEST(AgwFrameTest, DecodesAStreamHoweverReadsCutIt) {
  std::vector<AgwFrame> expected;
  std::string stream = DirewolfStream(&expected);
  // Reads of every size from one byte to the whole, and one cut at every
  // place: partial headers, partial bodies, several frames in one read.
  auto check = [&](const std::vector<std::string_view>& reads, const std::string& how) {
    AgwDecoder decoder;
    std::vector<AgwFrame> got;
    for (std::string_view read : reads) {
      decoder.Feed(read);
      while (std::optional<AgwFrame> f = decoder.Next()) got.push_back(std::move(*f));
    }
    EXPECT_EQ(got, expected) << how;
    EXPECT_EQ(decoder.pending(), 0u) << how;
  };
  for (std::size_t size = 1; size <= stream.size(); size += (size < 80 ? 1 : 97)) {
    std::vector<std::string_view> reads;
    for (std::size_t at = 0; at < stream.size(); at += size)
      reads.push_back(std::string_view(stream).substr(at, size));
    check(reads, "reads of " + std::to_string(size));
  }
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    check({std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)},
          "cut at " + std::to_string(cut));
}

TEST(AgwFrameTest, KeepsEveryByteOfTheData) {
  AgwFrame f = AgwData(3, "W1AW-1", "N0CALL-15", std::string("\0\xff\r\n\x1b", 5));
  f.user = 0x01020304;
  AgwDecoder decoder;
  decoder.Feed(EncodeAgwFrame(f));
  EXPECT_EQ(decoder.Next(), f);
}

TEST(AgwFrameTest, AnOverlongLengthIsAnErrorNotAWait) {
  struct Case {
    std::uint32_t length;
    bool failed;
  };
  const Case cases[] = {
      {kAgwMaxDataLength, false},
      {kAgwMaxDataLength + 1, true},
      {0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    std::string header(kAgwHeaderSize, '\0');
    header[4] = 'D';
    for (int i = 0; i < 4; ++i) header[28 + i] = static_cast<char>((c.length >> (8 * i)) & 0xFF);
    AgwDecoder decoder;
    decoder.Feed(header);
    EXPECT_FALSE(decoder.Next()) << c.length;
    EXPECT_EQ(decoder.failed(), c.failed) << c.length;
    if (!c.failed) continue;
    EXPECT_NE(decoder.error().find(std::to_string(c.length)), std::string::npos) << decoder.error();
    // What follows is not taken for frames: the stream is lost.
    decoder.Feed(EncodeAgwFrame(AgwMonitorOn()));
    EXPECT_FALSE(decoder.Next()) << c.length;
    EXPECT_EQ(decoder.pending(), 0u) << c.length;
  }
}

}  // namespace
}  // namespace dorvale::tnc

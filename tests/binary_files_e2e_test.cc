// End-to-end: 2,000 random binary files of 1 to 64 kB, sent by as many
// callers to the built dorvale waiting for mail against pk232sim, in eight
// station runs of 250 callers each (each run a test of its own, so that they
// run side by side). Where the receive path cuts a file into chunks (after a
// line feed, every 128 bytes) the files carry "/B", "cmd:" and "/b x" at the
// start of many chunks: inside a reception these are data, and every file
// must arrive byte for byte, with no file made that was not sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "mailbox/mail_file.h"
#include "support/mailbox_fixture.h"
#include "support/mailbox_run.h"

namespace dorvale::testing {
namespace {

constexpr int kRuns = 8;
constexpr int kCallersPerRun = 250;
constexpr std::size_t kChunk = 128;
// An idle limit of 3 s of silence: a sender is never cut off by a stall of
// the busy machine, and the escape's quiet times stay short.
constexpr int kIdle = 120;

// Tells whether `text` begins with `head`.
bool Begins(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// Returns the end of the chunk the receive path cuts from `at` on.
std::size_t ChunkEnd(const std::string& bytes, std::size_t at) {
  std::size_t limit = std::min(bytes.size(), at + kChunk);
  std::size_t lineFeed = bytes.find('\n', at);
  return lineFeed != std::string::npos && lineFeed < limit ? lineFeed + 1 : limit;
}

// Returns a random file with the planted texts at chunk starts.
//
// Its first line ends within 100 bytes: the TNC's prompt before the data may
// come glued to the first bytes, which then share a chunk with it, and from
// that line feed on the cuts fall where they are counted here. Its last
// byte is a line feed, so that the sender's end line that follows stands at
// the start of a chunk and ends the file at once. Then every chunk start
// that would end the reception or start another file, or a "cmd:" before
// any data that would be taken for the TNC's prompt, loses one byte to
// something inert: no end marker is sent inside a file.
std::string RandomFile(std::mt19937& random) {
  static const char* const kPlanted[] = {"/B", "cmd:", "/b x", "\n/B", "\ncmd:", "\n/b x"};
  std::size_t size = 1 + random() % (64 * 1024);
  std::size_t firstLineEnd = random() % 100;
  std::string bytes, pending;
  std::size_t inChunk = 0;
  while (bytes.size() < size) {
    if (pending.empty() && inChunk == 0 && random() % 3 == 0)
      pending = kPlanted[random() % std::size(kPlanted)];
    char c = static_cast<char>(random() & 0xff);
    if (!pending.empty()) {
      c = pending[0];
      pending.erase(0, 1);
    }
    if (bytes.size() == firstLineEnd || bytes.size() + 1 == size) c = '\n';
    bytes += c;
    inChunk = c == '\n' || inChunk + 1 == kChunk ? 0 : inChunk + 1;
  }
  bool begun = false, lineStart = true;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = ChunkEnd(bytes, at);
    std::string chunk = Capitals(bytes.substr(at, end - at));
    if ((!begun && Begins(chunk, "CMD:")) || Begins(chunk, "/EX") || Begins(chunk, "?WHAT") ||
        Begins(chunk, "*** DISCONNECTED"))
      bytes[at] = 'x';
    else if (Begins(chunk, "/B") && lineStart && chunk.size() <= 40 && chunk.back() == '\n' &&
             chunk.size() > 4)
      bytes[at + 3] = '\x01';  // a name that the rules refuse
    begun = begun || chunk.find_first_not_of("\r\n") != std::string::npos;
    lineStart = bytes[end - 1] == '\n';
    at = end;
  }
  return bytes;
}

class BinaryFilesEndToEndTest : public ::testing::TestWithParam<int> {};

TEST_P(BinaryFilesEndToEndTest, RandomFilesWithMarkersInsideArriveByteForByte) {
  const int run = GetParam();
  std::mt19937 random(7000 + static_cast<unsigned>(run));
  struct Sent {
    std::string name, bytes, mail;
  };
  std::vector<Sent> sent;
  std::string script = "wait-command RESTART 60\npause 1\n";
  std::size_t planted = 0, total = 0;
  for (int i = 0; i < kCallersPerRun; ++i) {
    std::string name = "R" + std::to_string(run) + "_" + std::to_string(i) + ".BIN";
    std::string bytes = RandomFile(random);
    total += bytes.size();
    std::string upper = Capitals(bytes);
    for (const char* text : {"/B", "CMD:"})
      for (std::size_t at = 0; (at = upper.find(text, at)) != std::string::npos; ++at) ++planted;
    sent.push_back({name, bytes, "W1AW." + SequenceExtension(100 + i)});
    script += "connect W1AW\nwait-for now! 30\nsend /b " + name + "\nwait-command T 30\n" +
              SendPieces(name, 1, 0) + "send *** DISCONNECTED\nwait-for Please disconnect 30\ndisconnect\n";
  }
  RecordProperty("bytes", std::to_string(total));
  RecordProperty("planted", std::to_string(planted));
  StationRun station(QuickMailboxLines(kIdle), script, {kQuickGuard}, [&](const TempDir& dir) {
    for (const Sent& s : sent) PutPieces(dir, s.name, s.bytes, 1);
  });
  ASSERT_TRUE(StartWaitingForMail(station));
  // The last file's mail file is the cheap sign that the run is nearly
  // through; the receipt after the last file is the end.
  ASSERT_TRUE(WaitFileSize(station, sent.back().mail, 1, 600)) << "the callers did not get through";
  ASSERT_TRUE(station.WaitSent(sent.back().name + " Received\r\n\rPlease disconnect\r", 60));

  std::set<std::string> expected = {"DORV6.DAT", "screen.txt", "transcript.log", "test.script", "sim.err",
                                    "tnc.tty",   "sim",        "dorvale.log"};
  int differ = 0;
  for (const Sent& s : sent) {
    expected.insert({s.name, s.mail});
    std::string got = station.dir().Get(s.name);
    if (got != s.bytes && ++differ <= 5)
      ADD_FAILURE() << s.name << ": " << got.size() << " bytes, not " << s.bytes.size();
    EXPECT_EQ(station.dir().Get(s.mail).substr(0, s.name.size() + 5), "/B " + s.name + "\r\n") << s.mail;
  }
  EXPECT_EQ(differ, 0) << "files not byte for byte";
  for (const auto& entry : std::filesystem::directory_iterator(station.dir().path())) {
    std::string name = entry.path().filename();
    if (!expected.count(name) && name.rfind("screen.txt.", 0) != 0)
      ADD_FAILURE() << "a file nobody sent: " << name;
  }
  station.LeaveLoopAndExit();
}

INSTANTIATE_TEST_SUITE_P(Runs, BinaryFilesEndToEndTest, ::testing::Range(0, kRuns));

}  // namespace
}  // namespace dorvale::testing

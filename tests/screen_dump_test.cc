// The screen dump: its text format on a model, and the decorator that
// publishes it only when the model changed, without leaving temp files.
#include "platform/screen_dump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "console/screen.h"
#include "support/fakes.h"
#include "support/open_fds.h"

namespace dorvale {
namespace {

// Splits a dump into its lines (each ends in a newline).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the dump must end with a newline";
  return lines;
}

// Counts the code points of UTF-8 text.
int CodePoints(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ScreenDumpTest, FormatShowsGlyphsCursorAndReverseVideo) {
  Screen s;
  s.PrintText("HELLO");
  s.SetColors(0, 7);
  s.PrintText("INV", PrintEnd::kNone);
  s.SetColors(7, 0);
  s.SetCursor(10, 5);
  s.PutChar(0x01);  // the smiley, not Ctrl-A
  s.PutChar(0xC9);  // a box corner
  std::vector<std::string> lines = Lines(FormatScreenDump(s));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "cursor 10 7");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(CodePoints(lines[r]), 80) << "row " << r;
  EXPECT_EQ(lines[1], "HELLO" + std::string(75, ' '));
  EXPECT_EQ(lines[2], "INV" + std::string(77, ' '));
  EXPECT_EQ(lines[10], "    \xE2\x98\xBA\xE2\x95\x94" + std::string(74, ' '));
  for (int r = 26; r <= 50; ++r) ASSERT_EQ(lines[r].size(), 80u) << "marker row " << r - 25;
  EXPECT_EQ(lines[26], std::string(80, '.'));
  EXPECT_EQ(lines[27], "rrr" + std::string(77, '.'));
  EXPECT_EQ(lines[35], std::string(80, '.'));
}

TEST(ScreenDumpTest, PendingCursorReportsTheNextRow) {
  Screen s;
  s.PrintText(std::string(80, 'x'), PrintEnd::kNone);
  ASSERT_TRUE(s.Pending());
  EXPECT_EQ(Lines(FormatScreenDump(s))[0], "cursor 2 1");
}

class ScreenDumpTerminalTest : public ::testing::Test {
 protected:
  ScreenDumpTerminalTest() {
    char tmpl[] = "/tmp/screen_dump_test.XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/screen.txt";
  }
  ~ScreenDumpTerminalTest() override {
    for (const std::string& f : Files()) ::unlink((dir_ + "/" + f).c_str());
    ::rmdir(dir_.c_str());
  }
  // Returns the names in the temporary directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  std::string Read() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_, path_;
  testing::NullTerminal inner_;
};

TEST_F(ScreenDumpTerminalTest, DumpsOnChangeOnly) {
  ScreenDumpTerminal t(inner_, path_);
  Screen s;
  s.PrintText("73 de N0CALL");
  t.Present(s);
  EXPECT_EQ(inner_.presents, 1);
  EXPECT_EQ(Read(), FormatScreenDump(s));
  EXPECT_EQ(Files(), std::vector<std::string>{"screen.txt"});  // no temp file left

  ::unlink(path_.c_str());
  t.Present(s);  // nothing changed: no new dump
  EXPECT_EQ(inner_.presents, 2);
  EXPECT_TRUE(Files().empty());

  s.PrintText("QRT");
  t.Present(s);
  EXPECT_EQ(Read(), FormatScreenDump(s));
  EXPECT_NE(Read().find("QRT"), std::string::npos);
}

TEST_F(ScreenDumpTerminalTest, ForwardsSuspendAndResume) {
  ScreenDumpTerminal t(inner_, path_);
  Screen s;
  t.Suspend(s);
  t.Resume();
  EXPECT_EQ(inner_.suspends, 1);
  EXPECT_EQ(inner_.resumes, 1);
}

TEST_F(ScreenDumpTerminalTest, UnwritablePlaceIsAnError) {
  ScreenDumpTerminal t(inner_, dir_ + "/missing/screen.txt");
  Screen s;
  EXPECT_THROW(t.Present(s), std::runtime_error);
}

TEST_F(ScreenDumpTerminalTest, AFailedReplaceLeavesNoDescriptorAndNoTempFile) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);  // a directory cannot be renamed over
  std::set<int> before = testing::OpenDescriptors();
  EXPECT_THROW(WriteFileAtomically(path_, "frame"), std::runtime_error);
  EXPECT_EQ(testing::OpenDescriptors(), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"screen.txt"});
  ::rmdir(path_.c_str());
}

}  // namespace
}  // namespace dorvale

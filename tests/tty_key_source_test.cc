// The terminal key source on a pipe: keys through the decoder, the escape
// timeout on the test clock, and the terminal going away.
#include "platform/tty_key_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/errors.h"
#include "support/fakes.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;

class TtyKeySourceTest : public ::testing::Test {
 protected:
  TtyKeySourceTest() {
    EXPECT_EQ(::pipe(fds_), 0);
    source_ = std::make_unique<TtyKeySource>(clock_, fds_[0], milliseconds(50));
  }
  ~TtyKeySourceTest() override {
    CloseWrite();
    ::close(fds_[0]);
  }
  void Type(const std::string& s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), ssize_t(s.size())); }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

  testing::FakeClock clock_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<TtyKeySource> source_;
};

TEST_F(TtyKeySourceTest, ServiceOnAnEmptyDescriptorReturns) {
  source_->Service();
  EXPECT_FALSE(source_->Ready());
  EXPECT_EQ(source_->NextKey(), "");
  EXPECT_EQ(source_->Fd(), fds_[0]);
}

TEST_F(TtyKeySourceTest, BytesBecomeKeys) {
  Type("a\x1b[A\r\n");
  EXPECT_FALSE(source_->Ready());  // nothing is read before Service()
  source_->Service();
  ASSERT_TRUE(source_->Ready());
  EXPECT_EQ(source_->NextKey(), "a");
  EXPECT_EQ(source_->NextKey(), ExtendedKey(kScanUp));
  EXPECT_EQ(source_->NextKey(), "\r");
  EXPECT_EQ(source_->NextKey(), "");
  EXPECT_FALSE(source_->Ready());
}

TEST_F(TtyKeySourceTest, LoneEscapeWaitsForTheClock) {
  Type("\x1b");
  source_->Service();
  EXPECT_FALSE(source_->Ready());
  EXPECT_EQ(source_->NextEvent(), clock_.Now() + milliseconds(50));
  clock_.Advance(milliseconds(50));
  EXPECT_TRUE(source_->Ready());
  EXPECT_EQ(source_->NextKey(), "\x1b");
  EXPECT_EQ(source_->NextEvent(), std::nullopt);
}

TEST_F(TtyKeySourceTest, SleepOnTheFakeClockEndsWithTheEscape) {
  Type("\x1b");
  clock_.SleepUntil(kForever, {source_.get()});
  EXPECT_EQ(source_->NextKey(), "\x1b");
}

TEST_F(TtyKeySourceTest, TerminalGoneEndsTheProgramAfterTheLastKey) {
  Type("xy");
  CloseWrite();
  source_->Service();
  EXPECT_TRUE(source_->HungUp());
  EXPECT_TRUE(source_->Ready());
  EXPECT_EQ(source_->Fd(), -1);  // a dead descriptor must not wake every poll
  EXPECT_EQ(source_->NextKey(), "x");
  EXPECT_EQ(source_->NextKey(), "y");
  try {
    source_->NextKey();
    FAIL() << "no ProgramExit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
}

TEST_F(TtyKeySourceTest, LargePasteArrivesWhole) {
  std::string text(60000, 'q');
  Type(text);
  source_->Service();
  std::size_t keys = 0;
  while (source_->NextKey() == "q") ++keys;
  EXPECT_EQ(keys, text.size());
}

}  // namespace
}  // namespace dorvale

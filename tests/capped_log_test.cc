/*
 * Checks a size-capped log on real files in a temporary directory, by what Append leaves there and
 * what Room reports. An append that starts below the cap is written whole even if it crosses it;
 * the next one first moves the log to log.1. The remaining cases block that move or name something
 * that is no regular file.
 */
#include "platform/capped_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace dorvale {
namespace {

using testing::TempDir;

TEST(CappedLogTest, PastItsCapTheLogBecomesTheOldGenerationAndBeginsAfresh) {
  TempDir dir;
  dir.Put("log.1", "the generation before");
  CappedLog log(dir.Path("log"), 10);
  log.Append("12345");
  log.Append("678901");  // under the cap when it began: written whole
  EXPECT_EQ(dir.Get("log"), "12345678901");
  EXPECT_EQ(dir.Get("log.1"), "the generation before");
  EXPECT_EQ(log.Room(), 0u);
  log.Append("next");
  EXPECT_EQ(dir.Get("log"), "next");
  EXPECT_EQ(dir.Get("log.1"), "12345678901") << "one old generation, the one before replaced";
  EXPECT_EQ(log.Room(), 6u);
}

TEST(CappedLogTest, AnOldGenerationThatCannotBeReplacedEmptiesTheLog) {
  TempDir dir;
  dir.MakeDirectory("log.1");
  dir.MakeDirectory("log.1/full");  // a directory that is not empty is never replaced
  CappedLog log(dir.Path("log"), 4);
  log.Append("12345");
  log.Append("after");
  EXPECT_EQ(dir.Get("log"), "after");
}

TEST(CappedLogTest, ALogThatIsNoFileTakesNothingAndStallsNothing) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  CappedLog fifo(dir.Path("fifo"), 4);
  // A blocking open of a FIFO for writing would wait here forever, since no reader ever opens it.
  fifo.Append("nobody reads this");  // returns at once
  EXPECT_EQ(fifo.Room(), 0u);
  dir.MakeDirectory("dir");
  CappedLog directory(dir.Path("dir"), 4);
  directory.Append("lost");
  EXPECT_EQ(dir.Get("dir.1"), "<missing>");
}

}  // namespace
}  // namespace dorvale

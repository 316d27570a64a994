#include "files/display_files.h"

#include <gtest/gtest.h>

#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

class DisplayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.fs.SetCurrentDirectory("/home/op/station");
    f.fs.SetFreeBytes(1234567);
    f.screen.SetCursor(Screen::kBottomLine, 1);
  }
  // Answers the drive question with `answer`; `atWait` looks at the screen
  // while the program waits for the key that ends the listing.
  void List(const std::string& answer, std::function<void()> atWait = nullptr) {
    f.keys.Type(answer + "\r");
    bool waited = false;
    f.clock.whenStuck = [&] {
      if (waited) return false;
      waited = true;
      if (atWait) atWait();
      f.keys.Type(" ");
      return true;
    };
    f.station.session.keyText = "left over";
    DisplayFiles(f.station);
    EXPECT_TRUE(waited) << answer;
    EXPECT_TRUE(f.keys.Empty()) << answer;
    EXPECT_EQ(f.station.session.keyText, "") << answer;
  }
  StationFixture f;
};

TEST_F(DisplayFilesTest, ListsTheStationDirectory) {
  for (const char* name : {"W1AW.100", "PACKETLG.101", "NOTES.TXT", "README", ".hidden"})
    f.fs.SetFile("/home/op/station/" + std::string(name), "");
  f.fs.AddDirectory("/home/op/station/old");
  List("", [&] {
    // The question stood on the keyboard line, where the notice replaced it.
    EXPECT_TRUE(
        ShowsExactly(f.screen, {
                                   {17, "C:\\home\\op\\station"},
                                   {18, "W1AW    .100      PACKETLG.101      NOTES   .TXT      README"},
                                   {19, "old         <DIR>"},
                                   {20, " 1234567 Bytes free"},
                                   {25, "HIT ANY KEY TO CONTINUE"},
                               }));
    EXPECT_EQ(f.screen.CursorRow(), 24);
  });
  EXPECT_TRUE(ShowsExactly(f.screen, {
                                         {13, "C:\\home\\op\\station"},
                                         {14, "W1AW    .100      PACKETLG.101      NOTES   .TXT      README"},
                                         {15, "old         <DIR>"},
                                         {16, " 1234567 Bytes free"},
                                         {25, "HIT ANY KEY TO CONTINUE"},
                                     }));
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.screen.CursorColumn(), 1);
}

TEST_F(DisplayFilesTest, OnlyTheFirstCharacterOfTheAnswerCounts) {
  f.fs.SetFile("/home/op/station/MAIL.TXT", "");
  for (const char* answer : {"", "C", "c", "C:", "Cxyz", "c:\\elsewhere\\*.BAK"}) {
    List(answer, [&] {
      EXPECT_EQ(f.screen.RowText(19), "MAIL    .TXT") << answer;
      EXPECT_EQ(f.screen.RowText(20), " 1234567 Bytes free") << answer;
      EXPECT_EQ(f.screen.RowText(25), "HIT ANY KEY TO CONTINUE") << answer;
    });
  }
}

TEST_F(DisplayFilesTest, FailuresAreShownAtTheCursorAndTheKeyIsAwaitedSilently) {
  struct Case {
    const char* answer;
    const char* shown;
  };
  const Case cases[] = {
      {"D", "Drive Not Ready"}, {"a:", "Drive Not Ready"}, {"", "No files on disk"},  // only a hidden file
  };
  f.fs.SetFile("/home/op/station/.profile", "");
  for (const Case& c : cases) {
    f.screen.ClearScreen();
    f.screen.SetCursor(Screen::kBottomLine, 1);
    List(c.answer, [&] {
      std::string row = "Enter Drive: ? " + std::string(c.answer);
      while (row.back() == ' ') row.pop_back();
      EXPECT_TRUE(ShowsExactly(f.screen, {{24, c.shown}, {25, row}})) << c.answer;
      EXPECT_EQ(VideoOf(f.screen, 24), std::string(std::string(c.shown).size(), 'r'));
    });
  }
}

}  // namespace
}  // namespace dorvale

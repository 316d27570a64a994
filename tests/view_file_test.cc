#include "files/view_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "files/capture_close.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::FakeKeySource;
using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

constexpr const char* kFinalWait = "HIT any KEY to continue";

// Keys that arrive while the display runs: schedule[n] is typed when the
// keyboard is read for the n-th time with no key waiting (the display
// reads it once before each byte of the file).
class KeysOnRead : public FakeKeySource {
 public:
  std::string NextKey() override {
    if (Empty()) {
      auto due = schedule.find(++emptyReads);
      if (due != schedule.end()) Type(due->second);
    }
    return FakeKeySource::NextKey();
  }
  std::map<int, std::string> schedule;
  int emptyReads = 0;
};

// A station whose keyboard can be given keys part way through the display.
struct Viewer {
  Viewer() {
    f.UseDefaults();
    f.fs.SetCurrentDirectory("/station");
    f.screen.SetCursor(Screen::kBottomLine, 1);  // where the menu leaves it
  }
  // Views `name`; the final wait, when it comes, is answered with a blank
  // (after `atFinalWait` has looked at the screen), and `stuck` answers any
  // other wait for a key.
  void View(const std::string& name, std::function<bool()> stuck = nullptr) {
    keys.Type(name + "\r");
    f.clock.whenStuck = [this, stuck] {
      if (f.screen.RowText(Screen::kKeyboardLine) == kFinalWait && !finalWaited) {
        finalWaited = true;
        if (atFinalWait) atFinalWait();
        keys.Type(" ");
        return true;
      }
      return stuck && stuck();
    };
    ViewFile(station);
    EXPECT_TRUE(keys.Empty()) << "every key was read";
    EXPECT_FALSE(f.files.IsOpen(kCaptureChannel));
    EXPECT_EQ(station.session.keyPending, "");
  }
  // Returns rows 1 to 24.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= Screen::kBottomLine; ++r) rows.push_back(f.screen.RowText(r));
    return rows;
  }
  // Returns the rows the file took, from the third row after the name's
  // answer to the last row that is not blank.
  std::vector<std::string> Shown(const std::string& name) const {
    std::vector<std::string> rows = Rows();
    auto answer = std::find(rows.begin(), rows.end(), "? " + name);
    if (answer == rows.end()) return {"<no answer>"};
    auto end = rows.end();
    while (end > answer + 3 && (end - 1)->empty()) --end;
    return std::vector<std::string>(std::min(answer + 3, end), end);
  }

  StationFixture f;
  KeysOnRead keys;
  Keyboard keyboard{keys, f.clock};
  Console con{f.screen, keyboard, f.files, f.clock, f.terminal, f.shell};
  Station station{f.station.config, SessionState{}, con, f.port};
  std::function<void()> atFinalWait;
  bool finalWaited = false;
};

TEST(ViewFileTest, ShowsALineOfTheScreenForEachLineOfTheFile) {
  Viewer v;
  v.f.fs.SetFile("/station/MSG.TXT", "first line\r\nsecond line\r\n");
  v.atFinalWait = [&] {
    EXPECT_TRUE(ShowsExactly(v.f.screen, {
                                             {12, "ENTER name of file to VIEW"},
                                             {16, "? MSG.TXT"},
                                             {19, "first line"},
                                             {20, "second line"},
                                             {25, kFinalWait},
                                         }));
  };
  v.View("MSG.TXT");
  EXPECT_TRUE(v.finalWaited);
  // The final wait's message stays on the keyboard line.
  EXPECT_TRUE(ShowsExactly(v.f.screen, {
                                           {10, "ENTER name of file to VIEW"},
                                           {14, "? MSG.TXT"},
                                           {17, "first line"},
                                           {18, "second line"},
                                           {25, kFinalWait},
                                       }));
  EXPECT_EQ(v.f.screen.CursorRow(), 24);
  EXPECT_EQ(v.f.screen.CursorColumn(), 1);
}

TEST(ViewFileTest, WhatTheDisplayShows) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"line feeds alone run the lines together", "one\ntwo\nthree\n", {"onetwothree"}},
      {"a byte 26 ends the file", "shown\r\n\x1Anot shown\r\n", {"shown"}},
      {"an empty file", "", {}},
      // 128 characters split at column 80; the 72 left do not fit after
      // the 48 shown and start a row of their own.
      {"a long line comes in 128-character pieces",
       std::string(200, 'a') + "\r\n",
       {std::string(80, 'a'), std::string(48, 'a'), std::string(72, 'a')}},
      {"an unfinished last line", "one\r\nlast", {"one", "last"}},
  };
  for (const Case& c : cases) {
    Viewer v;
    v.f.fs.SetFile("/station/F", c.bytes);
    v.View("F");
    EXPECT_TRUE(v.finalWaited) << c.what;
    EXPECT_EQ(v.Shown("F"), c.shown) << c.what;
  }
}

TEST(ViewFileTest, CtrlSHoldsTheDisplayUntilAKey) {
  Viewer v;
  v.f.fs.SetFile("/station/MSG.TXT", "one\r\ntwo\r\n");
  v.keys.schedule[6] = "\x13";  // read before the sixth byte: "one" is shown
  bool held = false;
  v.View("MSG.TXT", [&] {
    if (held) return false;
    held = true;
    EXPECT_EQ(v.f.screen.RowText(23), "one");
    EXPECT_EQ(v.f.screen.RowText(24), "") << "nothing more until a key";
    v.keys.Type("q");
    return true;
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(v.Shown("MSG.TXT"), (std::vector<std::string>{"one", "two"})) << "no question asked";
}

TEST(ViewFileTest, AnyOtherKeyAsksWhetherToEnd) {
  struct Case {
    const char* answer;
    bool ended;
  };
  const Case cases[] = {{"y", true}, {"Y", true}, {"n", false}, {"", false}, {"yes", false}};
  for (const Case& c : cases) {
    Viewer v;
    v.f.fs.SetFile("/station/F", "one\r\ntwo and more\r\n");
    v.keys.schedule[6] = "x";  // before "two": "one" is shown, "two" not yet
    v.keys.schedule[7] = std::string(c.answer) + "\r";
    v.View("F");
    std::vector<std::string> rows = v.Rows();
    auto has = [&](const std::string& text) {
      return std::find(rows.begin(), rows.end(), text) != rows.end();
    };
    std::string question = "interrupted - END ? (y/n) ? " + std::string(c.answer);
    while (question.back() == ' ') question.pop_back();
    EXPECT_TRUE(has("one")) << c.answer;
    EXPECT_TRUE(has(question)) << c.answer;
    EXPECT_EQ(has("two and more"), !c.ended) << c.answer;
    EXPECT_EQ(v.finalWaited, !c.ended) << c.answer;
  }
}

TEST(ViewFileTest, EndingPartWayThroughALineShowsNoMoreOfIt) {
  Viewer v;
  v.f.fs.SetFile("/station/MSG.TXT", "one\r\ntwo\r\n");
  v.keys.schedule[8] = "x";  // "tw" read into the chunk, not yet shown
  v.keys.schedule[9] = "Y\r";
  v.View("MSG.TXT");
  EXPECT_FALSE(v.finalWaited);
  EXPECT_TRUE(ShowsExactly(v.f.screen, {
                                           {13, "ENTER name of file to VIEW"},
                                           {17, "? MSG.TXT"},
                                           {20, "one"},
                                           {21, "interrupted - END ? (y/n) ? Y"},
                                       }));
}

TEST(ViewFileTest, AMissingFileIsNotOnDiskAndTheNameIsAskedAgain) {
  Viewer v;
  bool asked = false;
  v.View("NONE.TXT", [&] {
    asked = true;
    EXPECT_EQ(v.f.screen.RowText(16), std::string(29, ' ') + "File Not On Disk");
    EXPECT_EQ(VideoOf(v.f.screen, 16), std::string(29, '.') + std::string(16, 'r'));
    EXPECT_EQ(v.f.screen.RowText(20), "ENTER name of file to VIEW");
    EXPECT_EQ(v.f.screen.RowText(24), "?");
    v.keys.Type("\r");  // an empty name leaves without the final wait
    return true;
  });
  EXPECT_TRUE(asked);
  EXPECT_FALSE(v.finalWaited);
}

TEST(ViewFileTest, NamesAreTheOperatorsOwn) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"C:\\data\\notes\\A.TXT", "from afar"},
      {"c:/data/notes/A.TXT", "from afar"},
      {"sub\\B.TXT", "close by"},
      {"C:sub/B.TXT", "close by"},
      {"..\\data\\notes\\A.TXT", "from afar"},
  };
  for (const Case& c : cases) {
    Viewer v;
    v.f.fs.SetFile("/data/notes/A.TXT", "from afar\r\n");
    v.f.fs.SetFile("/station/sub/B.TXT", "close by\r\n");
    v.View(c.name);
    EXPECT_EQ(v.Shown(c.name), std::vector<std::string>{c.shown}) << c.name;
  }
}

TEST(ViewFileTest, OtherFailuresShowTheirNumberAndAskAgain) {
  Viewer v;
  v.View("A:B.TXT", [&] {
    EXPECT_EQ(v.f.screen.RowText(16), std::string(29, ' ') + " 71           64000");
    EXPECT_EQ(VideoOf(v.f.screen, 16), "") << "in normal video";
    v.keys.Type("\r");
    return true;
  });
}

}  // namespace
}  // namespace dorvale

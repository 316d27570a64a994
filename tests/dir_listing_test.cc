#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/errors.h"
#include "console/file_channels.h"
#include "support/disk_kinds.h"
#include "support/error_of.h"

namespace dorvale {
namespace {

using testing::DosName;
using testing::ErrorOf;
using testing::RealDisk;
using testing::VirtualFileSystem;

class DirListingTest : public ::testing::Test {
 protected:
  // Returns rows 1 to n of the screen.
  std::vector<std::string> Rows(int n) const {
    std::vector<std::string> rows;
    for (int r = 1; r <= n; ++r) rows.push_back(screen.RowText(r));
    return rows;
  }
  // Lists `name` and returns the names shown, blanks squeezed out
  // ("MAIL.TXT", "LOGS<DIR>"), in screen order.
  std::vector<std::string> Shown(std::string_view name) {
    screen.ClearScreen();
    ListDirectory(fs, screen, name);
    std::vector<std::string> names;
    for (int r = 2; !screen.RowText(r).ends_with("Bytes free"); ++r) {
      std::string row = screen.RowText(r);
      for (std::size_t at = 0; at < row.size(); at += 18) {
        std::string item = row.substr(at, 18);
        std::erase(item, ' ');
        if (!item.empty()) names.push_back(item);
      }
    }
    return names;
  }
  VirtualFileSystem fs{"/home/op/station"};
  Screen screen;
};

TEST_F(DirListingTest, OneEntry) {
  fs.SetFile("MAIL.TXT", "hello");
  ListDirectory(fs, screen, "");
  EXPECT_EQ(Rows(4), (std::vector<std::string>{
                         "C:\\home\\op\\station",
                         "MAIL    .TXT",
                         " 53687091200 Bytes free",
                         "",
                     }));
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST_F(DirListingTest, AFullRowIsFollowedByAnEmptyOne) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) fs.SetFile(name, "");
  ListDirectory(fs, screen, "C:");
  EXPECT_EQ(Rows(5), (std::vector<std::string>{
                         "C:\\home\\op\\station",
                         "A       .TXT      B       .TXT      C       .TXT      D       .TXT",
                         "",
                         " 53687091200 Bytes free",
                         "",
                     }));
}

TEST_F(DirListingTest, NamesAreCutToEightDotThreeAndDirectoriesMarked) {
  fs.SetFile("LONGFILENAME.TEXT", "");
  fs.SetFile("README", "");
  fs.SetFile(".profile", "");
  fs.AddDirectory("LOGS");
  fs.SetFile("a.b.c", "");
  fs.SetFile("mail.txt", "");
  fs.SetFreeBytes(1234);
  ListDirectory(fs, screen, "C:\\home\\op\\station\\");
  EXPECT_EQ(Rows(5), (std::vector<std::string>{
                         "C:\\home\\op\\station",
                         "LONGFILE.TEX      README            LOGS        <DIR> a       .b.c",
                         "mail    .txt",
                         " 1234 Bytes free",
                         "",
                     }));
}

TEST_F(DirListingTest, ListsFromWhereTheCursorIs) {
  fs.SetFile("A.TXT", "");
  screen.PrintText("FILES");
  ListDirectory(fs, screen, "/home/op/station/");
  EXPECT_EQ(Rows(4), (std::vector<std::string>{"FILES", "C:\\home\\op\\station", "A       .TXT",
                                               " 53687091200 Bytes free"}));
}

TEST_F(DirListingTest, PatternsMatchTheShortFormWithoutRegardToCase) {
  for (const char* name : {"MAIL.TXT", "mail2.txt", "NOTES", "A.B", "LOG.TXT", "LONGFILENAME.TEXT"})
    fs.SetFile(name, "");
  fs.AddDirectory("LOGS");
  fs.SetFile("LOGS/OLD.LOG", "");
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names shown;
  };
  const Case cases[] = {
      {"*.*", {"MAIL.TXT", "mail2.txt", "NOTES", "A.B", "LOG.TXT", "LONGFILE.TEX", "LOGS<DIR>"}},
      {"*.TXT", {"MAIL.TXT", "mail2.txt", "LOG.TXT"}},
      {"c:*.txt", {"MAIL.TXT", "mail2.txt", "LOG.TXT"}},
      {"*", {"NOTES", "LOGS<DIR>"}},
      {"M*.*", {"MAIL.TXT", "mail2.txt"}},
      {"????.TXT", {"MAIL.TXT", "LOG.TXT"}},
      {"MAIL?.*", {"MAIL.TXT", "mail2.txt"}},
      {"LONGFILENAME.TEXT", {"LONGFILE.TEX"}},
      {"LONGFILEXYZ.TEXXX", {"LONGFILE.TEX"}},
      {"*.B", {"A.B"}},
      {"N*S", {"NOTES"}},
      {"LOGS\\", {"OLD.LOG"}},
      {"C:\\home\\op\\station\\LOGS\\*.LOG", {"OLD.LOG"}},
      {"../station/LOGS/../LOGS/O*.*", {"OLD.LOG"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.name), c.shown) << c.name;
}

TEST_F(DirListingTest, TheHeadingNamesTheListedDirectory) {
  fs.SetFile("LOGS/OLD.LOG", "");
  struct Case {
    const char* name;
    const char* heading;
  };
  const Case cases[] = {
      {"LOGS\\", "C:\\home\\op\\station\\LOGS"},
      {"C:\\", "C:\\"},
      {"\\home\\*.*", "C:\\home"},
      {"..\\", "C:\\home\\op"},
  };
  for (const Case& c : cases) {
    screen.ClearScreen();
    ListDirectory(fs, screen, c.name);
    EXPECT_EQ(screen.RowText(1), c.heading) << c.name;
  }
}

TEST_F(DirListingTest, NothingToShowIsAnErrorAndPrintsNothing) {
  fs.SetFile("MAIL.TXT", "");
  fs.SetFile(".hidden", "");
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"*.XYZ", kFileNotFound},      {".hidden", kFileNotFound}, {"NODIR\\*.*", kFileNotFound},
      {"MAIL.TXT\\", kFileNotFound}, {"A:*.*", kDiskNotReady},   {"b:", kDiskNotReady},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ListDirectory(fs, screen, c.name); }), c.error) << c.name;
    EXPECT_EQ(screen.RowText(1), "") << c.name;
  }
  fs.Remove("MAIL.TXT");
  EXPECT_EQ(ErrorOf([&] { ListDirectory(fs, screen, ""); }), kFileNotFound);
}

TEST_F(DirListingTest, ControlBytesInHostNamesDoNotMoveTheCursor) {
  fs.SetFile("BAD\nNAME.TXT", "");
  ListDirectory(fs, screen, "");
  EXPECT_EQ(screen.RowText(2), "BAD?NAME.TXT");
  EXPECT_EQ(screen.RowText(3), " 53687091200 Bytes free");
}

TEST(RealDirListingTest, ListsATemporaryDirectory) {
  RealDisk disk;
  disk.Put("ONE.TXT", "1");
  disk.MakeDirectory("SUB");
  Screen screen;
  ListDirectory(disk.fs, screen, DosName(disk, "*.*"));
  std::string heading = "C:" + disk.dir.path();
  std::replace(heading.begin(), heading.end(), '/', '\\');
  EXPECT_EQ(screen.RowText(1), heading);
  std::string row = screen.RowText(2);
  row.resize(36, ' ');
  // readdir's order is the host's own.
  std::set<std::string> items = {row.substr(0, 18), row.substr(18)};
  EXPECT_EQ(items, (std::set<std::string>{"ONE     .TXT      ", "SUB         <DIR> "}));
  EXPECT_TRUE(screen.RowText(3).ends_with(" Bytes free"));
  EXPECT_EQ(screen.RowText(3).front(), ' ');
}

}  // namespace
}  // namespace dorvale

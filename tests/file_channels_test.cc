#include "console/file_channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/errors.h"
#include "support/disk_kinds.h"
#include "support/error_of.h"

namespace dorvale {
namespace {

using testing::DiskKindNames;
using testing::DiskKinds;
using testing::DosName;
using testing::ErrorOf;
using testing::VirtualFileSystem;

// Channel rules that depend on real reading and writing: run on both disks.
template <class Disk>
class ChannelContractTest : public ::testing::Test {
 protected:
  std::string Dos(std::string_view name) const { return DosName(disk, name); }
  // Reads every line of a file, then checks that one more read is error 62.
  std::vector<std::string> AllLines(std::string_view name) {
    files.Open(Dos(name), 2, FileMode::kInput);
    std::vector<std::string> lines;
    while (!files.AtEndOfFile(2)) lines.push_back(files.ReadLine(2));
    EXPECT_EQ(ErrorOf([&] { files.ReadLine(2); }), kInputPastEndOfFile);
    files.Close(2);
    return lines;
  }
  Disk disk;
  FileChannels files{disk.fs};
};
TYPED_TEST_SUITE(ChannelContractTest, DiskKinds, DiskKindNames);

TYPED_TEST(ChannelContractTest, ReadLineEndsLinesAtCrCrLfAndLf) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const std::string longLine(4095, 'x');  // its CR ends one read buffer, the LF starts the next
  const Case cases[] = {
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB\n", {"A", "B"}},
      {"A\r\n\r\nB", {"A", "", "B"}},
      {"A\n\rB", {"A", "", "B"}},
      {std::string("N\0U\0L\r\n", 7), {"NUL"}},
      {"no line end", {"no line end"}},
      {"A\r\nB\032C\r\nD\r\n", {"A", "B"}},
      {"\032A\r\n", {}},
      {"", {}},
      {longLine + "\r\nB", {longLine, "B"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "F" + std::to_string(n++) + ".TXT";
    this->disk.Put(name, c.bytes);
    EXPECT_EQ(this->AllLines(name), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

TYPED_TEST(ChannelContractTest, Byte26EndsInputButIsDataInBinaryMode) {
  auto& files = this->files;
  this->disk.Put("D.BIN", "AB\032CD");
  files.Open(this->Dos("D.BIN"), 2, FileMode::kInput);
  EXPECT_EQ(files.FileLength(2), 5);
  EXPECT_EQ(files.ReadChars(2, 2), "AB");
  EXPECT_TRUE(files.AtEndOfFile(2));
  EXPECT_EQ(ErrorOf([&] { files.ReadChars(2, 1); }), kInputPastEndOfFile);

  files.Open(this->Dos("D.BIN"), 3, FileMode::kBinary);
  EXPECT_EQ(files.ReadChars(3, 4), "AB\032C");
  EXPECT_FALSE(files.AtEndOfFile(3));
  EXPECT_EQ(ErrorOf([&] { files.ReadChars(3, 2); }), kInputPastEndOfFile);
  EXPECT_TRUE(files.AtEndOfFile(3));
}

TYPED_TEST(ChannelContractTest, EveryPrintIsInTheFileAtOnce) {
  auto& files = this->files;
  files.Open(this->Dos("OUT.TXT"), 2, FileMode::kOutput);
  files.PrintText(2, "first");
  EXPECT_EQ(this->disk.Get("OUT.TXT"), "first\r\n");
  files.PrintNumber(2, 42, PrintEnd::kNone);
  EXPECT_EQ(this->disk.Get("OUT.TXT"), "first\r\n 42 ");
  files.Close(2);
  files.Open(this->Dos("OUT.TXT"), 2, FileMode::kAppend);
  files.PrintText(2, "more");
  EXPECT_EQ(this->disk.Get("OUT.TXT"), "first\r\n 42 more\r\n");
}

TYPED_TEST(ChannelContractTest, RenameErrorsComeInTheirOrder) {
  auto& disk = this->disk;
  disk.Put("A.TXT", "a");
  disk.Put("B.TXT", "b");
  struct Case {
    const char* from;
    const char* to;
    int error;
  };
  const Case cases[] = {
      {"A.TXT", "A.TXT", kFileAlreadyExists},  // the program's existence test
      {"NONE.TXT", "NONE.TXT", kFileNotFound}, {"NONE.TXT", "B.TXT", kFileNotFound},
      {"A.TXT", "B.TXT", kFileAlreadyExists},  {"A.TXT", "NODIR/C.TXT", kPathNotFound},
      {"NODIR/A.TXT", "C.TXT", kPathNotFound}, {"NODIR/NONE.TXT", "B.TXT", kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { this->files.RenameFile(this->Dos(c.from), this->Dos(c.to)); }), c.error)
        << c.from << " -> " << c.to;
  }
  EXPECT_EQ(disk.Get("A.TXT"), "a");
  EXPECT_EQ(disk.Get("B.TXT"), "b");
}

TYPED_TEST(ChannelContractTest, AnOpenFileIsNotRenamedUnderAnyOfItsNames) {
  auto& files = this->files;
  this->disk.Put("A.TXT", "a");
  this->disk.MakeDirectory("SUB");
  files.Open(this->Dos("A.TXT"), 3, FileMode::kInput);
  EXPECT_EQ(ErrorOf([&] { files.RenameFile(this->Dos("A.TXT"), this->Dos("C.TXT")); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([&] { files.RenameFile(this->Dos("SUB/../A.TXT"), this->Dos("C.TXT")); }),
            kFileAlreadyOpen);
  files.Close(3);
  files.RenameFile(this->Dos("A.TXT"), this->Dos("SUB/C.TXT"));
  EXPECT_EQ(this->disk.Get("SUB/C.TXT"), "a");
  EXPECT_EQ(ErrorOf([&] { files.RenameFile(this->Dos("A.TXT"), this->Dos("A.TXT")); }), kFileNotFound);
}

TYPED_TEST(ChannelContractTest, RemovingTakesOnlyAClosedFile) {
  auto& files = this->files;
  this->disk.Put("A.TXT", "a");
  this->disk.MakeDirectory("SUB");
  files.Open(this->Dos("A.TXT"), 2, FileMode::kInput);
  EXPECT_EQ(ErrorOf([&] { files.RemoveFile(this->Dos("A.TXT")); }), kFileAlreadyOpen);
  files.Close(2);
  files.RemoveFile(this->Dos("A.TXT"));
  EXPECT_EQ(this->disk.Get("A.TXT"), "<missing>");
  EXPECT_EQ(ErrorOf([&] { files.RemoveFile(this->Dos("A.TXT")); }), kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { files.RemoveFile(this->Dos("NODIR/A.TXT")); }), kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { files.RemoveFile(this->Dos("SUB")); }), kPathFileAccessError);
  EXPECT_TRUE(this->disk.fs.IsDirectory(this->disk.Path("SUB")));
}

TYPED_TEST(ChannelContractTest, MissingInputLeavesTheChannelClosed) {
  auto& files = this->files;
  EXPECT_EQ(ErrorOf([&] { files.Open(this->Dos("NONE.TXT"), 2, FileMode::kInput); }), kFileNotFound);
  EXPECT_FALSE(files.IsOpen(2));
  this->disk.Put("NONE.TXT", "now here");
  files.Open(this->Dos("NONE.TXT"), 2, FileMode::kInput);
  EXPECT_EQ(files.ReadLine(2), "now here");
}

// Rules of the channels themselves, on the in-memory disk.
class ChannelTest : public ::testing::Test {
 protected:
  VirtualFileSystem fs{"/station"};
  FileChannels files{fs};
};

TEST_F(ChannelTest, PrintZonesCountColumnsSinceTheLastCarriageReturn) {
  struct Step {
    const char* text;
    PrintEnd end;
  };
  struct Case {
    std::vector<Step> steps;
    std::string written;
  };
  const Case cases[] = {
      {{{"Mail for N0CALL\r\n", PrintEnd::kNextZone},
        {"12-20-2026", PrintEnd::kNextZone},
        {"X", PrintEnd::kLineEnd}},
       "Mail for N0CALL\r\n" + std::string(14, ' ') + "12-20-2026" + std::string(4, ' ') + "X\r\n"},
      {{{"", PrintEnd::kNextZone}}, std::string(14, ' ')},
      {{{"ABCDEFGHIJKLMN", PrintEnd::kNextZone}}, "ABCDEFGHIJKLMN" + std::string(14, ' ')},
      {{{"\aAB\n", PrintEnd::kNextZone}}, "\aAB\n" + std::string(12, ' ')},
      {{{"AB", PrintEnd::kNone}, {"C", PrintEnd::kNextZone}}, "ABC" + std::string(11, ' ')},
      {{{"AB", PrintEnd::kLineEnd}, {"C", PrintEnd::kNextZone}}, "AB\r\nC" + std::string(13, ' ')},
      {{{"12345678901234567890", PrintEnd::kNextZone}}, "12345678901234567890" + std::string(8, ' ')},
      {{{"\xc4\xc4", PrintEnd::kNextZone}}, "\xc4\xc4" + std::string(12, ' ')},
  };
  for (const Case& c : cases) {
    files.Open("ZONES.TXT", 2, FileMode::kOutput);
    for (const Step& s : c.steps) files.PrintText(2, s.text, s.end);
    files.Close(2);
    EXPECT_EQ(fs.Contents("ZONES.TXT"), c.written) << ::testing::PrintToString(c.written);
  }
}

TEST_F(ChannelTest, NumbersAreWrittenAsTheScreenShowsThem) {
  files.Open("N.TXT", 2, FileMode::kOutput);
  files.PrintNumber(2, 7);
  files.PrintNumber(2, -1.5, PrintEnd::kNextZone);
  files.PrintText(2, "|", PrintEnd::kNone);
  EXPECT_EQ(fs.Contents("N.TXT"), " 7 \r\n-1.5 " + std::string(9, ' ') + "|");
}

TEST_F(ChannelTest, ChannelNumbersAndModesAreChecked) {
  fs.SetFile("IN.TXT", "line\r\n");
  files.Open("IN.TXT", 2, FileMode::kInput);
  files.Open("OUT.TXT", 3, FileMode::kOutput);
  files.Open("IN.TXT", 4, FileMode::kBinary);
  struct Case {
    const char* what;
    std::function<void()> action;
    int error;
  };
  const Case cases[] = {
      {"open channel 0", [&] { files.Open("X", 0, FileMode::kOutput); }, kBadFileNameOrNumber},
      {"open channel 16", [&] { files.Open("X", 16, FileMode::kOutput); }, kBadFileNameOrNumber},
      {"print to a closed channel", [&] { files.PrintText(5, "x"); }, kBadFileNameOrNumber},
      {"read a closed channel", [&] { files.ReadLine(5); }, kBadFileNameOrNumber},
      {"length of channel 99", [&] { files.FileLength(99); }, kBadFileNameOrNumber},
      {"close channel 16", [&] { files.Close(16); }, kBadFileNameOrNumber},
      {"open an open channel", [&] { files.Open("OTHER.TXT", 2, FileMode::kOutput); }, kFileAlreadyOpen},
      {"print to input", [&] { files.PrintText(2, "x"); }, kBadFileMode},
      {"print to binary", [&] { files.PrintNumber(4, 1); }, kBadFileMode},
      {"read line from output", [&] { files.ReadLine(3); }, kBadFileMode},
      {"read chars from output", [&] { files.ReadChars(3, 1); }, kBadFileMode},
      {"end of output", [&] { files.AtEndOfFile(3); }, kBadFileMode},
      {"open on drive A", [&] { files.Open("A:X", 5, FileMode::kOutput); }, kDiskNotReady},
      {"open an empty name", [&] { files.Open("", 5, FileMode::kOutput); }, kBadFileName},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.error) << c.what;
  EXPECT_EQ(files.ReadLine(2), "line");
  EXPECT_FALSE(fs.HasFile("OTHER.TXT"));
}

TEST_F(ChannelTest, ClosingIsHarmlessAndFreesTheChannel) {
  files.Close(2);
  files.Open("A.TXT", 2, FileMode::kOutput);
  files.Open("B.TXT", 15, FileMode::kOutput);
  EXPECT_EQ(fs.OpenHandles(), 2);
  files.Close(2);
  files.Close(2);
  EXPECT_FALSE(files.IsOpen(2));
  files.Open("A.TXT", 2, FileMode::kAppend);
  files.CloseAll();
  files.CloseAll();
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_FALSE(files.IsOpen(15));
}

TEST_F(ChannelTest, RelativeAndDriveRelativeNamesUseTheCurrentDirectory) {
  files.Open("C:MAIL.TXT", 2, FileMode::kOutput);
  files.PrintText(2, "hello");
  EXPECT_EQ(fs.Contents("/station/MAIL.TXT"), "hello\r\n");
  EXPECT_EQ(ErrorOf([&] { files.RenameFile("C:\\station\\MAIL.TXT", "NEW.TXT"); }), kFileAlreadyOpen);
}

TEST_F(ChannelTest, AFullDiskStopsThePrintWithError61) {
  files.Open("MSG.TXT", 2, FileMode::kOutput);
  fs.DiskFullAfter(5);
  EXPECT_EQ(ErrorOf([&] { files.PrintText(2, "HELLO WORLD"); }), kDiskFull);
  EXPECT_EQ(fs.Contents("MSG.TXT"), "HELLO");
}

TEST_F(ChannelTest, ReadCharsTakesLineEndsAsData) {
  fs.SetFile("R.TXT", std::string("A\r\n\0B", 5));
  files.Open("R.TXT", 2, FileMode::kInput);
  EXPECT_EQ(files.ReadChars(2, 5), std::string("A\r\n\0B", 5));
  EXPECT_TRUE(files.AtEndOfFile(2));
  EXPECT_EQ(files.ReadChars(2, 0), "");
}

}  // namespace
}  // namespace dorvale

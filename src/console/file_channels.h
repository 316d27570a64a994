// Numbered file channels.
//
// Files are opened on small numbered channels (1 is the serial port, kept by
// the link; 2 and 3 are files). A channel opened for input treats a byte 26
// as the end of its data. Text written to a channel keeps a column count for
// the 14-column print zones: 0 after each carriage return, one more for each
// character of code 32 or above.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/file_system.h"
#include "console/screen.h"

namespace dorvale {

class FileChannels {
 public:
  static constexpr int kMaxChannel = 15;

  explicit FileChannels(FileSystem& fs);
  ~FileChannels();

  // Opens `name` on `channel`: input (a missing file is error 53), output
  // (creates or empties), append, or binary (raw reading of every byte;
  // a binary channel cannot be written).
  void Open(std::string_view name, int channel, FileMode mode);
  // Closes a channel; closing one that is not open is harmless.
  void Close(int channel);
  void CloseAll();
  bool IsOpen(int channel) const;

  // Writes a text item, then `end` (a line end is CR LF in a file).
  void PrintText(int channel, std::string_view text, PrintEnd end = PrintEnd::kLineEnd);
  void PrintNumber(int channel, double value, PrintEnd end = PrintEnd::kLineEnd);
  // Reads up to a carriage return (a line feed after it is skipped, NUL bytes
  // dropped) or a line feed alone. Error 62 at the end of the data.
  std::string ReadLine(int channel);
  // Reads `n` bytes; error 62 past the end of the data.
  std::string ReadChars(int channel, int n);
  bool AtEndOfFile(int channel);
  std::int64_t FileLength(int channel);

  // Renames a file: 53 if `from` is missing, 58 if `to` exists, 55 if either
  // is open on a channel, 76 if a directory in either path is missing.
  void RenameFile(std::string_view from, std::string_view to);

  FileSystem& fs() { return fs_; }

 private:
  struct Channel;
  Channel& Get(int channel);
  bool IsOpenPath(const std::string& path);

  FileSystem& fs_;
  std::array<std::unique_ptr<Channel>, kMaxChannel + 1> channels_;
};

// Lists the directory named by `spec` on the screen in the DOS layout:
// the drive and directory, the entries four to a row, the free bytes.
void ListDirectory(FileSystem& fs, Screen& screen, std::string_view spec);

}  // namespace dorvale

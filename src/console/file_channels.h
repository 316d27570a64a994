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
  // Closes every channel.
  void CloseAll();
  // Tells whether a channel is open (false for a number out of range).
  bool IsOpen(int channel) const;

  // Writes a text item, then `end` (a line end is CR LF in a file).
  void PrintText(int channel, std::string_view text, PrintEnd end = PrintEnd::kLineEnd);
  // Writes a number as the screen shows it, then `end`.
  void PrintNumber(int channel, double value, PrintEnd end = PrintEnd::kLineEnd);
  // Reads up to a carriage return (a line feed after it is skipped, NUL bytes
  // dropped) or a line feed alone. Error 62 at the end of the data.
  std::string ReadLine(int channel);
  // Reads `n` bytes; error 62 past the end of the data, 5 for a negative `n`.
  std::string ReadChars(int channel, int n);
  // Tells whether the data has ended (a byte 26 ends it in input mode).
  bool AtEndOfFile(int channel);
  // Returns the file's length in bytes, a byte 26 and what follows included.
  std::int64_t FileLength(int channel);

  // Renames a file, checking in this order: 76 if a directory in either
  // path is missing, 53 if `from` is missing, 58 if `to` exists (so renaming
  // a file to its own name tells whether it exists), 55 if either is open on
  // a channel.
  void RenameFile(std::string_view from, std::string_view to);
  // Removes a file: 53 if it is missing, 55 if it is open on a channel.
  void RemoveFile(std::string_view name);

  FileSystem& fs() { return fs_; }

 private:
  struct Channel;
  Channel& Get(int channel);
  bool IsOpenPath(const std::string& path);

  FileSystem& fs_;
  std::array<std::unique_ptr<Channel>, kMaxChannel + 1> channels_;
};

// Lists the directory named by `name` on the screen in the DOS layout:
// the drive and directory, the entries four to a row, the free bytes.
void ListDirectory(FileSystem& fs, Screen& screen, std::string_view name);

}  // namespace dorvale

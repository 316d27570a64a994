// Numbered file channels over a FileSystem.
//
// Each open channel keeps its handle, its mode, the absolute path it was
// opened under (so a rename can tell whether a file is in use), a read
// buffer and the column count for print zones. Reads are buffered; every
// write goes to the handle at once, which syncs it to the disk.
#include "console/file_channels.h"

#include "base/errors.h"

namespace dorvale {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kEndOfData = 26;

}  // namespace

struct FileChannels::Channel {
  std::unique_ptr<FileHandle> handle;
  FileMode mode = FileMode::kInput;
  std::string path;
  std::string buffer;
  std::size_t next = 0;
  bool physicalEnd = false;
  std::int64_t column = 0;

  // Returns the next byte without taking it, or -1 at the end of the file.
  int Peek() {
    if (next == buffer.size() && !physicalEnd) {
      buffer = handle->Read(kReadChunk);
      next = 0;
      physicalEnd = buffer.empty();
    }
    return next < buffer.size() ? static_cast<unsigned char>(buffer[next]) : -1;
  }
  // Tells whether the data has ended: the file's end, or a byte 26 in input mode.
  bool AtEnd() {
    int c = Peek();
    return c < 0 || (c == kEndOfData && mode == FileMode::kInput);
  }
  // Takes the next byte; the caller has made sure there is one.
  char Take() { return buffer[next++]; }
  // Tell which way the channel's data may go.
  bool Readable() const { return mode == FileMode::kInput || mode == FileMode::kBinary; }
  bool Writable() const { return mode == FileMode::kOutput || mode == FileMode::kAppend; }
};

FileChannels::FileChannels(FileSystem& fs) : fs_(fs) {}

FileChannels::~FileChannels() = default;

void FileChannels::Open(std::string_view name, int channel, FileMode mode) {
  if (channel < 1 || channel > kMaxChannel) throw BasicError(kBadFileNameOrNumber);
  if (channels_[channel]) throw BasicError(kFileAlreadyOpen, std::string(name));
  std::string path = ResolveName(name);
  auto opened = std::make_unique<Channel>();
  opened->handle = fs_.Open(path, mode);
  opened->mode = mode;
  opened->path = AbsolutePath(path, fs_.CurrentDirectory());
  channels_[channel] = std::move(opened);
}

void FileChannels::Close(int channel) {
  if (channel < 1 || channel > kMaxChannel) throw BasicError(kBadFileNameOrNumber);
  channels_[channel].reset();
}

void FileChannels::CloseAll() {
  for (auto& channel : channels_) channel.reset();
}

bool FileChannels::IsOpen(int channel) const {
  return channel >= 1 && channel <= kMaxChannel && channels_[channel] != nullptr;
}

void FileChannels::PrintText(int channel, std::string_view text, PrintEnd end) {
  Channel& ch = Get(channel);
  if (!ch.Writable()) throw BasicError(kBadFileMode);
  std::string out(text);
  std::int64_t column = ch.column;
  for (unsigned char c : text) {
    if (c == '\r')
      column = 0;
    else if (c >= 32)
      ++column;
  }
  if (end == PrintEnd::kLineEnd) {
    out += "\r\n";
    column = 0;
  } else if (end == PrintEnd::kNextZone) {
    int blanks = Screen::kZoneWidth - static_cast<int>(column % Screen::kZoneWidth);
    out.append(blanks, ' ');
    column += blanks;
  }
  ch.handle->Write(out);
  ch.column = column;
}

void FileChannels::PrintNumber(int channel, double value, PrintEnd end) {
  PrintText(channel, FormatNumber(value), end);
}

std::string FileChannels::ReadLine(int channel) {
  Channel& ch = Get(channel);
  if (!ch.Readable()) throw BasicError(kBadFileMode);
  if (ch.AtEnd()) throw BasicError(kInputPastEndOfFile);
  std::string line;
  while (!ch.AtEnd()) {
    char c = ch.Take();
    if (c == '\r') {
      if (!ch.AtEnd() && ch.Peek() == '\n') ch.Take();
      break;
    }
    if (c == '\n') break;
    if (c != '\0') line += c;
  }
  return line;
}

std::string FileChannels::ReadChars(int channel, int n) {
  Channel& ch = Get(channel);
  if (!ch.Readable()) throw BasicError(kBadFileMode);
  if (n < 0) throw BasicError(kIllegalFunctionCall);
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    if (ch.AtEnd()) throw BasicError(kInputPastEndOfFile);
    out += ch.Take();
  }
  return out;
}

bool FileChannels::AtEndOfFile(int channel) {
  Channel& ch = Get(channel);
  if (!ch.Readable()) throw BasicError(kBadFileMode);
  return ch.AtEnd();
}

std::int64_t FileChannels::FileLength(int channel) { return Get(channel).handle->Size(); }

void FileChannels::RenameFile(std::string_view from, std::string_view to) {
  std::string fromPath = ResolveName(from);
  std::string toPath = ResolveName(to);
  std::string detail = fromPath + " -> " + toPath;
  if (!fs_.IsDirectory(ParentDirectory(fromPath)) || !fs_.IsDirectory(ParentDirectory(toPath)))
    throw BasicError(kPathNotFound, detail);
  if (!fs_.Exists(fromPath)) throw BasicError(kFileNotFound, fromPath);
  if (fs_.Exists(toPath)) throw BasicError(kFileAlreadyExists, toPath);
  if (IsOpenPath(fromPath) || IsOpenPath(toPath)) throw BasicError(kFileAlreadyOpen, detail);
  fs_.Rename(fromPath, toPath);
}

void FileChannels::RemoveFile(std::string_view name) {
  std::string path = ResolveName(name);
  if (IsOpenPath(path)) throw BasicError(kFileAlreadyOpen, path);
  fs_.RemoveFile(path);
}

// Tells whether a host path names a file open on some channel.
bool FileChannels::IsOpenPath(const std::string& path) {
  std::string absolute = AbsolutePath(path, fs_.CurrentDirectory());
  for (const auto& channel : channels_)
    if (channel && channel->path == absolute) return true;
  return false;
}

// Returns an open channel (error 52 for a bad number or a closed channel).
FileChannels::Channel& FileChannels::Get(int channel) {
  if (!IsOpen(channel)) throw BasicError(kBadFileNameOrNumber);
  return *channels_[channel];
}

}  // namespace dorvale

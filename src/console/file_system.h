// The host file system, seen as drive C:.
//
// Names the program meets are DOS names: "\" or "/" separate directories, a
// leading "C:" names the drive (from its root when a separator follows, from
// the current directory otherwise), any other drive letter is not ready.
// ResolveName turns such a name into a host path. FileSystem is the small
// set of host operations the file services need; RealFileSystem does them on
// the disk, and a virtual one keeps files in memory for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvale {

enum class FileMode { kInput, kOutput, kAppend, kBinary };

// An open host file. Every write reaches the disk before it returns.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Reads up to `n` bytes; fewer only at the end of the file.
  virtual std::string Read(std::size_t n) = 0;
  virtual void Write(std::string_view bytes) = 0;
  virtual std::int64_t Size() = 0;
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // All paths here are host paths, absolute or relative to the current
  // directory. Failures throw BasicError with the mapped number.
  //
  // Open never blocks. Reading (input, binary) takes regular files only;
  // writing (output, append) takes regular files and character devices.
  // Anything else (a directory, a FIFO, a socket, a block device) is error
  // 75, its detail naming the kind of file.
  virtual std::unique_ptr<FileHandle> Open(const std::string& path, FileMode mode) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file; a directory is not a file.
  virtual void RemoveFile(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // Entries of a directory in the order the file system keeps them.
  virtual std::vector<DirEntry> List(const std::string& directory) = 0;
  virtual std::uint64_t FreeBytes(const std::string& directory) = 0;
  // The current directory as an absolute host path.
  virtual std::string CurrentDirectory() = 0;
};

// Turns a DOS name into a host path (error 71 for another drive, 64 for an
// empty or unusable name).
std::string ResolveName(std::string_view dosName);

// Makes a host path absolute against `currentDirectory` and removes ".",
// ".." and repeated separators, without looking at the disk.
std::string AbsolutePath(std::string_view path, std::string_view currentDirectory);

// Returns the directory part of a host path ("." for a bare name).
std::string ParentDirectory(std::string_view path);

}  // namespace dorvale

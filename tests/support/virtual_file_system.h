// An in-memory host file system for tests.
//
// Files and directories are kept in one list in the order they were made,
// which is the order List gives them, like a freshly written disk. Paths
// are host paths ("/station/MAIL.TXT", or relative to the settable current
// directory); "/" always exists. A file's bytes are shared with its open
// handles, so a handle keeps working across a rename, as on POSIX.
//
// Failures can be injected: an error for opening or creating one path (or
// every path), for renames, and a byte budget after which writes fail with
// error 61 (disk full) having written only what fitted.
//
// Handles refer back to the file system, which must outlive them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/file_system.h"

namespace dorvale::testing {

class VirtualFileSystem : public FileSystem {
 public:
  // Starts with the current directory (and its parents) present.
  explicit VirtualFileSystem(const std::string& currentDirectory = "/");

  std::unique_ptr<FileHandle> Open(const std::string& path, FileMode mode) override;
  void Rename(const std::string& from, const std::string& to) override;
  void RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::vector<DirEntry> List(const std::string& directory) override;
  std::uint64_t FreeBytes(const std::string&) override { return freeBytes_; }
  std::string CurrentDirectory() override { return currentDirectory_; }

  // Creates or replaces a file, making its directories as needed.
  void SetFile(const std::string& path, std::string bytes);
  // Makes a directory and its parents.
  void AddDirectory(const std::string& path);
  // Returns a file's bytes; throws std::out_of_range when there is no such file.
  std::string Contents(const std::string& path) const;
  bool HasFile(const std::string& path) const;
  // Removes a file or a directory with everything in it.
  void Remove(const std::string& path);
  // Every file and directory, absolute, in the order they were made.
  std::vector<std::string> Paths() const;
  // Changes the current directory, making it if needed.
  void SetCurrentDirectory(const std::string& path);
  void SetFreeBytes(std::uint64_t bytes) { freeBytes_ = bytes; }

  // Makes opening `path` in any mode (every path when empty) throw `error`.
  void FailOpenWith(int error, const std::string& path = {});
  // Makes opening `path` for output or append (every path when empty) throw `error`.
  void FailCreateWith(int error, const std::string& path = {});
  // Makes every rename throw `error`.
  void FailRenameWith(int error) { failRename_ = error; }
  // Lets `bytes` more bytes be written, then writes throw error 61.
  void DiskFullAfter(std::uint64_t bytes) { writeBudget_ = bytes; }
  // Ends every injected failure.
  void ClearFailures();

  // Handles open now, and Write calls made so far.
  int OpenHandles() const { return openHandles_; }
  int WriteCount() const { return writes_; }

 private:
  struct Node {
    std::string path;
    bool isDirectory = false;
    std::shared_ptr<std::string> data;
  };
  struct Failure {
    int error = 0;
    std::string path;  // empty: every path
  };
  class Handle;

  std::string Absolute(const std::string& path) const;
  const Node* Lookup(const std::string& absolute) const;
  Node* Find(const std::string& absolute);
  int MissingError(const std::string& absolute) const;
  static bool Hits(const std::optional<Failure>& failure, const std::string& absolute);
  std::size_t Spend(std::size_t bytes);

  std::vector<Node> nodes_;
  std::string currentDirectory_;
  std::uint64_t freeBytes_ = 53687091200;
  std::optional<Failure> failOpen_;
  std::optional<Failure> failCreate_;
  int failRename_ = 0;
  std::optional<std::uint64_t> writeBudget_;
  int openHandles_ = 0;
  int writes_ = 0;
};

}  // namespace dorvale::testing

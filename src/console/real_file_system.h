// The host file system on the disk, through POSIX calls.
//
// A handle is a plain descriptor. Writes go out whole and are synced before
// they return, so a message the station has written survives a power loss.
// Host failures become numbered errors through ErrorFromErrno, with a
// missing file told apart from a missing directory by looking at the parent.
#pragma once

#include "console/file_system.h"

namespace dorvale {

class RealFileSystem : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const std::string& path, FileMode mode) override;
  // Never replaces an existing target (error 58).
  void Rename(const std::string& from, const std::string& to) override;
  void RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  // Every entry but "." and "..", in readdir order.
  std::vector<DirEntry> List(const std::string& directory) override;
  // The space an unprivileged user may still fill.
  std::uint64_t FreeBytes(const std::string& directory) override;
  std::string CurrentDirectory() override;
};

}  // namespace dorvale

// The host file system on the disk, through POSIX calls.
//
// A handle is a plain descriptor. Writes go out whole and are synced before
// they return, so a message the station has written survives a power loss.
// Host failures become numbered errors through ErrorFromErrno, with a
// missing file told apart from a missing directory by looking at the parent.
//
// A device written to (a terminal, a printer) that stops taking bytes is
// waited for through the clock where the file system has one, so the
// screen, keys and signals stay live meanwhile; a write that cannot move
// for the stall limit is error 24 "Device timeout".
#pragma once

#include <chrono>

#include "base/clock.h"
#include "console/file_system.h"

namespace dorvale {

// How long a write to a device may take nothing before it fails, as a
// serial port's write without flow control.
inline constexpr MonoTime kDeviceStallLimit = std::chrono::seconds(10);

class RealFileSystem : public FileSystem {
 public:
  // Without a clock a stalled device is waited for in poll() of its own,
  // still no longer than `deviceStallLimit` at a time.
  explicit RealFileSystem(Clock* clock = nullptr, MonoTime deviceStallLimit = kDeviceStallLimit)
      : clock_(clock), deviceStallLimit_(deviceStallLimit) {}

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

 private:
  Clock* clock_;
  MonoTime deviceStallLimit_;
};

}  // namespace dorvale

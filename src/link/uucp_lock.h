// Port locks as Linux serial programs take them: a UUCP lock file.
//
// Before a device port is opened, a file LCK..NAME is made in the system's
// lock directory (/run/lock, else /var/lock) holding this process's PID as
// ten ASCII characters and a line feed. Programs that agree on the
// convention (terminal programs, cu, modem managers, GPS daemons) look for
// it before they open the device, and refuse one whose lock belongs to a
// live process. The file is written under a private name and linked into
// place, so nobody ever reads half a lock. A lock whose process is gone is
// stale and is removed.
//
// NAME is that of the device the path resolves to: the part after "/dev/"
// with every "/" made "_", as terminal programs name it ("ttyUSB0",
// "pts_3"), so /dev/serial/by-id/... and /dev/ttyUSB0 lock the same file.
// A path that is itself a link under /dev (a by-id name) is locked under
// its own name as well, for programs that name the lock after the path
// they were given without resolving it.
//
// A lock directory that this user may not write (not in the group that
// owns it) is not fatal: a live holder is still refused, the port is still
// locked with flock() and TIOCEXCL, and the station's log is told once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvale {

// Where a system keeps its lock files, in the order they are looked for.
inline const std::vector<std::string> kSystemLockDirectories = {"/run/lock", "/var/lock"};

// Returns the lock name of a device path: "/dev/ttyUSB0" gives "ttyUSB0",
// "/dev/pts/3" gives "pts_3"; a path outside /dev gives its last part.
std::string UucpLockName(std::string_view devicePath);
// Returns the names under which the device `path` is locked: that of the
// device it resolves to, then that of `path` itself when it is a different
// name under /dev. Empty when the path does not resolve (no such device).
std::vector<std::string> UucpLockNames(const std::string& path);

// The lock directory of the system, and the one note a station makes about
// it. Made with a directory of their own, tests lock in private.
class UucpLockDirectory {
 public:
  using Note = std::function<void(const std::string&)>;
  // Uses the first of `candidates` that is a directory when a lock is
  // taken; `note` is told (once) what keeps locks from being written.
  explicit UucpLockDirectory(std::vector<std::string> candidates = kSystemLockDirectories, Note note = {});

  // The directory locks go in now, or empty when there is none.
  std::string Current() const;
  // Tells the note why locks cannot be written; only the first time.
  void CannotWrite(const std::string& why);

 private:
  std::vector<std::string> candidates_;
  Note note_;
  bool told_ = false;
};

// The locks of one port while it is open.
class UucpLock {
 public:
  explicit UucpLock(UucpLockDirectory& directory) : directory_(directory) {}
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the locks of the device `path` names, removing stale ones. A
  // lock of a live process is error 68: "PATH is in use by minicom (pid
  // 4242)". Holds whatever it could take otherwise.
  void Take(const std::string& path);
  // Removes the lock files this process holds; harmless when none.
  void Release();
  // The lock files held now.
  const std::vector<std::string>& Files() const { return files_; }

 private:
  bool TakeOne(const std::string& dir, const std::string& name, const std::string& path);

  UucpLockDirectory& directory_;
  std::vector<std::string> files_;
};

}  // namespace dorvale

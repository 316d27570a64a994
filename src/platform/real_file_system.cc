// POSIX implementation of the host file system.
//
// Errors: ENOENT says nothing about which part of a path is missing, so a
// failing name has its parent looked at: no parent directory is error 76,
// otherwise 53. Renames use renameat2 with RENAME_NOREPLACE so that an
// existing target is never lost; where the file system cannot do that, the
// target is checked first (a race no single-user station meets).
//
// Opening never blocks: a FIFO without a writer, or a device that is slow to
// open, would hold the program in open() where no signal or key can reach
// it. Every file is opened with O_NONBLOCK, looked at with fstat, and only
// then set back to blocking reads and writes, but for a device: a blocking
// write to one that has stopped (a printer off line, a terminal held by
// XOFF) would never end, so there a write that cannot go on waits for room
// with a limit.
#include "platform/real_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "base/descriptor_wait.h"
#include "base/errors.h"
#include "base/scope_guard.h"

namespace dorvale {
namespace {

// Tells whether a host path names an existing directory.
bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the numbered error for a host failure on `path`.
int ErrorFor(int err, const std::string& path) {
  if (err == ENOENT && !DirectoryExists(ParentDirectory(path))) return kPathNotFound;
  return ErrorFromErrno(err);
}

// Throws the numbered error for the failure in errno.
[[noreturn]] void ThrowErrno(const std::string& path) {
  int err = errno;
  throw BasicError(ErrorFor(err, path), path);
}

// Waits up to `limit` for room on device `fd`: through the clock when
// there is one, else in poll(); true when there is room.
bool AwaitRoom(int fd, Clock* clock, MonoTime limit) {
  if (clock) {
    DescriptorWait room(fd, true);
    clock->SleepUntil(clock->Now() + limit, {&room});
    return room.Ready();
  }
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) > 0) return true;
  }
}

class DescriptorHandle : public FileHandle {
 public:
  // `clock` and `stallLimit` serve a device left non-blocking.
  DescriptorHandle(UniqueFd fd, std::string path, Clock* clock = nullptr,
                   MonoTime stallLimit = kDeviceStallLimit)
      : fd_(std::move(fd)), path_(std::move(path)), clock_(clock), stallLimit_(stallLimit) {}

  // Reads until `n` bytes have come or the file ends.
  std::string Read(std::size_t n) override {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd_.Get(), bytes.data() + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ThrowErrno(path_);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  }

  // Writes every byte, then waits until the data is on the disk. A full
  // disk takes what fits of a write before it fails; that part is taken
  // back, so the file ends at its last whole write (a whole line of a mail).
  void Write(std::string_view bytes) override {
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t w = ::write(fd_.Get(), bytes.data() + written, bytes.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) {
        AwaitDevice();
        continue;
      }
      if (w < 0) TakeBackAndThrow(written);
      written += static_cast<std::size_t>(w);
    }
    while (::fdatasync(fd_.Get()) != 0) {
      if (errno == EINVAL || errno == EROFS) break;  // a device (a terminal, /dev/null) has nothing to sync
      if (errno != EINTR) TakeBackAndThrow(written);
    }
  }

  // Cuts a regular file back by the `written` bytes of a write that failed
  // (the offset is then just past them, in append mode too), and throws the
  // write's error.
  [[noreturn]] void TakeBackAndThrow(std::size_t written) {
    int err = errno;
    struct stat st;
    int fd = fd_.Get();
    off_t end = written > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    off_t start = end - static_cast<off_t>(written);
    if (end >= 0 && start >= 0 && ::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
    errno = err;
    ThrowErrno(path_);
  }

  // Waits for a stalled device to take bytes; error 24 when it will not.
  void AwaitDevice() {
    if (AwaitRoom(fd_.Get(), clock_, stallLimit_)) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stallLimit_).count();
    throw BasicError(kDeviceTimeout,
                     path_ + ": the device took nothing for " + std::to_string(seconds) + " s");
  }

  // Returns the current length of the file.
  std::int64_t Size() override {
    struct stat st;
    if (::fstat(fd_.Get(), &st) != 0) ThrowErrno(path_);
    return st.st_size;
  }

 private:
  UniqueFd fd_;
  std::string path_;
  Clock* clock_;
  MonoTime stallLimit_;
};

// Returns the open(2) flags for a file mode.
int OpenFlags(FileMode mode) {
  switch (mode) {
    case FileMode::kOutput: return O_WRONLY | O_CREAT | O_TRUNC;
    case FileMode::kAppend: return O_WRONLY | O_CREAT | O_APPEND;
    case FileMode::kInput:
    case FileMode::kBinary: break;
  }
  return O_RDONLY;
}

// Tells whether a file of kind `st_mode` may be opened in `mode`: only
// regular files are read (a FIFO could stall every read, a device never
// end); writes also go to character devices, but never to a FIFO, a socket,
// a block device or a directory.
bool Accepts(FileMode mode, mode_t st_mode) {
  if (S_ISREG(st_mode)) return true;
  bool writing = mode == FileMode::kOutput || mode == FileMode::kAppend;
  return writing && S_ISCHR(st_mode);
}

// Names a kind of file that is not a regular one, for the operator.
std::string KindName(mode_t st_mode) {
  if (S_ISDIR(st_mode)) return "a directory";
  if (S_ISFIFO(st_mode)) return "a FIFO";
  if (S_ISCHR(st_mode)) return "a character device";
  if (S_ISBLK(st_mode)) return "a block device";
  if (S_ISSOCK(st_mode)) return "a socket";
  return "a special file";
}

// Refuses a file that is not of a kind the program opens.
[[noreturn]] void RefuseKind(const std::string& path, mode_t st_mode) {
  throw BasicError(kPathFileAccessError, path + " is " + KindName(st_mode) + ", not a regular file");
}

// Throws for a failed open: a FIFO that no one reads refuses a writer with
// ENXIO, which is no device fault but a file of the wrong kind.
[[noreturn]] void RefuseFifoOrThrowErrno(const std::string& path) {
  int err = errno;
  struct stat st;
  if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) RefuseKind(path, st.st_mode);
  errno = err;
  ThrowErrno(path);
}

}  // namespace

std::unique_ptr<FileHandle> RealFileSystem::Open(const std::string& path, FileMode mode) {
  UniqueFd fd;
  do fd.Reset(::open(path.c_str(), OpenFlags(mode) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  while (!fd && errno == EINTR);
  if (!fd) RefuseFifoOrThrowErrno(path);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno(path);
  if (!Accepts(mode, st.st_mode)) RefuseKind(path, st.st_mode);
  if (S_ISCHR(st.st_mode))
    return std::make_unique<DescriptorHandle>(std::move(fd), path, clock_, deviceStallLimit_);
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowErrno(path);
  return std::make_unique<DescriptorHandle>(std::move(fd), path);
}

void RealFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    throw BasicError(err == ENOENT && Exists(from) ? ErrorFor(err, to) : ErrorFor(err, from),
                     from + " -> " + to);
  }
  // The file system cannot refuse to replace by itself.
  if (Exists(to)) throw BasicError(kFileAlreadyExists, to);
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno(from);
}

void RealFileSystem::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ThrowErrno(path);
}

bool RealFileSystem::Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool RealFileSystem::IsDirectory(const std::string& path) { return DirectoryExists(path); }

std::vector<DirEntry> RealFileSystem::List(const std::string& directory) {
  UniqueDir dir(::opendir(directory.c_str()));
  if (!dir) {
    int err = errno;
    throw BasicError(err == ENOENT ? kPathNotFound : ErrorFromErrno(err), directory);
  }
  std::vector<DirEntry> entries;
  while (const dirent* d = ::readdir(dir.get())) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::move(name), isDir});
  }
  return entries;
}

std::uint64_t RealFileSystem::FreeBytes(const std::string& directory) {
  struct statvfs vfs;
  if (::statvfs(directory.c_str(), &vfs) != 0) ThrowErrno(directory);
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string RealFileSystem::CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) ThrowErrno(".");
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

}  // namespace dorvale

// Opening the pty, publishing its slave, and moving bytes without blocking.
#include "pk232sim/pty_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace pk232sim {
namespace {

constexpr std::size_t kReadChunk = 4096;
// Bytes written to the master reach the slave's input a little later, so
// "nothing unread" only counts this long after the last write.
constexpr Time kSettle = std::chrono::milliseconds(100);

// Returns "what: reason" for the last failed call.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Returns where a symbolic link points, or "" when it is none.
std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

PtyLink::~PtyLink() { Close(); }

bool PtyLink::Open(const std::string& linkPath, std::string* error) {
  wantedLink_ = linkPath;
  if (!OpenPty(error) || !Publish(linkPath, error)) {
    Close();
    return false;
  }
  return true;
}

// Opens the master and our own raw descriptor of the slave.
bool PtyLink::OpenPty(std::string* error) {
  master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master_) {
    *error = Failure("posix_openpt");
    return false;
  }
  const char* name = nullptr;
  if (grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0 || !(name = ptsname(master_.Get()))) {
    *error = Failure("preparing the pty");
    return false;
  }
  slavePath_ = name;
  slave_.Reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios tio{};
  if (!slave_ || tcgetattr(slave_.Get(), &tio) != 0) {
    *error = Failure("open " + slavePath_);
    return false;
  }
  cfmakeraw(&tio);
  if (tcsetattr(slave_.Get(), TCSANOW, &tio) != 0) {
    *error = Failure("tcsetattr " + slavePath_);
    return false;
  }
  return true;
}

// Makes `linkPath` a symbolic link to the slave.
bool PtyLink::Publish(const std::string& linkPath, std::string* error) {
  struct stat st {};
  if (lstat(linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = linkPath + " exists and is not a symbolic link; not replacing it";
      return false;
    }
    if (unlink(linkPath.c_str()) != 0) {
      *error = Failure("unlink " + linkPath);
      return false;
    }
  }
  if (symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
    *error = Failure("symlink " + linkPath);
    return false;
  }
  linkPath_ = linkPath;
  return true;
}

// Removes the link, unless someone has pointed it elsewhere meanwhile.
void PtyLink::Unpublish() {
  if (!linkPath_.empty() && LinkTarget(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
}

void PtyLink::Close() {
  Unpublish();
  wantedLink_.clear();
  slave_.Reset();
  master_.Reset();
}

std::string PtyLink::Where() const { return "serial port " + slavePath_ + " published at " + linkPath_; }

void PtyLink::Watch(std::vector<pollfd>& fds, bool reading) const {
  short events = static_cast<short>((reading ? POLLIN : 0) | (HasQueued() ? POLLOUT : 0));
  fds.push_back({events != 0 ? master_.Get() : -1, events, 0});
}

bool PtyLink::Read(std::string* chunk, std::string* error) {
  chunk->clear();
  if (!master_) return true;
  char buf[kReadChunk];
  ssize_t n = read(master_.Get(), buf, sizeof buf);
  if (n > 0) chunk->assign(buf, static_cast<std::size_t>(n));
  if (n >= 0 || errno == EAGAIN || errno == EINTR) return true;
  *error = Failure("read from the pty");
  return false;
}

bool PtyLink::Flush(Time now, const ChunkWritten& written, std::string* error) {
  if (!master_) return true;
  auto noted = [&](std::string_view chunk) {
    lastWrite_ = now;
    written(chunk);
  };
  int failure = out_.WriteTo(master_.Get(), OutputQueue::Kind::kFile, noted);
  if (failure == 0) return true;
  errno = failure;
  *error = Failure("write to the pty");
  return false;
}

bool PtyLink::Drained(Time now) const {
  if (!master_) return true;
  return !HasQueued() && now - lastWrite_ >= kSettle && Unread() == 0;
}

void PtyLink::Hangup() {
  if (!master_) return;
  Unpublish();
  slave_.Reset();
  master_.Reset();
}

bool PtyLink::Restore(std::string* error) {
  if (master_) return true;
  if (OpenPty(error) && Publish(wantedLink_, error)) return true;
  slave_.Reset();
  master_.Reset();
  return false;
}

std::size_t PtyLink::Unread() const {
  int n = 0;
  if (!slave_ || ioctl(slave_.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace pk232sim

// Opening the pty, publishing its slave, and moving bytes without blocking.
#include "pk232sim/pty_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace pk232sim {
namespace {

// Writes at most this much per call, so a transcript line stays readable.
constexpr std::size_t kChunk = 4096;

// Returns "what: reason" for the last failed call.
std::string Failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Returns where a symbolic link points, or "" when it is none.
std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

PtyLink::~PtyLink() {
  Close();
}

bool PtyLink::Open(const std::string& linkPath, std::string* error) {
  if (!OpenPty(error) || !Publish(linkPath, error)) {
    Close();
    return false;
  }
  return true;
}

// Opens the master and our own raw descriptor of the slave.
bool PtyLink::OpenPty(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) {
    *error = Failure("posix_openpt");
    return false;
  }
  const char* name = nullptr;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !(name = ptsname(master_))) {
    *error = Failure("preparing the pty");
    return false;
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
    *error = Failure("open " + slavePath_);
    return false;
  }
  cfmakeraw(&tio);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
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

void PtyLink::Close() {
  // Someone may have pointed the link elsewhere meanwhile; leave theirs alone.
  if (!linkPath_.empty() && LinkTarget(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = master_ = -1;
}

bool PtyLink::Read(std::string* chunk, std::string* error) {
  char buf[kChunk];
  chunk->clear();
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) chunk->assign(buf, static_cast<std::size_t>(n));
  if (n >= 0 || errno == EAGAIN || errno == EINTR) return true;
  *error = Failure("read from the pty");
  return false;
}

bool PtyLink::Flush(const std::function<void(std::string_view)>& written, std::string* error) {
  while (HasQueued()) {
    std::size_t n = std::min(kChunk, queue_.size() - sent_);
    ssize_t w = write(master_, queue_.data() + sent_, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      *error = Failure("write to the pty");
      return false;
    }
    written(std::string_view(queue_).substr(sent_, static_cast<std::size_t>(w)));
    sent_ += static_cast<std::size_t>(w);
  }
  if (sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > queue_.size() / 2) {
    queue_.erase(0, sent_);
    sent_ = 0;
  }
  return true;
}

std::size_t PtyLink::Unread() const {
  int n = 0;
  if (slave_ < 0 || ioctl(slave_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace pk232sim

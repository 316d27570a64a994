// The pseudo-terminal that stands in for the serial line, and its link.
//
// The master side is ours; the slave is published as a symbolic link for
// the station to open as its serial port. We keep a descriptor of the slave
// open ourselves the whole time, in raw mode, so the station may close and
// reopen the port as often as it likes without the pty hanging up, and so
// bytes written while its port is closed wait for it.
//
// Writes to the master never block: bytes go into an output queue and
// Flush() moves what the master takes now, reporting each chunk written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pk232sim {

class PtyLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink();

  // Opens the pty and publishes its slave at `linkPath`, replacing a
  // symbolic link there but never another kind of file. False with `error`.
  bool Open(const std::string& linkPath, std::string* error);
  // Removes the link if it still points to our slave, and closes the pty.
  void Close();

  int masterFd() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }

  // Reads one chunk the station sent; "" when none is waiting. False on a
  // failure of the pty itself (with `error`).
  bool Read(std::string* chunk, std::string* error);
  // Adds bytes to the output queue.
  void Queue(std::string_view bytes) { queue_.append(bytes); }
  bool HasQueued() const { return sent_ < queue_.size(); }
  // Writes queued bytes until the master takes no more, calling `written`
  // with each chunk. False on a failure of the pty itself (with `error`).
  bool Flush(const std::function<void(std::string_view)>& written, std::string* error);
  // Bytes written that the station has not read yet.
  std::size_t Unread() const;

 private:
  bool OpenPty(std::string* error);
  bool Publish(const std::string& linkPath, std::string* error);

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
  std::string queue_;
  std::size_t sent_ = 0;  // queue_ bytes already written
};

}  // namespace pk232sim

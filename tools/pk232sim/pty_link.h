// The pseudo-terminal that stands in for the serial line, and its link.
//
// The master side is ours; the slave is published as a symbolic link for
// the station to open as its serial port. We keep a descriptor of the slave
// open ourselves the whole time, in raw mode, so the station may close and
// reopen the port as often as it likes without the pty hanging up, and so
// bytes written while its port is closed wait for it.
//
// A hangup closes both our descriptors, which hangs up the slave for the
// station (its reads give end of file, its writes EIO, poll() POLLHUP and
// POLLERR; what it had not read is gone) and removes the /dev/pts node,
// and takes the link away as a pulled USB adapter takes its device node.
// Restore() opens a new pty and publishes it at the same link.
#pragma once

#include <cstddef>
#include <string>

#include "base/scope_guard.h"
#include "pk232sim/station_link.h"

namespace pk232sim {

class PtyLink : public StationLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink() override;

  // Opens the pty and publishes its slave at `linkPath`, replacing a
  // symbolic link there but never another kind of file. False with `error`.
  bool Open(const std::string& linkPath, std::string* error);
  // Removes the link if it still points to our slave, and closes the pty.
  void Close();

  int masterFd() const { return master_.Get(); }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }

  std::string Where() const override;
  void Watch(std::vector<pollfd>& fds, bool reading) const override;
  bool Read(std::string* chunk, std::string* error) override;
  bool Flush(Time now, const ChunkWritten& written, std::string* error) override;
  bool Drained(Time now) const override;
  void Hangup() override;
  bool Restore(std::string* error) override;
  bool hungUp() const override { return !master_ && !wantedLink_.empty(); }

  // Bytes written that the station has not read yet.
  std::size_t Unread() const;

 private:
  bool OpenPty(std::string* error);
  bool Publish(const std::string& linkPath, std::string* error);
  void Unpublish();

  dorvale::UniqueFd master_;
  dorvale::UniqueFd slave_;
  std::string slavePath_;
  std::string linkPath_;    // where the link is published now
  std::string wantedLink_;  // where it belongs, kept across a hangup
  Time lastWrite_{0};
};

}  // namespace pk232sim

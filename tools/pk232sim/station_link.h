// One way for the station to reach the simulated TNC's serial port: a
// pseudo-terminal (PtyLink) or a TCP port (TcpLink). The simulator may run
// both at once; each has its own output queue, so a station that does not
// read one never holds up the other.
//
// Nothing here blocks. Watch() says what to sleep on, Read() takes one
// chunk the station sent, Flush() writes what the link takes now. Hangup()
// makes the device vanish as the station sees it; Restore() brings it back.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pk232sim/output_queue.h"
#include "pk232sim/tnc.h"

namespace pk232sim {

using ChunkWritten = std::function<void(std::string_view)>;

class StationLink {
 public:
  virtual ~StationLink() = default;

  // Tells the user where the station finds the port.
  virtual std::string Where() const = 0;
  // Adds the descriptors to sleep on; `reading` is false while the TNC
  // takes nothing from the station.
  virtual void Watch(std::vector<pollfd>& fds, bool reading) const = 0;
  // Reads one chunk the station sent; "" when none is waiting. False on a
  // failure that leaves the link unusable (with `error`).
  virtual bool Read(std::string* chunk, std::string* error) = 0;
  // Writes queued bytes as far as the link takes them now, calling
  // `written` with each chunk. False as for Read.
  virtual bool Flush(Time now, const ChunkWritten& written, std::string* error) = 0;
  // True when the station has had everything that was sent, or cannot get
  // more of it.
  virtual bool Drained(Time now) const = 0;
  // Closes our side so the station sees the device gone.
  virtual void Hangup() = 0;
  // Opens it again after a hangup. False with `error`.
  virtual bool Restore(std::string* error) = 0;
  virtual bool hungUp() const = 0;

  // Adds bytes for the station; they wait while it cannot take them.
  void Queue(std::string_view bytes) { out_.Append(bytes); }
  bool HasQueued() const { return !out_.Empty(); }

 protected:
  OutputQueue out_;
};

}  // namespace pk232sim

// The bridge's connection to a real AGW server (--agw HOST:PORT): made once
// at start-up, waiting at most kConnectTime (a server that is not there
// ends the simulator), then carried without blocking. Its loss ends the
// simulator too: a TNC whose radio is gone can only hang up, and the
// station sees its serial device vanish.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pk232sim/net.h"
#include "pk232sim/output_queue.h"

struct pollfd;

namespace pk232sim {

class AgwLink {
 public:
  // Connects to the server at `to`. False with `error`.
  bool Connect(const Endpoint& to, std::string* error);
  // Adds the descriptor to sleep on.
  void Watch(std::vector<pollfd>& fds) const;
  // Reads what the server sent; false with `error` when it went away.
  bool Read(std::string* bytes, std::string* error);
  // Queues bytes for the server and writes what it takes now; false with
  // `error` when it went away.
  bool Send(std::string_view bytes, std::string* error);
  bool Drained() const { return out_.Empty(); }

 private:
  Endpoint where_;
  UniqueFd conn_;
  OutputQueue out_;
};

}  // namespace pk232sim

// What a test that plays the AGW server (support/agw_client.h's
// FakeAgwServer) sends and takes: the server's reports and answers as
// frames, whole frames taken off the client's queue, and a port that
// refuses connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "support/agw_client.h"
#include "tnc/agw_frame.h"

namespace dorvale::testing {

// Says a frame in a line, "K FROM>TO data", its radio port first
// ("1:K ...") when it is not the first.
std::string Describe(const tnc::AgwFrame& frame);
std::vector<std::string> Describe(const std::vector<tnc::AgwFrame>& frames);

// The station's port text for the server on loopback `port`, then `rest`.
std::string AgwPortText(int port, const std::string& rest = "");

// Takes up to `n` frames off `c`'s queue, waiting at most `seconds` for them.
std::vector<tnc::AgwFrame> Receive(AgwClient& c, std::size_t n, double seconds = 5);
// Takes every frame that comes within `seconds`.
inline std::vector<tnc::AgwFrame> ReceiveFor(AgwClient& c, double seconds) {
  return Receive(c, static_cast<std::size_t>(-1), seconds);
}
// Sends bytes that need not be a frame.
void SendRaw(AgwClient& c, const std::string& bytes);

// A frame as the server sends it.
tnc::AgwFrame ServerFrame(char kind, const std::string& from, const std::string& to,
                          const std::string& data = "", std::uint8_t port = 0);
// The server's report that `caller` connected to `called`.
tnc::AgwFrame CalledBy(const std::string& caller, const std::string& called);
// The server's report that the link with `other` ended.
tnc::AgwFrame EndedBy(const std::string& other, const std::string& ours);
// The answer to a 'Y' query (or 'y' when `from` is empty): `n` frames wait.
tnc::AgwFrame QueueCount(const std::string& from, const std::string& to, std::uint32_t n);

// A loopback port bound and not listening: a connection to it is refused,
// and nobody else takes the port while this lives.
class RefusingPort {
 public:
  RefusingPort();
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace dorvale::testing

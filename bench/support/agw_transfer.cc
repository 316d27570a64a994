#include "agw_transfer.h"

#include <stdexcept>

#include "process.h"
#include "support/agw_client.h"

namespace bench {
namespace {

using namespace dorvale::tnc;
using dorvale::testing::AgwClient;

constexpr std::size_t kPaclen = 128;
constexpr double kConnectSeconds = 60;
constexpr double kAskEvery = 0.25;

// Registers `call` on `client`, or throws.
void Register(AgwClient& client, const std::string& call) {
  if (!client.Send(AgwRegister(call))) throw std::runtime_error("the AGW server took no frame");
  std::optional<AgwFrame> answer = client.WaitKind(agw::kRegister, 10);
  if (!answer || !AgwRegistered(*answer)) throw std::runtime_error("the AGW server refused " + call);
}

}  // namespace

AgwTransfer BareAgwTransfer(const dorvale::testing::DirewolfPair& pair, const std::string& bytes,
                            std::size_t held, const std::string& from, const std::string& to,
                            double quietSeconds) {
  AgwClient a(pair.Connect(pair.agwA()));
  AgwClient b(pair.Connect(pair.agwB()));
  if (!a.connected() || !b.connected()) throw std::runtime_error("no connection to the pair's AGW ports");
  Register(a, to);
  Register(b, from);

  AgwTransfer result;
  Clock::time_point asked = Clock::now();
  b.Send(AgwConnect(0, from, to));
  std::optional<AgwFrame> report =
      b.WaitFor([](const AgwFrame& f) { return f.kind == agw::kConnect || f.kind == agw::kDisconnect; },
                kConnectSeconds);
  if (!report || ClassifyLinkReport(*report) != AgwLinkEvent::kConnected)
    throw std::runtime_error("no link from " + from + " to " + to +
                             (report ? ": " + std::string(AgwText(*report)) : ""));
  Clock::time_point linked = Clock::now();
  result.connectSeconds = Seconds(linked - asked);

  // Frames handed to B's server, and how many of them it still holds: its
  // last answer to 'Y' and what went since that question.
  std::size_t sent = 0, frames = (bytes.size() + kPaclen - 1) / kPaclen;
  std::size_t holds = 0, sinceAsked = 0;
  bool asking = false;
  Clock::time_point lastAsk = linked, lastByte = linked;
  std::string got;
  while (got.size() < bytes.size()) {
    while (sent < frames && (held == 0 || holds + sinceAsked < held)) {
      if (!b.Send(AgwData(0, from, to, std::string_view(bytes).substr(sent * kPaclen, kPaclen))))
        throw std::runtime_error("the AGW server on B took no more data");
      ++sent;
      ++sinceAsked;
    }
    if (held > 0) {
      b.Poll(0);
      for (const AgwFrame& f : b.queue())
        if (f.kind == agw::kConnectionQueue && asking) {
          holds = AgwCount(f).value_or(0);
          asking = false;
        }
      b.queue().clear();
      if (!asking && sent < frames && SecondsSince(lastAsk) >= kAskEvery) {
        b.Send(AgwConnectionQueueQuery(0, from, to));
        asking = true;
        sinceAsked = 0;
        lastAsk = Clock::now();
      }
    }
    a.Poll(0.05);
    for (const AgwFrame& f : a.queue())
      if (f.kind == agw::kData) {
        got += f.data;
        lastByte = Clock::now();
      }
    a.queue().clear();
    if (a.closed() || SecondsSince(lastByte) > quietSeconds)
      throw std::runtime_error("A stopped receiving after " + std::to_string(got.size()) + " bytes");
  }
  if (got != bytes) throw std::runtime_error("the bytes arrived on A altered");
  result.bytesPerSecond = bytes.size() / Seconds(lastByte - linked);

  b.Send(AgwDisconnect(0, from, to));
  a.WaitKind(agw::kDisconnect, kConnectSeconds);
  b.WaitKind(agw::kDisconnect, kConnectSeconds);
  return result;
}

}  // namespace bench

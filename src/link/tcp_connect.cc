// Looking a host up, connecting within OPn, the socket's options, and
// the connection kept over a close.
#include "link/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/descriptor_wait.h"
#include "base/errors.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;

// A connection that stays silent is probed after a minute, then every 10 s;
// six probes unanswered, or sent bytes unacknowledged for two minutes, and
// it counts as lost.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 6;
constexpr unsigned kUserTimeoutMs = 120000;

// A lookup on the helper thread. The thread owns a share, so an abandoned
// lookup may still finish and signal without harm.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  Resolution answer;
  UniqueFd signal;  // an eventfd the helper writes once it is done
};

// Returns `text` with its first letter small, to go inside a sentence.
std::string Lower(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Says in the operator's words why a connection could not be made.
std::string ConnectFailure(int err, int openTimeoutMs) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer within " + std::to_string(openTimeoutMs) + " ms";
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "host unreachable";
    case EACCES:
    case EPERM: return "connection not permitted";
  }
  return Lower(std::strerror(err));
}

// Says in the operator's words why a name lookup failed.
std::string LookupFailure(int error) {
  switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "unknown host";
    case EAI_AGAIN: return "the name service did not answer";
    case EAI_FAIL: return "the name service failed";
  }
  return Lower(::gai_strerror(error));
}

// Runs getaddrinfo() with `flags` for a stream connection to `port`.
Resolution Resolve(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  Resolution r;
  r.error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  for (addrinfo* a = list; r.error == 0 && a; a = a->ai_next) {
    SocketAddress s;
    std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    r.addresses.push_back(s);
  }
  if (r.error == 0 && r.addresses.empty()) r.error = EAI_NONAME;
  return r;
}

// Starts `work` on a thread of its own with every signal blocked there, so
// that the program's handlers run on the main thread alone.
void StartHelper(std::function<void()> work) {
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ScopeGuard restore([&] { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); });
  std::thread(std::move(work)).detach();
}

// Sets up a socket for a TNC's traffic; see the header. None of these is
// needed for bytes to pass, so a system that refuses one still connects.
void SetConnectionOptions(int fd) {
  int on = 1, send = kSendBufferBytes;
  int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, probes = kKeepProbes;
  unsigned timeout = kUserTimeoutMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// Runs the resolver on a helper thread and sleeps through the clock until it
// answers or `deadline` passes.
Resolution LookUpInBackground(Clock& clock, const Resolver& resolver, const PortSpec& p, MonoTime deadline) {
  auto lookup = std::make_shared<Lookup>();
  lookup->signal = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::string cannot = "cannot look up " + p.host + ": ";
  if (!lookup->signal) throw BasicError(kDeviceUnavailable, cannot + std::strerror(errno));
  try {
    StartHelper([lookup, resolver, host = p.host, port = p.tcpPort] {
      Resolution answer = resolver(host, port);
      std::lock_guard<std::mutex> hold(lookup->mutex);
      lookup->answer = std::move(answer);
      lookup->done = true;
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(lookup->signal.Get(), &one, sizeof one);
    });
  } catch (const std::system_error& e) {
    throw BasicError(kDeviceUnavailable, cannot + e.what());
  }
  DescriptorWait answered(lookup->signal.Get(), false);
  clock.SleepUntil(deadline, {&answered});
  std::lock_guard<std::mutex> hold(lookup->mutex);
  if (!lookup->done)
    throw BasicError(kDeviceUnavailable, "no answer from the name service within " +
                                             std::to_string(p.openTimeoutMs) + " ms (" + p.host + ")");
  return std::move(lookup->answer);
}

// Returns the addresses to try: a literal address as it stands, a name as
// the resolver answers before `deadline`.
std::vector<SocketAddress> Addresses(Clock& clock, const Resolver& resolver, const PortSpec& p,
                                     MonoTime deadline) {
  Resolution r = Resolve(p.host, p.tcpPort, AI_NUMERICHOST);
  if (r.error == EAI_NONAME) r = LookUpInBackground(clock, resolver, p, deadline);
  if (r.error == 0 && r.addresses.empty()) r.error = EAI_NONAME;
  if (r.error != 0) throw BasicError(kDeviceUnavailable, LookupFailure(r.error) + " (" + p.host + ")");
  return r.addresses;
}

// Connects to `a`, sleeping through the clock until it answers or
// `deadline` passes; an errno value in `err` when it cannot.
UniqueFd TryAddress(Clock& clock, const SocketAddress& a, MonoTime deadline, int* err) {
  UniqueFd fd(::socket(a.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    *err = errno;
    return {};
  }
  SetConnectionOptions(fd.Get());
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    *err = errno;
    return {};
  }
  DescriptorWait connected(fd.Get(), true);
  clock.SleepUntil(deadline, {&connected});
  int failure = ETIMEDOUT;
  socklen_t length = sizeof failure;
  if (connected.Ready() && ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length) < 0)
    failure = errno;
  if (failure == 0) return fd;
  *err = failure;
  return {};
}

}  // namespace

Resolution LookUpHost(const std::string& host, int port) { return Resolve(host, port, 0); }

std::string ConnectionIdentity(const PortSpec& p) {
  std::string where = HostAndPort(p);
  for (char& c : where) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string kind = p.IsAgw() ? "agw:" : "tcp:";
  return kind + where + (p.IsAgw() ? ":" + std::to_string(p.radioPort) : "");
}

std::string HostAndPort(const PortSpec& p) {
  bool v6 = p.host.find(':') != std::string::npos;
  return (v6 ? "[" + p.host + "]" : p.host) + ":" + std::to_string(p.tcpPort);
}

// Connects to the first address of the host that answers, within OPn.
UniqueFd ConnectTcp(Clock& clock, const Resolver& resolver, const PortSpec& p) {
  MonoTime deadline = clock.Now() + milliseconds(p.openTimeoutMs);
  std::vector<SocketAddress> addresses = Addresses(clock, resolver, p, deadline);
  int err = ETIMEDOUT;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    MonoTime share = (deadline - clock.Now()) / static_cast<long>(addresses.size() - i);
    UniqueFd fd = TryAddress(clock, addresses[i], clock.Now() + share, &err);
    if (fd) return fd;
  }
  throw BasicError(kDeviceUnavailable, ConnectFailure(err, p.openTimeoutMs) + " (" + HostAndPort(p) + ")");
}

void StandingConnection::Keep(UniqueFd fd, std::string identity) {
  fd_ = std::move(fd);
  identity_ = std::move(identity);
}

UniqueFd StandingConnection::Take(const std::string& identity) {
  UniqueFd fd = std::move(fd_);
  if (!fd || identity_ != identity) return {};
  pollfd p{fd.Get(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return fd;
  if (!(p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))) return fd;
  int waiting = 0;
  if (::ioctl(fd.Get(), FIONREAD, &waiting) < 0 || waiting <= 0) return {};
  return fd;  // its last bytes are handed out, then its end is reported
}

}  // namespace dorvale

// Encoding and decoding AGW frames.
#include "tnc/agw_frame.h"

#include <algorithm>

namespace dorvale::tnc {
namespace {

constexpr std::size_t kKindAt = 4;
constexpr std::size_t kPidAt = 6;
constexpr std::size_t kFromAt = 8;
constexpr std::size_t kToAt = 18;
constexpr std::size_t kLengthAt = 28;
constexpr std::size_t kUserAt = 32;
constexpr std::size_t kMostVia = 7;

// Writes `value` little-endian into 4 bytes at `at`.
void PutLe32(std::string& out, std::size_t at, std::uint32_t value) {
  // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads 4 little-endian bytes at `at`.
std::uint32_t GetLe32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one. Without the
  // unsigned cast, a byte of 0x80 or more could sign-extend and set all the bits above it.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// Writes a call into its NUL-padded field.
void PutCall(std::string& out, std::size_t at, std::string_view call) {
  // Writes no padding itself: the buffer must already be zero-filled. Cutting to 9 characters
  // leaves the field's tenth byte as its NUL.
  call = call.substr(0, kAgwCallMax);
  std::copy(call.begin(), call.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Reads a call field: up to its first NUL, or all of it when a server
// filled it to the last byte.
std::string GetCall(std::string_view in, std::size_t at) {
  // Bounding the view to the field first keeps a call without a NUL from running into the next
  // field; find() then gives npos and substr() takes all 10 bytes.
  std::string_view field = in.substr(at, kAgwCallField);
  return std::string(field.substr(0, field.find('\0')));
}

AgwFrame Make(char kind, std::uint8_t port = 0, std::string_view from = {}, std::string_view to = {},
              std::string data = {}, std::uint8_t pid = 0) {
  AgwFrame f;
  f.port = port;
  f.kind = kind;
  f.pid = pid;
  f.callFrom = std::string(from);
  f.callTo = std::string(to);
  f.data = std::move(data);
  return f;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix is simply unequal, since substr() stops at its end.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string EncodeAgwFrame(const AgwFrame& frame) {
  // The zero fill supplies the reserved bytes and the padding PutCall() relies on.
  std::string out(kAgwHeaderSize, '\0');
  out[0] = static_cast<char>(frame.port);
  out[kKindAt] = frame.kind;
  out[kPidAt] = static_cast<char>(frame.pid);
  PutCall(out, kFromAt, frame.callFrom);
  PutCall(out, kToAt, frame.callTo);
  PutLe32(out, kLengthAt, static_cast<std::uint32_t>(frame.data.size()));
  PutLe32(out, kUserAt, frame.user);
  return out + frame.data;
}

AgwFrame AgwVersionQuery() { return Make(agw::kVersion); }
AgwFrame AgwPortInfoQuery() { return Make(agw::kPortInfo); }
AgwFrame AgwRegister(std::string_view call) { return Make(agw::kRegister, 0, call); }
AgwFrame AgwUnregister(std::string_view call) { return Make(agw::kUnregister, 0, call); }
AgwFrame AgwMonitorOn() { return Make(agw::kMonitor); }

AgwFrame AgwConnect(std::uint8_t port, std::string_view from, std::string_view to) {
  return Make(agw::kConnect, port, from, to);
}

AgwFrame AgwConnectVia(std::uint8_t port, std::string_view from, std::string_view to,
                       const std::vector<std::string>& via) {
  // A count, then one call field per digipeater.
  std::size_t count = std::min(via.size(), kMostVia);
  // Two digipeaters take 1 + 2 * 10 = 21 bytes, with the calls at offsets 1 and 11. Entries after
  // the seventh are dropped.
  std::string data(1 + count * kAgwCallField, '\0');
  data[0] = static_cast<char>(count);
  for (std::size_t i = 0; i < count; ++i) PutCall(data, 1 + i * kAgwCallField, via[i]);
  return Make(agw::kConnectVia, port, from, to, std::move(data));
}

AgwFrame AgwConnectWithPid(std::uint8_t port, std::uint8_t pid, std::string_view from, std::string_view to) {
  return Make(agw::kConnectPid, port, from, to, {}, pid);
}

AgwFrame AgwDisconnect(std::uint8_t port, std::string_view from, std::string_view to) {
  return Make(agw::kDisconnect, port, from, to);
}

AgwFrame AgwData(std::uint8_t port, std::string_view from, std::string_view to, std::string_view data) {
  return Make(agw::kData, port, from, to, std::string(data), kPidNoLayer3);
}

AgwFrame AgwUnproto(std::uint8_t port, std::string_view from, std::string_view to, std::string_view text) {
  return Make(agw::kUnproto, port, from, to, std::string(text), kPidNoLayer3);
}

AgwFrame AgwPortQueueQuery(std::uint8_t port) { return Make(agw::kPortQueue, port); }

AgwFrame AgwConnectionQueueQuery(std::uint8_t port, std::string_view from, std::string_view to) {
  return Make(agw::kConnectionQueue, port, from, to);
}

std::optional<std::uint32_t> AgwCount(const AgwFrame& frame) {
  // Longer data is accepted, and only its first four bytes are read.
  if (frame.data.size() < 4) return std::nullopt;
  return GetLe32(frame.data, 0);
}

// An answer without data counts as a refusal.
bool AgwRegistered(const AgwFrame& frame) { return !frame.data.empty() && frame.data[0] == 1; }

// The view points into the frame's own data, so the frame must outlive it. At most one trailing
// NUL is removed.
std::string_view AgwText(const AgwFrame& frame) {
  std::string_view text = frame.data;
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// Judges only the kind and the wording, which is matched case-sensitively; the caller has to
// compare the port and calls with its own links.
AgwLinkEvent ClassifyLinkReport(const AgwFrame& frame) {
  std::string_view text = AgwText(frame);
  if (frame.kind == agw::kConnect) {
    if (StartsWith(text, "*** CONNECTED With")) return AgwLinkEvent::kConnected;
    if (StartsWith(text, "*** CONNECTED To")) return AgwLinkEvent::kConnectedBy;
    // Other wordings are taken for the answer to our own connect: a caller
    // that asked for none knows better.
    return AgwLinkEvent::kConnected;
  }
  if (frame.kind == agw::kDisconnect)
    return text.find("RETRYOUT") != std::string_view::npos ? AgwLinkEvent::kRetryOut
                                                           : AgwLinkEvent::kDisconnected;
  return AgwLinkEvent::kOther;
}

void AgwDecoder::Feed(std::string_view bytes) {
  if (failed()) return;
  // Drop what earlier frames used before the buffer grows again.
  if (start_ > 0) {
    // Erasing here instead of in Next() moves the leftover bytes once per feed, however many
    // frames were taken since the last one.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// One feed may complete several frames, so callers repeat this until it returns nullopt.
std::optional<AgwFrame> AgwDecoder::Next() {
  if (failed() || pending() < kAgwHeaderSize) return std::nullopt;
  std::string_view rest = std::string_view(buffer_).substr(start_);
  std::uint32_t length = GetLe32(rest, kLengthAt);
  // Tested before waiting for the data, so a nonsense length cannot keep the buffer growing. It
  // also bounds the sums below.
  if (length > kAgwMaxDataLength) {
    // The non-empty error text is itself the failed state: nothing clears it, so Feed() and Next()
    // do nothing from here on.
    error_ = "an AGW frame announced " + std::to_string(length) + " bytes of data";
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  // Nothing has been consumed yet, so the same header is read again after the next feed. A frame
  // with 5 bytes of data needs 41; with 40 held it still waits.
  if (rest.size() < kAgwHeaderSize + length) return std::nullopt;
  AgwFrame f;
  f.port = static_cast<std::uint8_t>(rest[0]);
  f.kind = rest[kKindAt];
  f.pid = static_cast<std::uint8_t>(rest[kPidAt]);
  f.callFrom = GetCall(rest, kFromAt);
  f.callTo = GetCall(rest, kToAt);
  f.user = GetLe32(rest, kUserAt);
  // Copied out, because `rest` views the buffer that the next Feed() may erase or reallocate.
  f.data = std::string(rest.substr(kAgwHeaderSize, length));
  start_ += kAgwHeaderSize + length;
  return f;
}

}  // namespace dorvale::tnc

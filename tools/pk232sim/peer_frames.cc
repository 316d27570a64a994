// Framing for the peer link.
#include "pk232sim/peer_frames.h"

namespace pk232sim {
namespace {

constexpr std::size_t kHeader = 5;

// True for a type byte this version knows.
bool KnownType(char c) {
  for (char t : {'H', 'C', 'A', 'R', 'D', 'L', 'B'})
    if (c == t) return true;
  return false;
}

}  // namespace

std::string EncodeFrame(const Frame& frame) {
  std::string out;
  std::size_t n = frame.payload.size();
  out.push_back(static_cast<char>(frame.type));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out += frame.payload;
  return out;
}

std::optional<Frame> FrameReader::Next(std::string* error) {
  if (buffer_.size() < kHeader) return std::nullopt;
  if (!KnownType(buffer_[0])) {
    *error = "not a pk232sim peer (unknown frame type)";
    return std::nullopt;
  }
  std::size_t n = 0;
  for (std::size_t i = 1; i < kHeader; ++i) n = n << 8 | static_cast<unsigned char>(buffer_[i]);
  if (n > kMaxPayload) {
    *error = "not a pk232sim peer (frame of " + std::to_string(n) + " bytes)";
    return std::nullopt;
  }
  if (buffer_.size() < kHeader + n) return std::nullopt;
  Frame frame{static_cast<FrameType>(buffer_[0]), buffer_.substr(kHeader, n)};
  buffer_.erase(0, kHeader + n);
  return frame;
}

}  // namespace pk232sim

// What two linked simulators say to each other.
//
// A frame is one type byte, the payload's length as four bytes (most
// significant first) and the payload. Each side opens with a hello; after
// it the frames carry the radio link between the two TNCs:
//
//   C "FROM TO"  FROM asks for a link with TO (TO must be the other's call)
//   A "CALL"     the link is made; CALL is the answering TNC's call
//   R "REASON"   it is not ("retry count exceeded", "W1AW busy")
//   D            the link ends
//   L "TEXT"     a converse line, without its CR
//   B "BYTES"    bytes as they are (transparent mode)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pk232sim {

enum class FrameType : char {
  kHello = 'H',
  kConnect = 'C',
  kAccept = 'A',
  kRefuse = 'R',
  kDisconnect = 'D',
  kLine = 'L',
  kBytes = 'B',
};

struct Frame {
  FrameType type;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

inline constexpr std::string_view kPeerHello = "pk232sim peer 1";
// A frame longer than this means the stream is not what we think it is.
inline constexpr std::size_t kMaxPayload = 16u << 20;

// Returns the bytes of a frame.
std::string EncodeFrame(const Frame& frame);

// Cuts a byte stream back into frames.
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // Returns the next whole frame, or nullopt when none is complete yet or
  // (with `error` set) when the stream is broken.
  std::optional<Frame> Next(std::string* error);

 private:
  std::string buffer_;
};

}  // namespace pk232sim

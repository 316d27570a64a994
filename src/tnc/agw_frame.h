// The AGW protocol's framing: how a program and a soundcard TNC (Direwolf,
// the AGW Packet Engine and their kin, on TCP port 8000) talk.
//
// Every message either way is one frame: a 36-byte header, then `dataLen`
// bytes of data.
//
//   offset  size  field
//        0     1  radio port, 0 for the first (bytes 1 to 3 are reserved)
//        4     1  data kind, a letter saying what the frame is (5 reserved)
//        6     1  PID of the AX.25 frame, 0xF0 for plain text (7 reserved)
//        8    10  call from, NUL-padded: at most 9 characters
//       18    10  call to, the same
//       28     4  data length, little-endian
//       32     4  user field, little-endian, unused by servers we know
//
// Reserved bytes are sent as 0 and ignored when read. Everything here is a
// pure function of its arguments: no I/O, so the station's port, the
// simulator and the tests share it and a fake server is a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvale::tnc {

inline constexpr std::size_t kAgwHeaderSize = 36;
inline constexpr std::size_t kAgwCallField = 10;
// A call keeps one byte of its field for the NUL.
inline constexpr std::size_t kAgwCallMax = kAgwCallField - 1;
// AX.25 carries at most 2048 bytes in a frame, and a monitored frame adds a
// line of text; a length past this bound is garbage or hostile, never a
// frame to wait for.
inline constexpr std::uint32_t kAgwMaxDataLength = 16 * 1024;
// The PID of text and of everything the station sends: no layer 3.
inline constexpr std::uint8_t kPidNoLayer3 = 0xF0;

// The data kinds the programs use. Lower and upper case are distinct kinds.
namespace agw {
inline constexpr char kVersion = 'R';          // version: two 32-bit numbers back
inline constexpr char kPortInfo = 'G';         // the radio ports, as text back
inline constexpr char kRegister = 'X';         // register a call; back: 1 byte, 1 = done
inline constexpr char kUnregister = 'x';       // forget a registered call
inline constexpr char kMonitor = 'm';          // monitored frames on, or off again
inline constexpr char kConnect = 'C';          // connect; back: the connect report
inline constexpr char kConnectVia = 'v';       // connect through digipeaters
inline constexpr char kConnectPid = 'c';       // connect with another PID
inline constexpr char kDisconnect = 'd';       // disconnect; back: the disconnect report
inline constexpr char kData = 'D';             // connected-mode data, either way
inline constexpr char kUnproto = 'M';          // send a UI frame
inline constexpr char kPortQueue = 'y';        // frames waiting on a port: 32-bit count back
inline constexpr char kConnectionQueue = 'Y';  // frames waiting on a link: 32-bit count back
// Monitored frames, from the server only: the text of a heard or sent frame.
inline constexpr char kMonitorUnproto = 'U';      // a UI frame heard
inline constexpr char kMonitorInfo = 'I';         // an I frame heard
inline constexpr char kMonitorSupervisory = 'S';  // an S or U frame other than UI heard
inline constexpr char kMonitorOwn = 'T';          // a frame the server sent
}  // namespace agw

struct AgwFrame {
  std::uint8_t port = 0;  // 0 for the first radio port
  char kind = 0;
  std::uint8_t pid = 0;
  std::string callFrom;
  std::string callTo;
  std::string data;
  std::uint32_t user = 0;

  bool operator==(const AgwFrame&) const = default;
};

// Returns the frame's bytes. A call longer than the field holds is cut to
// kAgwCallMax characters, as servers cut it; AX.25 calls are at most 9
// ("W1ABC-15") so this only touches a call that is wrong anyway.
std::string EncodeAgwFrame(const AgwFrame& frame);

// The frames a program sends. `port` is the AGW radio port (0 for the
// first); `from` is always our side's call, `to` the other station's.
AgwFrame AgwVersionQuery();
AgwFrame AgwPortInfoQuery();
AgwFrame AgwRegister(std::string_view call);
AgwFrame AgwUnregister(std::string_view call);
AgwFrame AgwMonitorOn();
AgwFrame AgwConnect(std::uint8_t port, std::string_view from, std::string_view to);
// Through up to 7 digipeaters, in the order the frame passes them.
AgwFrame AgwConnectVia(std::uint8_t port, std::string_view from, std::string_view to,
                       const std::vector<std::string>& via);
AgwFrame AgwConnectWithPid(std::uint8_t port, std::uint8_t pid, std::string_view from, std::string_view to);
AgwFrame AgwDisconnect(std::uint8_t port, std::string_view from, std::string_view to);
AgwFrame AgwData(std::uint8_t port, std::string_view from, std::string_view to, std::string_view data);
AgwFrame AgwUnproto(std::uint8_t port, std::string_view from, std::string_view to, std::string_view text);
AgwFrame AgwPortQueueQuery(std::uint8_t port);
AgwFrame AgwConnectionQueueQuery(std::uint8_t port, std::string_view from, std::string_view to);

// The answer to a 'y' or 'Y' query: the 32-bit count in the data; nullopt
// when the data is too short to hold one.
std::optional<std::uint32_t> AgwCount(const AgwFrame& frame);
// The answer to an 'X': true when the server took the call.
bool AgwRegistered(const AgwFrame& frame);
// A report's or monitored frame's text: the data without the NUL servers
// end it with.
std::string_view AgwText(const AgwFrame& frame);

// What a 'C' or 'd' frame from the server says about a link. `callFrom` is
// always the other station, whoever began.
enum class AgwLinkEvent {
  kOther,         // not a link report
  kConnected,     // our connect was answered ("*** CONNECTED With ...")
  kConnectedBy,   // the other station connected to us ("*** CONNECTED To ...")
  kDisconnected,  // the link ended, or there was none
  kRetryOut,      // our connect, or a link, got no answer in all its tries
};
AgwLinkEvent ClassifyLinkReport(const AgwFrame& frame);

// Cuts a byte stream from the server (or, in a fake server, from the
// program) into frames, however the reads split it.
class AgwDecoder {
 public:
  // Takes the next bytes. After an error the stream cannot be trusted again
  // and what follows is ignored.
  void Feed(std::string_view bytes);
  // The next whole frame, or nullopt when none is complete yet.
  std::optional<AgwFrame> Next();
  // Set when a header announced more data than any frame carries.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes held for a frame not yet complete.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  std::string error_;
};

}  // namespace dorvale::tnc

// Fuzzes the port settings parser. Any text is either a usable setting or
// error 52 (when the device before the last ':' is unusable) or error 5
// (when something after it is; for agw:, whose settings may be left out,
// the device is the server and radio port before them). A usable setting is within the ranges the
// serial port relies on, and written out again, with its options in another
// order and case, it reads back the same.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "link/port_spec.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

// Returns `s` without the blanks and tabs around it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tells whether `device` is tcp:HOST:PORT with a usable host (a name, or
// an IPv6 address in brackets) and a port of 1 to 65535.
bool UsableTcp(std::string_view device) {
  if (device.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(device[i])) != "tcp:"[i]) return false;
  std::string_view rest = device.substr(4);
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.empty() || (host.find(':') != std::string_view::npos) != bracketed) return false;
  for (char c : host) {
    bool name = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    if (!name && !(bracketed && (c == ':' || c == '%'))) return false;
  }
  if (port.empty() || port.size() > 15) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// True when `text` begins with `prefix`, case aside.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Tells whether `s` is a decimal number from 1 to 255.
// (The parser takes more than 15 digits for a number too large, leading
// zeros or not.)
bool RadioPort(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + (c - '0'), 1000L);
  }
  return value >= 1 && value <= 255;
}

// Cuts an agw: text after "agw:" into the host and the parts between the
// colons after it: PORT, then a radio port and the settings, either or
// both. A radio port is a number below the lowest speed and has no comma.
struct AgwText {
  std::string_view host;
  std::vector<std::string_view> parts;
  bool radio = false;
};
AgwText CutAgw(std::string_view text) {
  AgwText t;
  std::string_view rest = text.substr(4);
  std::size_t hostEnd = rest.find(':', !rest.empty() && rest.front() == '[' ? rest.find(']') : 0);
  t.host = rest.substr(0, hostEnd);
  while (hostEnd != std::string_view::npos) {
    std::size_t next = rest.find(':', hostEnd + 1);
    t.parts.push_back(rest.substr(hostEnd + 1, next == std::string_view::npos ? next : next - hostEnd - 1));
    hostEnd = next;
  }
  if (t.parts.size() == 3) t.radio = true;
  if (t.parts.size() == 2 && t.parts[1].find(',') == std::string_view::npos) {
    std::string_view n = Trim(t.parts[1]);
    bool digits = !n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos;
    long value = 0;
    for (char c : n) value = digits ? std::min(value * 10 + (c - '0'), 1000L) : 0;
    if (n.size() > 15) value = 1000;
    t.radio = digits && value < 300;
  }
  return t;
}

// Tells whether an agw: text names a usable server and radio port, whatever
// its settings say.
bool UsableAgw(std::string_view text) {
  AgwText t = CutAgw(text);
  bool bracketed = !t.host.empty() && t.host.front() == '[';
  if (!bracketed && text.substr(4).find("::") != std::string_view::npos) return false;
  if (t.parts.empty() || t.parts.size() > 3) return false;
  if (!UsableTcp("tcp:" + std::string(t.host) + ":" + std::string(Trim(t.parts[0])))) return false;
  return !t.radio || RadioPort(Trim(t.parts[1]));
}

// Tells whether the device field of `text` names COM1 to COM4, a TCP
// address, an AGW server or a path.
bool UsableDevice(std::string_view text) {
  text = Trim(text);
  if (StartsWithNoCase(text, "agw:")) return UsableAgw(text);
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view device = Trim(text.substr(0, colon));
  if (device.empty()) return false;
  if (device.front() == '/' || UsableTcp(device)) return true;
  return device.size() == 4 && std::toupper(static_cast<unsigned char>(device[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(device[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(device[2])) == 'M' && device[3] >= '1' && device[3] <= '4';
}

// Checks that every field of a usable setting is within its range.
void CheckRanges(const PortSpec& p) {
  static const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  bool standard = false;
  for (int rate : kRates) standard |= p.speed == rate;
  FUZZ_CHECK(standard, "speed " + std::to_string(p.speed));
  if (p.IsAgw())
    FUZZ_CHECK(StartsWithNoCase(p.device, "agw:") && UsableAgw(p.device) && !p.host.empty() &&
                   p.tcpPort >= 1 && p.tcpPort <= 65535 && p.radioPort >= 1 && p.radioPort <= 255,
               "device " + Escaped(p.device));
  else if (p.IsTcp())
    FUZZ_CHECK(UsableTcp(p.device) && !p.host.empty() && p.tcpPort >= 1 && p.tcpPort <= 65535,
               "device " + Escaped(p.device));
  else
    FUZZ_CHECK(!p.device.empty() && p.device.front() == '/', "device " + Escaped(p.device));
  FUZZ_CHECK(p.parity == 'N' || p.parity == 'E' || p.parity == 'O', std::string(1, p.parity));
  FUZZ_CHECK(p.dataBits >= 5 && p.dataBits <= 8, std::to_string(p.dataBits));
  FUZZ_CHECK(p.stopBits == 1 || p.stopBits == 2, std::to_string(p.stopBits));
  for (int wait : {p.ctsTimeoutMs, p.dsrTimeoutMs, p.cdTimeoutMs, p.openTimeoutMs})
    FUZZ_CHECK(wait >= 0 && wait <= 3'600'000, "wait " + std::to_string(wait));
  FUZZ_CHECK(p.receiveBufferBytes >= 1 && p.receiveBufferBytes <= 1'048'576,
             std::to_string(p.receiveBufferBytes));
  FUZZ_CHECK(p.hardwareFlow == (p.ctsTimeoutMs > 0), "flow control and CS disagree");
}

// Writes `p` out as a port text; `variant` picks the option order, their
// case and whether a serial device is written as COMn.
std::string Format(const PortSpec& p, unsigned variant) {
  std::string device = p.device;
  if ((variant & 1) && device.size() == 10 && device.rfind("/dev/ttyS", 0) == 0 && device[9] >= '0' &&
      device[9] <= '3')
    device = std::string("COM") + char(device[9] + 1);
  std::vector<std::string> options = {
      "CS" + std::to_string(p.ctsTimeoutMs), "DS" + std::to_string(p.dsrTimeoutMs),
      "CD" + std::to_string(p.cdTimeoutMs), "OP" + std::to_string(p.openTimeoutMs),
      "RB" + std::to_string(p.receiveBufferBytes)};
  std::string text = device + ":" + std::to_string(p.speed) + "," + p.parity + "," +
                     std::to_string(p.dataBits) + "," + std::to_string(p.stopBits);
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::string option = options[(i + variant / 2) % options.size()];
    if (variant & 2)
      for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += "," + option;
  }
  return text;
}

}  // namespace
}  // namespace dorvale::fuzz

// Parses one text and checks the outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale;
  using namespace dorvale::fuzz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  PortSpec spec;
  try {
    spec = ParsePortSpec(text);
  } catch (const BasicError& e) {
    int expected = UsableDevice(text) ? kIllegalFunctionCall : kBadFileNameOrNumber;
    FUZZ_CHECK(e.number() == expected,
               "error " + std::to_string(e.number()) + " for \"" + Escaped(text) + "\": " + e.detail());
    return 0;
  }
  FUZZ_CHECK(UsableDevice(text), "accepted an unusable device: " + Escaped(text));
  CheckRanges(spec);
  std::string again = Format(spec, static_cast<unsigned>(size));
  PortSpec reread;
  try {
    reread = ParsePortSpec(again);
  } catch (const BasicError& e) {
    Fail(__FILE__, __LINE__, "written-out setting reads back",
         "\"" + Escaped(again) + "\" from \"" + Escaped(text) + "\": error " + std::to_string(e.number()) +
             " " + e.detail());
  }
  FUZZ_CHECK(reread == spec,
             "\"" + Escaped(again) + "\" reads back otherwise than \"" + Escaped(text) + "\"");
  return 0;
}

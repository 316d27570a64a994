// Parsing of the port text: the device before the last ':', then a list of
// comma-separated fields, positional first and options after.
#include "link/port_spec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "base/errors.h"

namespace dorvale {
namespace {

constexpr std::array<int, 10> kStandardRates = {300,  600,   1200,  2400,  4800,
                                                9600, 19200, 38400, 57600, 115200};
constexpr long long kMaxWaitMs = 3'600'000;
constexpr long long kMaxReceiveBuffer = 1'048'576;

// Throws error 5 with `what` for the operator.
[[noreturn]] void BadSetting(const std::string& what) { throw BasicError(kIllegalFunctionCall, what); }

// Throws error 52 with `what` for the operator.
[[noreturn]] void BadDevice(const std::string& what) { throw BasicError(kBadFileNameOrNumber, what); }

// Returns `s` without the spaces and tabs around it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns `s` in capitals.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads a plain decimal number (digits only, no sign); nullopt for anything
// else. Very long numbers saturate so that range checks report them.
std::optional<long long> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (s.size() > 15) return 999'999'999'999'999LL;
  long long value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

// Splits `s` at every comma, keeping empty fields.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t comma = s.find(',');
    fields.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    s.remove_prefix(comma + 1);
  }
}

// True for a character of a host name (or of an IPv4 address).
bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// True for a character of a bracketed IPv6 address, its zone included.
bool AddressCharacter(char c) { return NameCharacter(c) || c == ':' || c == '%'; }

// Reads HOST:PORT (the port after the last ':') of a network device into
// `out`; `field` is the whole device as written, `shape` how to write one.
void HostAndPort(std::string_view field, std::string_view rest, const std::string& shape, PortSpec& out) {
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) BadDevice("no ']' after the address in " + std::string(field));
    host = rest.substr(1, close - 1);
    if (close + 1 >= rest.size() || rest[close + 1] != ':')
      BadDevice("no port after the address in " + std::string(field) + shape);
    port = rest.substr(close + 2);
    if (!std::all_of(host.begin(), host.end(), AddressCharacter) || host.find(':') == std::string_view::npos)
      BadDevice("[" + std::string(host) + "] is not an IPv6 address");
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) BadDevice("no port in " + std::string(field) + shape);
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      BadDevice("an IPv6 address goes in brackets: " + std::string(field.substr(0, 4)) + "[ADDRESS]:PORT");
    if (!std::all_of(host.begin(), host.end(), NameCharacter))
      BadDevice("host " + std::string(host) + " is not a host name or address");
  }
  if (host.empty()) BadDevice("no host in " + std::string(field) + shape);
  auto number = Number(port);
  if (!number || *number < 1 || *number > 65535)
    BadDevice("TCP port " + std::string(port) + " is not 1 to 65535");
  out.host = std::string(host);
  out.tcpPort = static_cast<int>(*number);
}

// Reads the part of a tcp: device after "tcp:", HOST:PORT, into `out`.
void TcpDevice(std::string_view field, std::string_view rest, PortSpec& out) {
  HostAndPort(field, rest, " (write tcp:HOST:PORT, then ':' and the speed)", out);
  out.device = "tcp:" + std::string(rest);
}

// Reads the device field into `out`: the path to open, or a TCP address.
void Device(std::string_view field, PortSpec& out) {
  if (field.empty()) BadDevice("no device before ':'");
  std::string upper = Upper(field);
  if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '4') {
    out.device = "/dev/ttyS" + std::string(1, static_cast<char>(upper[3] - 1));
    return;
  }
  if (upper.compare(0, 4, "TCP:") == 0) return TcpDevice(field, field.substr(4), out);
  if (field.front() == '/') {
    out.device = std::string(field);
    return;
  }
  BadDevice("device " + std::string(field) +
            " is neither COM1 to COM4, tcp:HOST:PORT, agw:HOST:PORT nor a path starting with /");
}

// Reads the speed field.
int Speed(std::string_view field) {
  if (field.empty()) BadSetting("no speed given");
  auto value = Number(field);
  if (!value) BadSetting("speed " + std::string(field) + " is not a number");
  if (std::find(kStandardRates.begin(), kStandardRates.end(), *value) == kStandardRates.end())
    BadSetting("speed " + std::string(field) + " is not a standard rate");
  return static_cast<int>(*value);
}

// True when `field` has the shape of an option: two letters, then anything.
bool LooksLikeOption(std::string_view field) {
  return field.size() >= 2 && std::isalpha(static_cast<unsigned char>(field[0])) &&
         std::isalpha(static_cast<unsigned char>(field[1]));
}

// Reads the parity field into `out`; empty keeps the default.
void Parity(std::string_view field, PortSpec& out) {
  if (field.empty()) return;
  std::string p = Upper(field);
  if (p != "N" && p != "E" && p != "O") BadSetting("parity " + std::string(field) + " is not N, E or O");
  out.parity = p[0];
}

// Reads the data bits field into `out`; empty keeps the default.
void DataBits(std::string_view field, PortSpec& out) {
  if (field.empty()) return;
  auto bits = Number(field);
  if (!bits || *bits < 5 || *bits > 8) BadSetting("data bits " + std::string(field) + " is not 5 to 8");
  out.dataBits = static_cast<int>(*bits);
}

// Reads the stop bits field into `out`; empty keeps the default.
void StopBits(std::string_view field, PortSpec& out) {
  if (field.empty()) return;
  auto bits = Number(field);
  if (!bits || *bits < 1 || *bits > 2) BadSetting("stop bits " + std::string(field) + " is not 1 or 2");
  out.stopBits = static_cast<int>(*bits);
}

// Applies one option field such as "CS0" or "rb4096" to `out`.
void Option(std::string_view field, std::string& seen, PortSpec& out) {
  if (field.empty()) BadSetting("empty option");
  std::string name = Upper(field.substr(0, std::min<std::size_t>(2, field.size())));
  std::string_view digits = field.size() > 2 ? field.substr(2) : std::string_view{};
  bool buffer = name == "RB";
  bool known = buffer || name == "CS" || name == "DS" || name == "CD" || name == "OP";
  if (!known || !LooksLikeOption(field)) BadSetting("unknown option " + std::string(field));
  if (seen.find("," + name) != std::string::npos) BadSetting("option " + name + " given twice");
  seen += "," + name;
  auto value = Number(digits);
  if (!value) BadSetting("option " + std::string(field) + " needs a number after " + name);
  if (buffer && (*value < 1 || *value > kMaxReceiveBuffer))
    BadSetting("receive buffer " + std::string(field) + " is not 1 to 1048576 bytes");
  if (!buffer && *value > kMaxWaitMs)
    BadSetting("option " + std::string(field) + " waits longer than an hour");
  int n = static_cast<int>(*value);
  if (name == "CS") {
    out.ctsTimeoutMs = n;
    out.hardwareFlow = n > 0;
  }
  if (name == "DS") out.dsrTimeoutMs = n;
  if (name == "CD") out.cdTimeoutMs = n;
  if (name == "OP") out.openTimeoutMs = n;
  if (buffer) out.receiveBufferBytes = n;
}

// Reads the fields after the device, in order, into `out`.
void Settings(std::string_view text, PortSpec& out) {
  std::vector<std::string_view> fields = SplitFields(text);
  out.speed = Speed(fields[0]);
  std::size_t i = 1;
  void (*const positional[])(std::string_view, PortSpec&) = {Parity, DataBits, StopBits};
  for (auto read : positional) {
    if (i >= fields.size() || LooksLikeOption(fields[i])) break;
    read(fields[i++], out);
  }
  std::string seen;
  for (; i < fields.size(); ++i) Option(fields[i], seen, out);
}

// Reads agw:HOST:PORT[:RADIOPORT][:SETTINGS]. The fields after the device
// hold no ':', and a radio port is never a speed (1 to 255, against 300 and
// up), so the parts between colons say what they are.
PortSpec AgwPort(std::string_view text) {
  const std::string shape = " (write agw:HOST:PORT or agw:HOST:PORT:RADIOPORT)";
  std::string_view rest = text.substr(4);
  // An IPv6 address in brackets holds colons of its own.
  bool bracketed = !rest.empty() && rest.front() == '[';
  if (!bracketed && rest.find("::") != std::string_view::npos)
    BadDevice("an IPv6 address goes in brackets: agw:[ADDRESS]:PORT");
  std::size_t hostEnd = rest.find(':', bracketed ? rest.find(']') : 0);
  if (hostEnd == std::string_view::npos) BadDevice("no port in " + std::string(text) + shape);
  std::vector<std::string_view> parts;
  for (std::size_t from = hostEnd; from != std::string_view::npos;) {
    std::size_t next = rest.find(':', from + 1);
    parts.push_back(rest.substr(from + 1, next == std::string_view::npos ? next : next - from - 1));
    from = next;
  }
  if (parts.size() > 3) BadDevice("too many ':' in " + std::string(text) + shape);
  PortSpec out;
  out.agw = true;
  std::string device = std::string(rest.substr(0, hostEnd)) + ":" + std::string(Trim(parts[0]));
  HostAndPort(text, device, shape, out);
  bool radio =
      parts.size() == 3 || (parts.size() == 2 && parts[1].find(',') == std::string_view::npos &&
                            Number(Trim(parts[1])).value_or(kStandardRates.front()) < kStandardRates.front());
  if (radio) {
    std::string_view field = Trim(parts[1]);
    auto number = Number(field);
    if (!number || *number < 1 || *number > 255)
      BadDevice("radio port " + std::string(field) + " is not 1 to 255");
    out.radioPort = static_cast<int>(*number);
    device += ":" + std::string(field);
  }
  out.device = "agw:" + device;
  if (parts.size() > (radio ? 2u : 1u)) {
    Settings(parts.back(), out);
  } else {
    // A bare agw: device has the settings of a station's usual port line.
    out.speed = 9600;
    out.parity = 'N';
    out.dataBits = 8;
    out.ctsTimeoutMs = 60000;
    out.receiveBufferBytes = 15360;
  }
  return out;
}

}  // namespace

// Splits off the device at the last colon, then reads the fields in order.
PortSpec ParsePortSpec(std::string_view text) {
  text = Trim(text);
  if (Upper(text.substr(0, 4)) == "AGW:") return AgwPort(text);
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    BadDevice("no ':' between the device and the speed in \"" + std::string(text) + "\"");
  PortSpec out;
  Device(Trim(text.substr(0, colon)), out);
  Settings(text.substr(colon + 1), out);
  return out;
}

}  // namespace dorvale

// The key table and the matcher. MatchHead looks at the start of the buffer
// and says: a key of n bytes, n bytes to drop, or "wait for more".
#include "console/key_decoder.h"

#include <array>
#include <cctype>

#include "base/cp437.h"
#include "console/keyboard.h"

namespace dorvale {
namespace {

constexpr char kEsc = '\x1b';

// Builds the table: each terminal family's sequences for the PC keys.
std::vector<KeySequence> BuildTable() {
  std::vector<KeySequence> t = {
      {"\r", "\r"},
      {"\n", "\r"},
      {"\x7f", "\b"},
      {std::string(1, '\0'), ExtendedKey(3)},
      // Cursor keys: normal and application mode, rxvt's shifted and ctrl forms.
      {"\x1b[A", ExtendedKey(kScanUp)},
      {"\x1b[B", ExtendedKey(kScanDown)},
      {"\x1b[C", ExtendedKey(kScanRight)},
      {"\x1b[D", ExtendedKey(kScanLeft)},
      {"\x1bOA", ExtendedKey(kScanUp)},
      {"\x1bOB", ExtendedKey(kScanDown)},
      {"\x1bOC", ExtendedKey(kScanRight)},
      {"\x1bOD", ExtendedKey(kScanLeft)},
      {"\x1b[a", ExtendedKey(kScanUp)},
      {"\x1b[b", ExtendedKey(kScanDown)},
      {"\x1b[c", ExtendedKey(kScanRight)},
      {"\x1b[d", ExtendedKey(kScanLeft)},
      {"\x1bOa", ExtendedKey(kScanUp)},
      {"\x1bOb", ExtendedKey(kScanDown)},
      {"\x1bOc", ExtendedKey(kScanRight)},
      {"\x1bOd", ExtendedKey(kScanLeft)},
      // The editing block: xterm, VT220 and rxvt.
      {"\x1b[H", ExtendedKey(kScanHome)},
      {"\x1bOH", ExtendedKey(kScanHome)},
      {"\x1b[1~", ExtendedKey(kScanHome)},
      {"\x1b[7~", ExtendedKey(kScanHome)},
      {"\x1b[F", ExtendedKey(kScanEnd)},
      {"\x1bOF", ExtendedKey(kScanEnd)},
      {"\x1b[4~", ExtendedKey(kScanEnd)},
      {"\x1b[8~", ExtendedKey(kScanEnd)},
      {"\x1b[5~", ExtendedKey(kScanPgUp)},
      {"\x1b[6~", ExtendedKey(kScanPgDn)},
      {"\x1b[2~", ExtendedKey(kScanInsert)},
      {"\x1b[3~", ExtendedKey(kScanDelete)},
      {"\x1b[Z", ExtendedKey(15)},  // Shift-Tab
      // The keypad in application mode, in case a terminal starts in it.
      {"\x1bOM", "\r"},
      {"\x1bOj", "*"},
      {"\x1bOk", "+"},
      {"\x1bOl", ","},
      {"\x1bOm", "-"},
      {"\x1bOn", "."},
      {"\x1bOo", "/"},
  };
  const char* vt220[] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
  for (int i = 0; i < 10; ++i) t.push_back({std::string("\x1b[") + vt220[i] + "~", ExtendedKey(kScanF1 + i)});
  for (int i = 0; i < 4; ++i) t.push_back({std::string("\x1bO") + char('P' + i), ExtendedKey(kScanF1 + i)});
  for (int i = 0; i < 5; ++i)  // the Linux console
    t.push_back({std::string("\x1b[[") + char('A' + i), ExtendedKey(kScanF1 + i)});
  for (int i = 0; i < 10; ++i)
    t.push_back({std::string("\x1bO") + char('p' + i), std::string(1, char('0' + i))});
  return t;
}

enum class Kind { kKey, kDrop, kPartial, kOverlong };

struct Match {
  Kind kind;
  std::size_t length = 0;
  std::string key;
};

// Make the three kinds of match.
Match Key(std::size_t length, std::string key) { return {Kind::kKey, length, std::move(key)}; }
Match Drop(std::size_t length) { return {Kind::kDrop, length, {}}; }
Match Partial() { return {Kind::kPartial, 0, {}}; }
// The `length` bytes of a sequence too long to be a key; its rest follows.
Match Overlong(std::size_t length) { return {Kind::kOverlong, length, {}}; }

constexpr std::size_t kLongest = KeyDecoder::kLongestSequence;

// Finds `bytes` as a whole table entry; nullptr when it is none.
const KeySequence* FindExact(std::string_view bytes) {
  for (const KeySequence& s : KeySequences())
    if (s.bytes == bytes) return &s;
  return nullptr;
}

// Tells whether some table entry starts with byte `b`; most bytes are
// plain characters, and a paste should not search the table for each.
bool StartsAnEntry(char b) {
  static const std::array<bool, 256> starts = [] {
    std::array<bool, 256> s{};
    for (const KeySequence& k : KeySequences()) s[static_cast<unsigned char>(k.bytes[0])] = true;
    return s;
  }();
  return starts[static_cast<unsigned char>(b)];
}

// Matches the buffer against the table: an entry it starts with, or one it
// is the unfinished start of.
std::optional<Match> MatchTable(std::string_view buf) {
  if (!StartsAnEntry(buf[0])) return std::nullopt;
  bool partial = false;
  for (const KeySequence& s : KeySequences()) {
    if (buf.substr(0, s.bytes.size()) == s.bytes) return Key(s.bytes.size(), s.key);
    if (buf.size() < s.bytes.size() && std::string_view(s.bytes).substr(0, buf.size()) == buf) partial = true;
  }
  if (partial) return Partial();
  return std::nullopt;
}

// Reads a meta byte (high bit set on an ASCII letter) as the Alt key.
Match MetaByte(unsigned char b) {
  std::string alt = AltKey(static_cast<char>(b & 0x7F));
  return alt.empty() ? Drop(1) : Key(1, alt);
}

// Looks up a complete CSI sequence with its modifier parameters removed:
// ESC [ 1;5A is Up, ESC [ 3;2~ and rxvt's ESC [ 3^ are Delete, ESC [ 1;2P is F1.
std::optional<std::string> NormalisedCsi(std::string_view params, char final) {
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    std::string_view number = params.substr(0, params.find(';'));
    if (const KeySequence* s = FindExact(std::string("\x1b[") + std::string(number) + "~")) return s->key;
    return std::nullopt;
  }
  if (const KeySequence* s = FindExact(std::string("\x1b[") + final)) return s->key;
  if (const KeySequence* s = FindExact(std::string("\x1bO") + final)) return s->key;
  return std::nullopt;
}

// Matches ESC [ parameters intermediates final.
Match MatchCsi(std::string_view buf) {
  std::size_t i = 2;
  while (i < buf.size() && buf[i] >= 0x30 && buf[i] <= 0x3F) ++i;
  while (i < buf.size() && buf[i] >= 0x20 && buf[i] <= 0x2F) ++i;
  // However the bytes were cut into reads, the sequence is given up once
  // its first kLongest bytes are all there without a final byte.
  if (i > kLongest) return Overlong(i);
  if (i == buf.size()) return Partial();
  char final = buf[i];
  if (final < 0x40 || final > 0x7E) return Drop(i);  // broken off; the rest is new input
  auto key = NormalisedCsi(buf.substr(2, i - 2), final);
  return key ? Key(i + 1, *key) : Drop(i + 1);
}

// Matches ESC O, optionally with modifier digits, then a final byte.
Match MatchSs3(std::string_view buf) {
  std::size_t i = 2;
  while (i < buf.size() && (std::isdigit(static_cast<unsigned char>(buf[i])) || buf[i] == ';')) ++i;
  if (i > kLongest) return Overlong(i);
  if (i == buf.size()) return Partial();
  char final = buf[i];
  if (final < 0x40 || final > 0x7E) return i == 2 ? Key(2, AltKey('O')) : Drop(i);
  const KeySequence* s = FindExact(std::string("\x1bO") + final);
  return s ? Key(i + 1, s->key) : Drop(i + 1);
}

// Matches what starts with ESC and is not in the table as it stands.
Match MatchEscape(std::string_view buf) {
  if (buf.size() == 1) return Partial();
  char c = buf[1];
  if (c == '[') return MatchCsi(buf);
  if (c == 'O') return MatchSs3(buf);
  std::string alt = AltKey(c);
  if (!alt.empty()) return Key(2, alt);
  return Key(1, std::string(1, kEsc));
}

// Returns how many bytes a UTF-8 sequence led by `b` has; 0 for no lead byte.
std::size_t Utf8Length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Tells whether `c` may follow at position `k` of a sequence led by `lead`
// (the second byte rules out overlong forms, surrogates and values past U+10FFFF).
bool ValidContinuation(unsigned char lead, std::size_t k, unsigned char c) {
  unsigned char lo = 0x80, hi = 0xBF;
  if (k == 1 && lead == 0xE0) lo = 0xA0;
  if (k == 1 && lead == 0xED) hi = 0x9F;
  if (k == 1 && lead == 0xF0) lo = 0x90;
  if (k == 1 && lead == 0xF4) hi = 0x8F;
  return c >= lo && c <= hi;
}

// Matches a byte with the high bit set: a UTF-8 character, else a meta key.
Match MatchHighByte(std::string_view buf) {
  auto lead = static_cast<unsigned char>(buf[0]);
  std::size_t length = Utf8Length(lead);
  if (length == 0) return MetaByte(lead);
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= buf.size()) return Partial();
    auto next = static_cast<unsigned char>(buf[k]);
    if (!ValidContinuation(lead, k, next)) return MetaByte(lead);
    c = (c << 6) | (next & 0x3F);
  }
  auto byte = UnicodeToCp437(c);
  return byte ? Key(length, std::string(1, static_cast<char>(*byte))) : Drop(length);
}

// Matches the start of a non-empty buffer.
Match MatchHead(std::string_view buf) {
  if (auto m = MatchTable(buf)) return *m;
  if (buf[0] == kEsc) return MatchEscape(buf);
  if (static_cast<unsigned char>(buf[0]) >= 0x80) return MatchHighByte(buf);
  return Key(1, std::string(1, buf[0]));
}

// Reads a partial sequence that waited too long in its shortest sense.
Match ResolveTimedOut(std::string_view buf) {
  if (buf[0] != kEsc) return MetaByte(static_cast<unsigned char>(buf[0]));
  if (buf.size() == 1 || buf == "\x1b[") return Key(1, std::string(1, kEsc));
  if (buf == "\x1bO") return Key(2, AltKey('O'));
  return Drop(buf.size());
}

}  // namespace

const std::vector<KeySequence>& KeySequences() {
  static const std::vector<KeySequence> table = BuildTable();
  return table;
}

std::string AltKey(char letter) {
  static const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const unsigned char firstScan[] = {kScanAltQ, kScanAltA, kScanAltZ};
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return "";
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i)
      if (rows[r][i] == upper) return ExtendedKey(static_cast<unsigned char>(firstScan[r] + i));
  return "";
}

void KeyDecoder::Feed(std::string_view bytes, MonoTime now) {
  if (bytes.empty()) return;
  // A partial left waiting past its timeout was complete in its own right,
  // and a pause ends a sequence that was given up.
  if (TimedOut(now)) Decode(true);
  if (givenUp_ && now >= lastByteAt_ + escapeTimeout_) givenUp_ = false;
  buffer_.append(bytes);
  lastByteAt_ = now;
  Decode(false);
}

std::string KeyDecoder::Next(MonoTime now) {
  if (keys_.empty() && TimedOut(now)) Decode(true);
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool KeyDecoder::HasKey(MonoTime now) const { return !keys_.empty() || TimedOut(now); }

std::optional<MonoTime> KeyDecoder::Deadline() const {
  if (buffer_.empty()) return std::nullopt;
  return lastByteAt_ + escapeTimeout_;
}

// Turns the buffer into keys, stopping at a partial unless it timed out.
// Bytes dropped between a CR and an LF part them: the LF is a key of its own.
void KeyDecoder::Decode(bool timedOut) {
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    std::string_view rest = std::string_view(buffer_).substr(pos);
    if (givenUp_) {
      pos += SkipGivenUp(rest);
      continue;
    }
    Match m = MatchHead(rest);
    if (m.kind == Kind::kPartial) {
      if (!timedOut) break;
      m = ResolveTimedOut(rest);
    }
    if (m.kind == Kind::kKey)
      Deliver(rest.substr(0, m.length), std::move(m.key));
    else
      carriageReturnAt_.reset();
    givenUp_ = m.kind == Kind::kOverlong;
    pos += m.length;
  }
  buffer_.erase(0, pos);
}

// Drops what is left of a sequence given up, through its final byte; a
// byte that cannot belong to a control sequence ends it and stays.
// Returns how many bytes were dropped.
std::size_t KeyDecoder::SkipGivenUp(std::string_view rest) {
  std::size_t n = 0;
  while (givenUp_ && n < rest.size()) {
    auto b = static_cast<unsigned char>(rest[n]);
    if (b < 0x20 || b > 0x7E) {
      givenUp_ = false;
      break;
    }
    ++n;
    if (b >= 0x40) givenUp_ = false;
  }
  if (n > 0) carriageReturnAt_.reset();
  return n;
}

// Queues a key, folding the LF of a CR LF pair into the CR before it.
void KeyDecoder::Deliver(std::string_view bytes, std::string key) {
  if (bytes == "\n" && carriageReturnAt_ && lastByteAt_ - *carriageReturnAt_ <= escapeTimeout_) {
    carriageReturnAt_.reset();
    return;
  }
  carriageReturnAt_.reset();
  if (bytes == "\r") carriageReturnAt_ = lastByteAt_;
  keys_.push_back(std::move(key));
}

}  // namespace dorvale

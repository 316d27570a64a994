// Fuzzes the key decoder with terminal bytes.
//
// Every key is one character other than NUL, or NUL and a scan code that
// some key has. The keys depend on the bytes and on when they arrived, never
// on how the arrivals were cut into reads: the same bytes in one read, in
// reads that all come within one escape timeout, or one byte a read at the
// same times, give the same keys. Bytes without escapes or high bytes are
// their own keys (CR and LF Enter, a CR LF pair one Enter, DEL Backspace).
// And no wait can spin: once Next() has nothing, HasKey() says so and any
// deadline lies ahead; at its deadline every partial sequence resolves.
// Nor can the terminal make the decoder hold more than a key's worth of
// bytes, however long a control sequence goes on.
//
// Input: the terminal bytes, then four bytes that choose the cuts and gaps.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

using Keys = std::vector<std::string>;

constexpr MonoTime kTimeout = KeyDecoder::kDefaultEscapeTimeout;

struct Arrival {
  std::string bytes;
  MonoTime at;
};

// Returns the scan codes that some key of the decoder has.
const std::set<int>& KnownScans() {
  static const std::set<int> scans = [] {
    std::set<int> s;
    for (const KeySequence& k : KeySequences())
      if (k.key.size() == 2) s.insert(static_cast<unsigned char>(k.key[1]));
    for (char c = 'A'; c <= 'Z'; ++c) s.insert(static_cast<unsigned char>(AltKey(c)[1]));
    return s;
  }();
  return scans;
}

// Checks that a key has one of the two shapes a key may have.
void CheckKey(const std::string& key) {
  bool plain = key.size() == 1 && key[0] != '\0';
  bool extended =
      key.size() == 2 && key[0] == '\0' && KnownScans().count(static_cast<unsigned char>(key[1])) == 1;
  FUZZ_CHECK(plain || extended, "key \"" + Escaped(key) + "\"");
}

// Takes every key complete at `now`, checking that a waiter would not spin.
void Drain(KeyDecoder& decoder, MonoTime now, Keys& keys) {
  for (;;) {
    bool announced = decoder.HasKey(now);
    std::string key = decoder.Next(now);
    if (key.empty()) break;
    FUZZ_CHECK(announced, "Next() gave a key HasKey() did not announce");
    CheckKey(key);
    keys.push_back(key);
  }
  FUZZ_CHECK(!decoder.HasKey(now), "HasKey() stays true with no key to give");
  auto deadline = decoder.Deadline();
  FUZZ_CHECK(!deadline || *deadline > now, "a deadline that has passed");
}

// Feeds the arrivals in order, then lets the last partial time out.
Keys Decode(const std::vector<Arrival>& arrivals) {
  KeyDecoder decoder;
  Keys keys;
  for (const Arrival& a : arrivals) {
    decoder.Feed(a.bytes, a.at);
    FUZZ_CHECK(decoder.Held() <= KeyDecoder::kLongestSequence,
               "holds " + std::to_string(decoder.Held()) + " bytes of a partial sequence");
    Drain(decoder, a.at, keys);
  }
  if (auto deadline = decoder.Deadline()) {
    Drain(decoder, *deadline, keys);
    FUZZ_CHECK(!decoder.Deadline(), "a partial sequence outlived its deadline");
  }
  return keys;
}

// Cuts `bytes` into reads; `gap` gives the time between two reads.
template <typename Gap>
std::vector<Arrival> Cut(const std::string& bytes, std::minstd_rand& rng, Gap gap) {
  std::vector<Arrival> arrivals;
  MonoTime at{0};
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = 1 + rng() % (rng() % 4 == 0 ? 16 : 3);
    arrivals.push_back({bytes.substr(i, n), at});
    i += n;
    at += gap();
  }
  return arrivals;
}

// Splits every read into reads of one byte at the same time.
std::vector<Arrival> ByteByByte(const std::vector<Arrival>& arrivals) {
  std::vector<Arrival> single;
  for (const Arrival& a : arrivals)
    for (char c : a.bytes) single.push_back({std::string(1, c), a.at});
  return single;
}

// Returns the keys of bytes that hold no escape and no high byte.
Keys PlainKeys(const std::string& bytes) {
  Keys keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\n' && i > 0 && bytes[i - 1] == '\r') continue;
    if (c == '\r' || c == '\n')
      keys.push_back("\r");
    else if (c == '\x7f')
      keys.push_back("\b");
    else if (c == '\0')
      keys.push_back(ExtendedKey(3));
    else
      keys.push_back(std::string(1, c));
  }
  return keys;
}

// Writes keys out for a failure report.
std::string Show(const Keys& keys) {
  std::string out;
  for (const std::string& k : keys) out += "[" + Escaped(k) + "]";
  return out;
}

}  // namespace
}  // namespace dorvale::fuzz

// Decodes one input's bytes in the several ways and compares the keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale;
  using namespace dorvale::fuzz;
  FuzzedDataProvider input(data, size);
  std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>();
  std::string bytes = input.ConsumeRemainingBytesAsString();
  std::string shown = "bytes \"" + Escaped(bytes) + "\" seed " + std::to_string(seed);

  Keys whole = Decode({{bytes, MonoTime{0}}});
  std::minstd_rand rng(seed);
  // Quick reads: all of them within one escape timeout.
  long quick = std::max<long>(1, kTimeout.count() / static_cast<long>(bytes.size() + 1));
  Keys close = Decode(Cut(bytes, rng, [&] { return MonoTime(rng() % quick); }));
  FUZZ_CHECK(close == whole, shown + ": " + Show(close) + " in quick reads, " + Show(whole) + " in one");

  const MonoTime gaps[] = {MonoTime{0}, kTimeout / 2,           kTimeout - MonoTime{1},
                           kTimeout,    kTimeout + MonoTime{1}, kTimeout * 3};
  std::vector<Arrival> timed = Cut(bytes, rng, [&] { return gaps[rng() % 6]; });
  Keys reads = Decode(timed);
  Keys single = Decode(ByteByByte(timed));
  FUZZ_CHECK(reads == single,
             shown + ": " + Show(reads) + " in reads, " + Show(single) + " a byte at a time");

  bool plain = true;
  for (char c : bytes) plain &= c != '\x1b' && static_cast<unsigned char>(c) < 0x80;
  if (plain) FUZZ_CHECK(whole == PlainKeys(bytes), shown + ": " + Show(whole));
  return 0;
}

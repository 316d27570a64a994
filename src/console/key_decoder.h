// Terminal bytes to PC keys.
//
// The terminal sends a key as one byte, a UTF-8 character, or an escape
// sequence. The decoder buffers the bytes and matches the head of the buffer
// against one table of sequences: a complete match is a key, a partial match
// waits for more bytes, anything else falls to a few rules (ASCII is itself,
// ESC + letter is an Alt key, an unknown control sequence is dropped whole).
// Keys are decoded as soon as their last byte arrives and wait in a queue, so
// what stays in the buffer is only a partial sequence at its end. A control
// sequence longer than any key's (kLongestSequence) is given up: its bytes
// are dropped as they come, up to its final byte or a byte that cannot
// belong to it, or until the escape timeout passes without one, so that
// line noise that never ends holds the buffer small. When no
// byte has come for the escape timeout, that partial resolves as its shortest
// sensible reading: ESC alone is Esc, ESC O is Alt-O, a lone meta byte Alt.
//
// Keys are texts as keyboard.h describes them. The decoder does no I/O and
// reads no clock: the caller passes the time.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace dorvale {

struct KeySequence {
  std::string bytes;  // what the terminal sends
  std::string key;    // the PC key it stands for
};

// Returns the table: the escape sequences, and the single bytes that are not themselves.
const std::vector<KeySequence>& KeySequences();

// Returns the Alt key of a letter (either case), or "" for a non-letter.
std::string AltKey(char letter);

class KeyDecoder {
 public:
  static constexpr MonoTime kDefaultEscapeTimeout = std::chrono::milliseconds(50);
  // Bytes a control sequence may have before it is given up; every key's
  // sequence, with its modifiers, is much shorter.
  static constexpr std::size_t kLongestSequence = 32;

  explicit KeyDecoder(MonoTime escapeTimeout = kDefaultEscapeTimeout) : escapeTimeout_(escapeTimeout) {}

  // Takes bytes that arrived at `now` and decodes every key they complete.
  void Feed(std::string_view bytes, MonoTime now);
  // Returns the next key, or "" when none is complete at `now`.
  std::string Next(MonoTime now);
  // Tells whether Next(now) would return a key.
  bool HasKey(MonoTime now) const;
  // Returns when the waiting partial sequence resolves; nullopt when none waits.
  std::optional<MonoTime> Deadline() const;
  // Tells whether no key and no partial sequence waits (Next() returns ""
  // whatever the time).
  bool Empty() const { return keys_.empty() && buffer_.empty(); }
  // Returns how many bytes of a partial sequence wait: never more than
  // kLongestSequence once Feed() has returned.
  std::size_t Held() const { return buffer_.size(); }

 private:
  void Decode(bool timedOut);
  std::size_t SkipGivenUp(std::string_view rest);
  void Deliver(std::string_view bytes, std::string key);
  bool TimedOut(MonoTime now) const { return !buffer_.empty() && now >= lastByteAt_ + escapeTimeout_; }

  MonoTime escapeTimeout_;
  std::string buffer_;
  std::deque<std::string> keys_;
  MonoTime lastByteAt_{0};
  std::optional<MonoTime> carriageReturnAt_;  // set while the last key was a CR
  bool givenUp_ = false;                      // dropping the rest of an overlong sequence
};

}  // namespace dorvale

// The keyboard: keys as a PC reports them, and the function-key texts.
//
// A key is a text: empty (no key), one character, or a NUL and a scan code
// for an extended key (Alt letters, F1 to F10, arrows). A KeySource turns
// the terminal's bytes into such keys; the Keyboard adds the function-key
// expansion: F1 to F10 with a text deliver that text one character per read,
// to whichever reader comes next, before the next real keystroke. The scan
// code of an extended key that a reader of a fixed count of characters
// did not take waits the same way.
//
// Reading a key without waiting really looks at the terminal: ReadKey()
// tends the clock, which at most once a millisecond takes in what the
// terminal (and every background source) has. That is cheap enough for the
// receive path to look for a key before every character it takes.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace dorvale {

// Scan codes of the keys the program names.
enum ScanCode : unsigned char {
  kScanAltQ = 16,
  kScanAltW = 17,
  kScanAltE = 18,
  kScanAltR = 19,
  kScanAltT = 20,
  kScanAltY = 21,
  kScanAltU = 22,
  kScanAltI = 23,
  kScanAltO = 24,
  kScanAltP = 25,
  kScanAltA = 30,
  kScanAltS = 31,
  kScanAltD = 32,
  kScanAltF = 33,
  kScanAltG = 34,
  kScanAltH = 35,
  kScanAltJ = 36,
  kScanAltK = 37,
  kScanAltL = 38,
  kScanAltZ = 44,
  kScanAltX = 45,
  kScanAltC = 46,
  kScanAltV = 47,
  kScanAltB = 48,
  kScanAltN = 49,
  kScanAltM = 50,
  kScanF1 = 59,
  kScanF10 = 68,
  kScanHome = 71,
  kScanUp = 72,
  kScanPgUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPgDn = 81,
  kScanInsert = 82,
  kScanDelete = 83,
};

// Returns the two-character text of an extended key.
inline std::string ExtendedKey(unsigned char scan) { return std::string{'\0', static_cast<char>(scan)}; }

class KeySource : public WaitSource {
 public:
  // Returns the next complete key, or "" when none is complete yet.
  virtual std::string NextKey() = 0;
};

class Keyboard : public WaitSource {
 public:
  static constexpr int kFunctionKeys = 10;
  static constexpr std::size_t kFunctionKeyLength = 15;

  Keyboard(KeySource& source, Clock& clock) : source_(source), clock_(clock) {}

  // Returns one key without waiting ("" when there is none).
  std::string ReadKey();
  // Makes `rest` the next characters read, one per read, before anything
  // else: what a reader of a fixed count of characters did not take.
  void KeepForNextRead(std::string_view rest);
  // Throws away every key typed so far, so that what was typed ahead does
  // not answer a question asked since.
  void DiscardTypeahead();
  // Stores the first 15 characters of `text` on key n (1 to 10).
  void SetFunctionKey(int n, std::string_view text);
  const std::string& FunctionKeyText(int n) const { return keys_.at(n - 1); }

  // Leaves the terminal's input to another reader (a command shell) until
  // TakeUpTerminal(): no wait reads it meanwhile.
  void GiveUpTerminal() { givenUp_ = true; }
  void TakeUpTerminal() { givenUp_ = false; }

  int Fd() const override { return givenUp_ ? -1 : source_.Fd(); }
  bool Ready() override { return !expansion_.empty() || source_.Ready(); }
  void Service() override {
    if (!givenUp_) source_.Service();
  }
  std::optional<MonoTime> NextEvent() override { return source_.NextEvent(); }

 private:
  KeySource& source_;
  Clock& clock_;
  std::array<std::string, kFunctionKeys> keys_{};
  std::deque<char> expansion_;
  bool givenUp_ = false;
};

}  // namespace dorvale

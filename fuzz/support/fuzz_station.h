// A whole station on the test doubles, for the fuzz targets: files in memory
// with /station as the station directory, keys handed out one at a time as
// the program waits for them, and the screen's cursor checked at every wait.
//
// Waiting is where the program hands control back, so checking there sees
// every state the user could see. When the program waits for a key and the
// input has none left, OutOfInput is thrown out of the wait.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "support/station_fixture.h"

namespace dorvale::fuzz {

struct OutOfInput {};

class FuzzStation : public testing::StationFixture {
 public:
  static constexpr const char* kDirectory = "/station";

  FuzzStation();
  FuzzStation(const FuzzStation&) = delete;
  FuzzStation& operator=(const FuzzStation&) = delete;

  // Adds a key ("a", "\r", ExtendedKey(59)) to those handed out one per wait.
  void QueueKey(std::string key) { queued_.push_back(std::move(key)); }
  bool KeysLeft() const { return !queued_.empty(); }
  // How many keys the program has been handed so far.
  int KeysGiven() const { return given_; }
  // Called at every wait, after the cursor check.
  std::function<void()> atEveryWait;

 private:
  bool GiveKey();

  std::deque<std::string> queued_;
  int given_ = 0;
};

}  // namespace dorvale::fuzz

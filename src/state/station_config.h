// The station settings.
//
// Filled once at start-up from the data file or the built-in defaults, then
// read by every subsystem. Lists are texts indexed from 0 to an upper bound
// fixed when the list is created; a list that was never created, and any
// index beyond the bound, read as empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvale {

class TextList {
 public:
  // Creates elements 0 to `upper`, all empty; a list is created only once.
  void Create(int upper);
  bool Created() const { return items_.has_value(); }
  int Upper() const { return items_ ? static_cast<int>(items_->size()) - 1 : -1; }
  // Returns element i, or empty text when there is none.
  const std::string& Get(int i) const;
  // Sets element i; an index the list does not have is ignored.
  void Set(int i, std::string value);
  // Returns element i for changing in place; null when there is none.
  std::string* Find(int i);

 private:
  std::optional<std::vector<std::string>> items_;
};

struct StationConfig {
  std::string stationCall;
  std::string ownerCall;
  std::string portSpec;
  std::string portSpecAlt;
  std::string cmdRestart;
  std::string commandChar;
  std::string cmdDisconnect;
  std::string cmdConverse;
  std::string cmdTransparent;
  std::string disconnectText;
  std::string xonChar;
  std::string xoffChar;
  double initCount = 0;
  TextList initCommands;
  float alertCount = 0;
  TextList alertPrefixes;
  float callColumn = 0;
  std::int16_t greetingCount = 0;
  TextList greetingLines;
  std::string receivedAtText;
  double speedFactor = 0;
  double pauseUnit = 0;
  double pauseShort = 0;
  double pauseMedium = 0;
  double pauseLong = 0;
  double idleLimit = 0;
  std::string statusPrefix;

  // Derived values.
  std::string mailStatusHead;
  std::string mailStatusTail;
  std::string ownerCallFirst;
  float ownerCallLength = 0;
  std::string blankLine;
  std::string crlf;
};

}  // namespace dorvale

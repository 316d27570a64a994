// Numbered flood lines.
#include "support/flood_text.h"

#include <cstddef>
#include <cstdio>

namespace dorvale::testing {

std::string FloodText(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * kFloodLineBytes);
  for (int i = 1; i <= count; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "flood line %07d ", i);
    std::string line = head;
    text += line + std::string(kFloodLineBytes - 2 - line.size(), '.') + "\r\n";
  }
  return text;
}

std::string VariedText(int count) {
  static const char* const kWords[] = {"CQ",  "DE",  "N0CALL", "W1AW", "QTH", "RST", "599",    "73",
                                       "WX",  "PSE", "QSL",    "TNX",  "FB",  "OM",  "BEACON", "APRS",
                                       "ANT", "RIG", "NR",     "QRZ?", "K",   "UR",  "SIGS",   "HR"};
  std::string text;
  unsigned state = 232;
  for (int n = 1; n <= count; ++n) {
    std::string line = std::to_string(n);
    std::size_t length = 4 + static_cast<std::size_t>(n) * 37 % 77;
    while (line.size() < length) {
      state = state * 1103515245u + 12345u;
      line += " ";
      line += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
    }
    text += line.substr(0, 80) + "\r\n";
  }
  return text;
}

}  // namespace dorvale::testing

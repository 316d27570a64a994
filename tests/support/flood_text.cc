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

}  // namespace dorvale::testing

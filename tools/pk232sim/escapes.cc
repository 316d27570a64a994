// Backslash escapes for script texts and transcripts.
#include "pk232sim/escapes.h"

namespace pk232sim {
namespace {

// Returns the value of a hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the two hex digits at `pos`; -1 when they are not there.
int HexPair(std::string_view text, std::size_t pos) {
  if (pos + 2 > text.size()) return -1;
  int high = HexValue(text[pos]);
  int low = HexValue(text[pos + 1]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace

std::optional<std::string> DecodeEscapes(std::string_view text, std::string* error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      *error = "backslash at the end of the text";
      return std::nullopt;
    }
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        int value = HexPair(text, i + 1);
        if (value < 0) {
          *error = "\\x needs two hex digits";
          return std::nullopt;
        }
        out.push_back(static_cast<char>(value));
        i += 2;
        break;
      }
      default: *error = std::string("unknown escape \\") + text[i]; return std::nullopt;
    }
  }
  return out;
}

std::string EscapeBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b <= 126 && b != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::optional<std::string> UnescapeBytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b != '\\') {
      if (b < 32 || b > 126) return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    int value = HexPair(text, i + 2);
    if (value < 0) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return out;
}

}  // namespace pk232sim

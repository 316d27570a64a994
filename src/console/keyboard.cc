#include "console/keyboard.h"

#include "base/errors.h"

namespace dorvale {

std::string Keyboard::ReadKey() {
  if (!expansion_.empty()) {
    std::string key(1, expansion_.front());
    expansion_.pop_front();
    return key;
  }
  clock_.Tend(this);
  std::string key = source_.NextKey();
  if (key.size() == 2 && key[0] == '\0') {
    int scan = static_cast<unsigned char>(key[1]);
    if (scan >= kScanF1 && scan <= kScanF10) {
      const std::string& text = keys_[scan - kScanF1];
      if (!text.empty()) {
        expansion_.assign(text.begin() + 1, text.end());
        return std::string(1, text.front());
      }
    }
  }
  return key;
}

void Keyboard::KeepForNextRead(std::string_view rest) {
  expansion_.insert(expansion_.begin(), rest.begin(), rest.end());
}

void Keyboard::DiscardTypeahead() {
  expansion_.clear();
  Service();
  // An escape sequence cut short stays partial and is not taken for a key.
  while (!source_.NextKey().empty()) {
  }
}

void Keyboard::SetFunctionKey(int n, std::string_view text) {
  if (n < 1 || n > kFunctionKeys) throw BasicError(kIllegalFunctionCall, "function key number");
  keys_[n - 1] = std::string(text.substr(0, kFunctionKeyLength));
}

}  // namespace dorvale

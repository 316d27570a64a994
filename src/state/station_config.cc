#include "state/station_config.h"

#include "base/errors.h"

namespace dorvale {

void TextList::Create(int upper) {
  if (items_) throw BasicError(kIllegalFunctionCall, "list created twice");
  if (upper < 0) throw BasicError(kIllegalFunctionCall, "negative list size");
  items_.emplace(static_cast<std::size_t>(upper) + 1);
}

const std::string& TextList::Get(int i) const {
  static const std::string kEmpty;
  if (!items_ || i < 0 || i > Upper()) return kEmpty;
  return (*items_)[static_cast<std::size_t>(i)];
}

void TextList::Set(int i, std::string value) {
  if (std::string* item = Find(i)) *item = std::move(value);
}

std::string* TextList::Find(int i) {
  if (!items_ || i < 0 || i > Upper()) return nullptr;
  return &(*items_)[static_cast<std::size_t>(i)];
}

}  // namespace dorvale

#include "mailbox/station_files.h"

#include <climits>

#include "base/basic_number.h"
#include "state/own_files.h"

namespace dorvale {
namespace {

// The longest file name the host takes.
constexpr std::size_t kMaxFileName = NAME_MAX;
// What an alert does to its prefix: the file keeps the marked prefix.
constexpr std::string_view kAlertMark = " has mail";

// Tells whether two names are the same but for the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string AlertFileName(std::string prefix) {
  for (char& c : prefix) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < '0' || u > 'z') c = '_';
  }
  if (prefix.size() > kMaxFileName) prefix.resize(kMaxFileName);
  return prefix;
}

bool IsStationFile(const Station& s, std::string_view name) {
  for (const char* fixed : kOwnFileNames)
    if (SameName(name, fixed)) return true;
  // A prefix that has raised its alert has been marked and has the mark
  // appended; the others will be marked when they do. Both are watched.
  const StationConfig& c = s.config;
  int count = static_cast<int>(RoundHalfEven(c.alertCount));
  for (int k = 1; k <= count; ++k) {
    std::string_view prefix = c.alertPrefixes.Get(k);
    if (SameName(name, AlertFileName(std::string(prefix)))) return true;
    if (prefix.size() >= kAlertMark.size() &&
        prefix.substr(prefix.size() - kAlertMark.size()) == kAlertMark &&
        SameName(name, prefix.substr(0, prefix.size() - kAlertMark.size())))
      return true;
  }
  return false;
}

}  // namespace dorvale

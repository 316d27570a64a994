// DOS names and host paths.
//
// Drive C: is the host file system: its root is the host root and its
// current directory the process's. Both separators become "/", case is kept.
// The path helpers work on the text only, so the virtual file system and the
// channels can compare paths without touching the disk.
#include "console/file_system.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"

namespace dorvale {
namespace {

// Tells whether a byte is an ASCII letter, whatever the locale.
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits a host path at "/", dropping empty parts.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string ResolveName(std::string_view dosName) {
  if (dosName.empty() || dosName.find('\0') != std::string_view::npos) throw BasicError(kBadFileName);
  std::string_view rest = dosName;
  if (rest.size() >= 2 && rest[1] == ':' && IsDriveLetter(rest[0])) {
    if (rest[0] != 'C' && rest[0] != 'c') throw BasicError(kDiskNotReady, std::string(dosName));
    rest.remove_prefix(2);
  }
  std::string path(rest);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path.empty() ? "." : path;
}

std::string AbsolutePath(std::string_view path, std::string_view currentDirectory) {
  std::vector<std::string_view> parts;
  if (path.empty() || path.front() != '/') parts = SplitPath(currentDirectory);
  for (std::string_view part : SplitPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result;
}

std::string ParentDirectory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace dorvale

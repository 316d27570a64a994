// The DOS-style directory listing.
//
// A listing names a directory and a pattern. Entries are matched in their
// 8.3 form: the name before its first point cut to 8 characters and the
// part after it cut to 3, each padded with blanks; a pattern is brought to
// the same 11 positions with "*" filling the rest of its field with "?",
// and "?" matches anything there, a blank included. Each entry shows as an
// 18-column item, four to a row, followed by the free space.
#include <algorithm>

#include "base/errors.h"
#include "console/file_channels.h"

namespace dorvale {
namespace {

constexpr int kItemWidth = 18;

struct ShortName {
  std::string base;
  std::string extension;
  bool hasPoint = false;
};

// Splits a name at its first point.
ShortName SplitName(std::string_view name) {
  std::size_t point = name.find('.');
  if (point == std::string_view::npos) return {std::string(name), "", false};
  return {std::string(name.substr(0, point)), std::string(name.substr(point + 1)), true};
}

// Cuts or pads a field to `width` characters, upper-cased for comparing.
std::string Field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, std::min(width, text.size())));
  field.resize(width, ' ');
  for (char& c : field)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return field;
}

// Brings a pattern field to its fixed width, "*" turning into "?" to the end.
std::string PatternField(std::string_view text, std::size_t width) {
  std::size_t star = text.find('*');
  if (star == std::string_view::npos) return Field(text, width);
  std::string field = Field(text.substr(0, star), width);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(std::min(star, width)), field.end(), '?');
  return field;
}

// Tells whether a name matches a DOS wildcard pattern in its 8.3 form.
bool Matches(std::string_view pattern, std::string_view name) {
  ShortName p = SplitName(pattern), n = SplitName(name);
  std::string want = PatternField(p.base, 8) + PatternField(p.extension, 3);
  std::string have = Field(n.base, 8) + Field(n.extension, 3);
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != '?' && want[i] != have[i]) return false;
  return true;
}

// Keeps control bytes of a host name from acting on the screen.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = '?';
  return text;
}

// Formats one entry as its 18-column item.
std::string Item(const DirEntry& entry) {
  ShortName n = SplitName(entry.name);
  std::string item = n.base.substr(0, 8);
  item.resize(8, ' ');
  std::string extension = n.hasPoint ? "." + n.extension.substr(0, 3) : "";
  extension.resize(4, ' ');
  item += extension;
  item += entry.isDirectory ? "<DIR> " : "      ";
  return Printable(item);
}

// Tells whether a listing's name gives only a drive or a directory.
bool NamesDirectoryOnly(std::string_view name) {
  return name.empty() || name.back() == ':' || name.back() == '\\' || name.back() == '/';
}

// Where a listing looks and what it looks for.
struct Listing {
  std::string directory;  // absolute host path
  std::string pattern;
};

// Splits a listing's name into its directory and its pattern.
Listing ParseListing(FileSystem& fs, std::string_view name) {
  std::string full(name);
  if (NamesDirectoryOnly(full)) full += "*.*";
  ResolveName(full);  // refuses other drives and unusable names
  std::string_view rest = full;
  if (rest.size() >= 2 && rest[1] == ':' && (rest[0] == 'C' || rest[0] == 'c')) rest.remove_prefix(2);
  std::size_t cut = rest.find_last_of("\\/");
  if (cut == std::string_view::npos) return {fs.CurrentDirectory(), std::string(rest)};
  std::string directory = ResolveName(rest.substr(0, cut + 1));
  return {AbsolutePath(directory, fs.CurrentDirectory()), std::string(rest.substr(cut + 1))};
}

// Returns the entries a listing shows, in the file system's order.
std::vector<DirEntry> MatchingEntries(FileSystem& fs, const Listing& listing) {
  std::vector<DirEntry> shown;
  if (!fs.IsDirectory(listing.directory)) return shown;
  for (DirEntry& entry : fs.List(listing.directory)) {
    bool hidden = entry.name.empty() || entry.name.front() == '.';
    if (!hidden && Matches(listing.pattern, entry.name)) shown.push_back(std::move(entry));
  }
  return shown;
}

}  // namespace

void ListDirectory(FileSystem& fs, Screen& screen, std::string_view name) {
  Listing listing = ParseListing(fs, name);
  std::vector<DirEntry> shown = MatchingEntries(fs, listing);
  if (shown.empty()) throw BasicError(kFileNotFound, std::string(name));

  std::string heading = "C:" + listing.directory;
  std::replace(heading.begin(), heading.end(), '/', '\\');
  screen.PrintText(Printable(heading), PrintEnd::kLineEnd);
  for (const DirEntry& entry : shown) {
    screen.PrintText(Item(entry), PrintEnd::kNone);
    if (screen.CursorColumn() - 1 + kItemWidth >= Screen::kCols) screen.LineEnd();
  }
  screen.LineEnd();
  screen.PrintNumber(static_cast<double>(fs.FreeBytes(listing.directory)), PrintEnd::kNone);
  screen.PrintText("Bytes free", PrintEnd::kLineEnd);
}

}  // namespace dorvale

// The settings table walked row by row: every setting is read from its own
// line, given its default and shown by --check, so a row or a kind that the
// reader, the defaults or the checker leaves out fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "shell/data_file.h"
#include "shell/data_file_check.h"
#include "support/fakes.h"
#include "support/virtual_file_system.h"

namespace dorvale {
namespace {

std::string Plain(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// What a setting holds, written out: a list as its count, its upper bound
// and its elements from 1.
std::string Held(const DataSetting& row, const StationConfig& c, const Keyboard& keys) {
  switch (row.kind) {
    case SettingKind::kText:
    case SettingKind::kCharacter: return c.*row.text;
    case SettingKind::kNumber:
    case SettingKind::kScaled: return Plain(row.number.Get(c));
    case SettingKind::kList: {
      const TextList& list = c.*row.list;
      std::string held = Plain(row.number.Get(c));
      held += list.Created() ? " of " + std::to_string(list.Upper()) : " no list";
      for (int i = 1; i <= list.Upper(); ++i) held += "|" + list.Get(i);
      return held;
    }
    case SettingKind::kFunctionKey: return keys.FunctionKeyText(row.key);
    case SettingKind::kFreeText: return "";
  }
  return "?";
}

// What a setting of each kind holds before anything is read.
std::string StartState(const DataSetting& row) {
  switch (row.kind) {
    case SettingKind::kNumber:
    case SettingKind::kScaled: return "0";
    case SettingKind::kList: return "0 no list";
    default: return "";
  }
}

struct Settings {
  testing::FakeClock clock;
  testing::FakeKeySource source;
  Keyboard keys{source, clock};
  StationConfig config;
};

// A data file in which every setting has a value of its own and every list
// two elements, a comment before each setting so that line and setting
// numbers differ; it ends with the settings.
struct DistinctFile {
  std::string text;
  std::map<std::pair<int, int>, int> lineOf;  // (setting, element) to its line
  std::map<int, std::string> held;            // what each setting then holds
};

DistinctFile MakeDistinctFile() {
  DistinctFile f;
  int line = 0;
  auto put = [&](const std::string& value, int setting, int element) {
    f.text += "REM next\r\n" + value + "\r\n";
    line += 2;
    f.lineOf[{setting, element}] = line;
  };
  double speedFactor = 0;
  for (int n = 1; n <= static_cast<int>(DataSettings().size()); ++n) {
    const DataSetting& row = DataSettings()[n - 1];
    std::string mark = std::to_string(n);
    switch (row.kind) {
      case SettingKind::kText:
      case SettingKind::kFunctionKey:
        put("V" + mark, n, 0);
        f.held[n] = "V" + mark;
        break;
      case SettingKind::kCharacter:
        put(std::to_string(64 + n), n, 0);
        f.held[n] = std::string(1, static_cast<char>(64 + n));
        break;
      case SettingKind::kNumber:
        put(mark, n, 0);
        f.held[n] = mark;
        if (row.number.real == &StationConfig::speedFactor) speedFactor = n;
        break;
      case SettingKind::kScaled:
        put(mark, n, 0);
        f.held[n] = Plain(n * speedFactor);
        break;
      case SettingKind::kList:
        put("2", n, 0);
        put("L" + mark + ".1", n, 1);
        put("L" + mark + ".2", n, 2);
        f.held[n] = "2 of 2|L" + mark + ".1|L" + mark + ".2";
        break;
      case SettingKind::kFreeText: break;
    }
  }
  EXPECT_GT(speedFactor, 0) << "no speed factor before the pauses";
  return f;
}

// Runs --check on a data file holding `text`, or on none when it is null.
std::string Check(const char* text, int* status = nullptr) {
  testing::VirtualFileSystem fs;
  testing::FakeClock clock;
  if (text) fs.SetFile("DORV6.DAT", text);
  std::ostringstream out;
  int result = CheckDataFile(fs, clock, "DORV6.DAT", out);
  if (status) *status = result;
  return out.str();
}

// Returns the line of `output` that begins with `start`, or empty text.
std::string LineStarting(const std::string& output, const std::string& start) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

TEST(DataFileSettingsTest, EverySettingIsReadFromItsOwnLineAndCheckedThere) {
  DistinctFile file = MakeDistinctFile();
  testing::VirtualFileSystem fs;
  fs.SetFile("DORV6.DAT", file.text);
  FileChannels files(fs);
  ASSERT_EQ(OpenDataFile(files, "DORV6.DAT"), 0);
  Settings s;
  DataFileTrace trace;
  DataFileReader(files, s.config, s.keys, &trace).ReadPasses();

  std::map<std::pair<int, int>, int> traced;
  for (const DataFileTrace::Value& v : trace.values) traced[{v.setting, v.element}] = v.line;
  EXPECT_EQ(traced, file.lineOf) << "each value taken from the line written for it";
  int status = -1;
  std::string check = Check(file.text.c_str(), &status);
  EXPECT_EQ(status, 0) << check;
  for (int n = 1; n <= static_cast<int>(DataSettings().size()); ++n) {
    const DataSetting& row = DataSettings()[n - 1];
    SCOPED_TRACE(std::to_string(n) + " " + row.name);
    if (row.kind == SettingKind::kFreeText) {
      EXPECT_EQ(trace.stopSetting, n) << "the file ends in the free text";
      continue;
    }
    EXPECT_EQ(Held(row, s.config, s.keys), file.held[n]);
    for (const auto& [item, line] : file.lineOf) {
      if (item.first != n) continue;
      std::string name =
          item.second == 0 ? row.name : std::string(row.element) + " " + std::to_string(item.second);
      std::string start = "DORV6.DAT:" + std::to_string(line) + ": " + std::to_string(n) + " " + name + ": ";
      EXPECT_NE(LineStarting(check, start), "") << "no line " << start << "\nin\n" << check;
    }
  }
}

TEST(DataFileSettingsTest, EverySettingButF10HasADefaultThatTheCheckShows) {
  Settings fresh;
  Settings s;
  ApplyDefaults(s.config, s.keys);
  std::string check = Check(nullptr);
  std::set<std::string> leftAtStart;
  for (int n = 1; n <= static_cast<int>(DataSettings().size()); ++n) {
    const DataSetting& row = DataSettings()[n - 1];
    SCOPED_TRACE(std::to_string(n) + " " + row.name);
    EXPECT_EQ(Held(row, fresh.config, fresh.keys), StartState(row)) << "the start state";
    std::string held = Held(row, s.config, s.keys);
    if (held == StartState(row)) leftAtStart.insert(row.name);
    if (row.kind == SettingKind::kFreeText) continue;
    std::string start = "default: " + std::to_string(n) + " " + row.name + ": ";
    EXPECT_NE(LineStarting(check, start), "") << "no line " << start << "\nin\n" << check;
  }
  EXPECT_EQ(leftAtStart, (std::set<std::string>{"F10", "free text"}));
}

TEST(DataFileSettingsTest, AFileOfEmptyLinesShowsEveryNoteForAnEmptyValue) {
  // Every text empty, every number and count 0: each note's case.
  std::string text;
  for (std::size_t n = 1; n < DataSettings().size(); ++n) text += "\n";
  std::string check = Check(text.c_str());
  for (int n = 1; n <= static_cast<int>(DataSettings().size()); ++n) {
    const DataSetting& row = DataSettings()[n - 1];
    if (!row.note) continue;
    SCOPED_TRACE(std::to_string(n) + " " + row.name);
    std::string start = "DORV6.DAT:" + std::to_string(n) + ": " + std::to_string(n) + " " + row.name + ": ";
    std::string line = LineStarting(check, start);
    ASSERT_NE(line, "") << check;
    EXPECT_NE(line.find("; " + std::string(row.note)), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace dorvale

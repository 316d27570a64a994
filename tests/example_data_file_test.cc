// The example data file and the set-up steps of the two READMEs (the
// source tree's and the installed one): every line a new station must
// change is named by its line and item, and those are the file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/real_file_system.h"
#include "platform/system_clock.h"
#include "shell/data_file_check.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

const std::filesystem::path kTop = testing::SourceTree();

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The installed example: the demonstration file with the port the build
// gives it by default.
std::string ExampleFile() {
  std::string text = Slurp(kTop / "demo" / "DORV6.DAT.in");
  text.replace(text.find("@PORT@"), 6, "/dev/ttyUSB0");
  return text;
}

struct Step {
  int item;
  std::string value;
};

// The rows "| line | item | `value` | ..." of a README's set-up table, by line.
std::map<int, Step> SetUpSteps(const std::string& readme) {
  std::map<int, Step> steps;
  std::regex row(R"(\n *\| (\d+) \| (\d+)[^|]*\| `([^`]*)` \|)");
  for (std::sregex_iterator m(readme.begin(), readme.end(), row), end; m != end; ++m)
    steps[std::stoi((*m)[1])] = {std::stoi((*m)[2]), (*m)[3]};
  return steps;
}

TEST(ExampleDataFileTest, TheReadmesNameEveryLineToChangeByItsLineAndItem) {
  testing::TempDir dir;
  const std::string example = ExampleFile();
  dir.Put("DORV6.DAT", example);
  // The program's own reading says which item each line holds.
  RealFileSystem fs;
  SystemClock clock;
  std::ostringstream check;
  check << "\n";
  ASSERT_EQ(CheckDataFile(fs, clock, dir.Path("DORV6.DAT"), check), 0) << check.str();
  std::vector<std::string> lines;
  std::istringstream in(example);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  for (const char* readme : {"README.md", "doc/README.installed.md"}) {
    SCOPED_TRACE(readme);
    std::map<int, Step> steps = SetUpSteps(Slurp(kTop / readme));
    ASSERT_FALSE(steps.empty()) << "no set-up table";
    for (const auto& [number, step] : steps) {
      SCOPED_TRACE("line " + std::to_string(number));
      ASSERT_LE(number, static_cast<int>(lines.size()));
      EXPECT_EQ(lines[number - 1], step.value);
      std::string where =
          dir.Path("DORV6.DAT") + ":" + std::to_string(number) + ": " + std::to_string(step.item) + " ";
      EXPECT_NE(check.str().find("\n" + where), std::string::npos)
          << "the line is not item " << step.item << "\n"
          << check.str();
    }
    // Every line that holds the call, and the port, is a step.
    for (std::size_t n = 0; n < lines.size(); ++n) {
      if (lines[n].rfind("REM", 0) == 0) continue;
      bool named = lines[n].find("N0CALL") != std::string::npos || lines[n].find("/dev/ttyUSB0") == 0;
      if (named) {
        EXPECT_TRUE(steps.count(static_cast<int>(n + 1))) << "line " << n + 1 << " " << lines[n];
      }
    }
  }
}

}  // namespace
}  // namespace dorvale

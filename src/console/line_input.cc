#include "console/line_input.h"

#include <optional>

#include "console/basic_number.h"
#include "console/errors.h"

namespace dorvale {
namespace {

constexpr std::size_t kMaxLine = 255;
constexpr char kBackspace = 8;
constexpr char kCtrlC = 3;
constexpr char kEnter = 13;
constexpr char kEsc = 27;

// Blanks the echo of the last typed character and puts the cursor on it.
void EraseEcho(Screen& s) {
  int row = s.RawRow();
  int column = s.RawColumn();
  if (!s.Pending()) {
    if (column > 1) {
      --column;
    } else if (row > 1) {
      --row;
      column = Screen::kCols;
    } else {
      return;
    }
  }
  s.SetCursor(row, column);
  s.PutChar(' ');
  s.SetCursor(row, column);
}

// Lets the operator edit a line until Enter; returns it as typed.
std::string EditLine(Console& con) {
  Screen& s = con.screen;
  std::string line;
  for (;;) {
    std::string key = con.WaitKey();
    if (key.size() != 1) continue;  // extended keys do not edit here
    char c = key[0];
    if (c == kEnter) break;
    if (c == kCtrlC) {
      s.PrintText("*Break*");
      throw ProgramExit{0};
    }
    if (c == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        EraseEcho(s);
      }
    } else if (c == kEsc) {
      for (; !line.empty(); line.pop_back()) EraseEcho(s);
    } else if (static_cast<unsigned char>(c) >= 32 && line.size() < kMaxLine) {
      line.push_back(c);
      s.PutChar(static_cast<unsigned char>(c));
    }
  }
  s.LineEnd();
  return line;
}

// Takes the one text item of an answer; nullopt when it is not one item.
std::optional<std::string> TextItem(const std::string& answer) {
  std::size_t i = answer.find_first_not_of(' ');
  if (i == std::string::npos) return std::string();
  if (answer[i] == '"') {
    std::size_t close = answer.find('"', i + 1);
    if (close == std::string::npos) return answer.substr(i + 1);
    if (answer.find_first_not_of(' ', close + 1) != std::string::npos) return std::nullopt;
    return answer.substr(i + 1, close - i - 1);
  }
  if (answer.find(',', i) != std::string::npos) return std::nullopt;
  std::size_t last = answer.find_last_not_of(' ');
  return answer.substr(i, last - i + 1);
}

// Asks until `parse` accepts the answer, saying "Redo from start" between.
template <typename Parse>
auto AskUntilParsed(Console& con, std::string_view prompt, Parse parse) {
  for (;;) {
    std::string question(prompt);
    question += "? ";
    con.screen.PrintText(question, PrintEnd::kNone);
    if (auto value = parse(EditLine(con))) return *value;
    con.screen.LineEnd();
    con.screen.PrintText("Redo from start");
  }
}

}  // namespace

std::string InputLine(Console& con, std::string_view prompt) {
  return AskUntilParsed(con, prompt, TextItem);
}

double InputNumber(Console& con, std::string_view prompt) {
  return AskUntilParsed(con, prompt, [](const std::string& answer) -> std::optional<double> {
    std::optional<std::string> item = TextItem(answer);
    if (!item || answer.find('"') != std::string::npos) return std::nullopt;
    return WholeNumber(*item);
  });
}

}  // namespace dorvale

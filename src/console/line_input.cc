#include "console/line_input.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/basic_number.h"
#include "base/errors.h"

namespace dorvale {
namespace {

constexpr std::size_t kMaxLine = 255;
constexpr char kBackspace = 8;
constexpr char kCtrlC = 3;
constexpr char kEnter = 13;
constexpr char kEsc = 27;

// The echo of the line being typed: where each character was shown, kept in
// step with the scrolling, so that taking one back blanks its own cell. A
// line typed on the keyboard line goes on in row 24 when it wraps, so the
// cell before column 1 of a row is not always the end of the row above.
class Echo {
 public:
  explicit Echo(Screen& s) : s_(s) {}

  // Shows a typed character at the cursor.
  void Put(std::uint8_t c) {
    if (s_.Pending() && s_.RawRow() >= Screen::kBottomLine)
      for (Place& p : shown_)
        if (p.row <= Screen::kBottomLine) --p.row;
    s_.PutChar(c);
    shown_.push_back({s_.RawRow(), s_.Pending() ? s_.RawColumn() : s_.RawColumn() - 1});
  }

  // Blanks the last character shown and puts the cursor on its cell.
  void TakeBack() {
    Place p = shown_.back();
    shown_.pop_back();
    if (p.row < 1) return;  // scrolled off the top
    s_.SetCursor(p.row, p.column);
    s_.PutChar(' ');
    s_.SetCursor(p.row, p.column);
  }

 private:
  struct Place {
    int row, column;
  };
  Screen& s_;
  std::vector<Place> shown_;
};

// Lets the operator edit a line until Enter; returns it as typed.
std::string EditLine(Console& con) {
  Screen& s = con.screen;
  Echo echo(s);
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
        echo.TakeBack();
      }
    } else if (c == kEsc) {
      for (; !line.empty(); line.pop_back()) echo.TakeBack();
    } else if (static_cast<unsigned char>(c) >= 32 && line.size() < kMaxLine) {
      line.push_back(c);
      echo.Put(static_cast<std::uint8_t>(c));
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

std::string InputLine(Console& con, std::string_view prompt) { return AskUntilParsed(con, prompt, TextItem); }

double InputNumber(Console& con, std::string_view prompt) {
  return AskUntilParsed(con, prompt, [](const std::string& answer) -> std::optional<double> {
    std::optional<std::string> item = TextItem(answer);
    if (!item || answer.find('"') != std::string::npos) return std::nullopt;
    return WholeNumber(*item);
  });
}

}  // namespace dorvale

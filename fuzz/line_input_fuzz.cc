// Fuzzes line input with keys typed at a prompt anywhere on the screen.
//
// A model of the operator's line runs beside it, key by key: printable keys
// are added (at most 255 of them) and echoed where the screen's own rules
// put the next character, Backspace takes back the last one and blanks its
// echo, Esc takes back all, Enter ends the line, Ctrl-C ends the program,
// extended keys do nothing, and function keys type their text. At every wait
// the screen must show that line where it was echoed, with the cursor after
// it. An ended line is parsed as one item (a quoted text to its closing
// quote, or the text up to a comma without its trailing blanks, nothing but
// blanks after it, a number where one is asked for); an answer that is not
// one item is asked for again after "Redo from start", and one that is comes
// back exactly.
//
// Input: the keys, one byte each (0xFF and a scan code is an extended key),
// then a few bytes that choose the cursor, the prompt and text or number.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/basic_number.h"
#include "base/errors.h"
#include "console/keyboard.h"
#include "console/line_input.h"
#include "support/fuzz_station.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

constexpr std::size_t kMaxLine = 255;
// Function-key texts: commas, quotes, a full 15 characters, editing keys.
const char* const kKeyTexts[] = {"ABC",  "x,y",  "\"q\" ", "123456789012345", " 7.5 ",
                                 "\b\b", "\x1b", "",       "ab\bc",           "\x03"};

struct Position {
  int row, column;
  bool operator==(const Position&) const = default;
};

// Parses an ended line as one item; nullopt asks for it again.
std::optional<std::string> Item(const std::string& line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return std::string();
  if (line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos) return line.substr(i + 1);
    if (line.find_first_not_of(' ', close + 1) != std::string::npos) return std::nullopt;
    return line.substr(i + 1, close - i - 1);
  }
  if (line.find(',') != std::string::npos) return std::nullopt;
  return line.substr(i, line.find_last_not_of(' ') - i + 1);
}

// The operator's line and where the screen shows it.
class LineModel {
 public:
  enum class Next { kKey, kRedo, kAnswer, kExit };

  explicit LineModel(bool number) : number_(number) {}

  // Starts a line at the screen's cursor.
  void Start(const Screen& s) {
    line_.clear();
    echo_.clear();
    cursor_ = {s.RawRow(), s.RawColumn()};
    pending_ = s.Pending();
    next_ = Next::kKey;
  }

  // Applies one key as the keyboard delivers it.
  void Press(const std::string& key, const Keyboard& keyboard) {
    if (key.size() == 1) return Type(key[0]);
    int scan = static_cast<unsigned char>(key[1]);
    if (scan >= kScanF1 && scan <= kScanF10)
      for (char c : keyboard.FunctionKeyText(scan - kScanF1 + 1)) Type(c);
  }

  // Checks that the screen shows the line, with the cursor after it.
  void Check(const Screen& s, const std::string& context) const {
    std::string where = "line \"" + Escaped(line_) + "\" " + context;
    FUZZ_CHECK(s.RawRow() == cursor_.row && s.RawColumn() == cursor_.column && s.Pending() == pending_,
               "cursor at " + std::to_string(s.RawRow()) + "," + std::to_string(s.RawColumn()) +
                   (s.Pending() ? " pending" : "") + ", not " + std::to_string(cursor_.row) + "," +
                   std::to_string(cursor_.column) + (pending_ ? " pending" : "") + ", " + where);
    for (std::size_t i = 0; i < line_.size(); ++i) {
      const Cell& cell = s.At(echo_[i].row, echo_[i].column);
      FUZZ_CHECK(cell.ch == static_cast<unsigned char>(line_[i]),
                 "character " + std::to_string(i) + " not shown at " + std::to_string(echo_[i].row) + "," +
                     std::to_string(echo_[i].column) + ", " + where);
    }
  }

  Next next() const { return next_; }
  const std::string& answer() const { return answer_; }
  std::optional<double> value() const { return value_; }
  const std::string& line() const { return line_; }

 private:
  void Type(char c) {
    if (next_ != Next::kKey) return;  // what follows Enter or Ctrl-C is not this line's
    auto b = static_cast<unsigned char>(c);
    if (c == '\r') return End();
    if (c == '\x03') {
      next_ = Next::kExit;
    } else if (c == '\b') {
      if (!line_.empty()) Erase();
    } else if (c == '\x1b') {
      while (!line_.empty()) Erase();
    } else if (b >= 32 && line_.size() < kMaxLine) {
      Echo();
      line_ += c;
    }
  }

  // Steps the cursor past a character the way the screen does.
  void Echo() {
    if (pending_) LineEnd();
    echo_.push_back(cursor_);
    pending_ = cursor_.column == Screen::kCols;
    if (!pending_) ++cursor_.column;
  }

  void LineEnd() {
    pending_ = false;
    cursor_.column = 1;
    if (cursor_.row < Screen::kBottomLine) {
      ++cursor_.row;
      return;
    }
    for (Position& p : echo_)
      if (p.row <= Screen::kBottomLine) --p.row;
    cursor_.row = Screen::kBottomLine;
  }

  void Erase() {
    FUZZ_CHECK(echo_.back().row >= 1, "an echo scrolled off the screen");
    cursor_ = echo_.back();
    pending_ = false;
    echo_.pop_back();
    line_.pop_back();
  }

  void End() {
    std::optional<std::string> item = Item(line_);
    if (item && number_) {
      value_ = line_.find('"') == std::string::npos ? WholeNumber(*item) : std::nullopt;
      if (!value_) item.reset();
    }
    next_ = item ? Next::kAnswer : Next::kRedo;
    if (item) answer_ = *item;
  }

  bool number_;
  std::string line_;
  std::vector<Position> echo_;
  Position cursor_{1, 1};
  bool pending_ = false;
  Next next_ = Next::kKey;
  std::string answer_;
  std::optional<double> value_;
};

// Follows the program key by key: at every wait, applies the keys it took
// since the last one and checks the screen.
class Follower {
 public:
  Follower(FuzzStation& f, bool number, std::vector<std::string> keys)
      : f_(f), model_(number), keys_(std::move(keys)) {}

  void AtWait() {
    CatchUp();
    LineModel::Next next = model_.next();
    FUZZ_CHECK(next == LineModel::Next::kKey || next == LineModel::Next::kRedo || !started_,
               "waits for a key after the line \"" + Escaped(model_.line()) + "\" ended it");
    if (!started_ || next == LineModel::Next::kRedo) {
      if (started_) {
        FUZZ_CHECK(f_.screen.RawRow() > 1 && f_.screen.RowText(f_.screen.RawRow() - 1) == "Redo from start",
                   "no \"Redo from start\" after \"" + Escaped(model_.line()) + "\"");
      }
      started_ = true;
      model_.Start(f_.screen);
    }
    model_.Check(f_.screen, "after " + std::to_string(taken_) + " keys");
  }

  // Applies the keys the program has taken and not yet been applied.
  void CatchUp() {
    for (; taken_ < f_.KeysGiven(); ++taken_) model_.Press(keys_[taken_], f_.keyboard);
  }

  const LineModel& model() const { return model_; }

 private:
  FuzzStation& f_;
  LineModel model_;
  std::vector<std::string> keys_;
  int taken_ = 0;
  bool started_ = false;
};

// Turns input bytes into keys.
std::vector<std::string> Keys(const std::string& bytes) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\xff' && i + 1 < bytes.size())
      keys.push_back(ExtendedKey(static_cast<unsigned char>(bytes[++i])));
    else
      keys.push_back(std::string(1, bytes[i]));
  }
  return keys;
}

}  // namespace
}  // namespace dorvale::fuzz

// Types one input's keys at one prompt and checks the outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale;
  using namespace dorvale::fuzz;
  using Next = LineModel::Next;
  FuzzedDataProvider input(data, size);
  int row = input.ConsumeIntegralInRange(1, Screen::kRows);
  int column = input.ConsumeIntegralInRange(1, Screen::kCols);
  bool number = input.ConsumeBool();
  std::string prompt = std::string("PROMPTING").substr(0, input.ConsumeIntegralInRange(0, 9));
  std::vector<std::string> keys = Keys(input.ConsumeRemainingBytesAsString());

  FuzzStation f;
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key) f.keyboard.SetFunctionKey(key, kKeyTexts[key - 1]);
  for (const std::string& key : keys) f.QueueKey(key);
  f.screen.SetCursor(row, column);
  Follower follow(f, number, keys);
  f.atEveryWait = [&] { follow.AtWait(); };

  const LineModel& model = follow.model();
  try {
    if (number) {
      double value = InputNumber(f.con, prompt);
      follow.CatchUp();
      FUZZ_CHECK(model.next() == Next::kAnswer && model.value() == value,
                 "answered " + std::to_string(value) + " for \"" + Escaped(model.line()) + "\"");
    } else {
      std::string answer = InputLine(f.con, prompt);
      follow.CatchUp();
      FUZZ_CHECK(answer.size() <= kMaxLine, "an answer of " + std::to_string(answer.size()));
      FUZZ_CHECK(model.next() == Next::kAnswer && model.answer() == answer,
                 "answered \"" + Escaped(answer) + "\" for \"" + Escaped(model.line()) + "\"");
    }
  } catch (const ProgramExit&) {
    follow.CatchUp();
    FUZZ_CHECK(model.next() == Next::kExit, "ended for \"" + Escaped(model.line()) + "\"");
  } catch (const OutOfInput&) {
    FUZZ_CHECK(model.next() == Next::kKey || model.next() == Next::kRedo,
               "went on waiting after \"" + Escaped(model.line()) + "\"");
  }
  CheckScreen(f.screen);
  return 0;
}

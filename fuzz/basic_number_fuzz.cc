// Fuzzes the number conversion and the rounding. The input is a text for
// NumberValue and WholeNumber, and its first eight bytes are also a double
// to round and to print and read back.
//
// The rules checked: blanks, tabs and line feeds before a number do not
// count, whatever follows a number after a blank is ignored, a whole-number
// answer has the value the conversion gives, "&H" and "&O" numbers are whole,
// rounding goes to the nearest whole number with halves to the even one and
// error 6 beyond 16 bits, and a number printed as the screen shows it reads
// back as that number to its seven digits.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/basic_number.h"
#include "base/errors.h"
#include "console/screen.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

std::string Show(double v) { return std::to_string(v); }

// Checks the conversion of one text against the reading rules.
void CheckConversion(const std::string& text) {
  std::string shown = "\"" + Escaped(text) + "\"";
  double value = NumberValue(text);
  FUZZ_CHECK(SameNumber(NumberValue(" \t\n" + text), value), shown + " changed by leading blanks");

  std::size_t start = text.find_first_not_of(" \t\n");
  if (start != std::string::npos) {
    FUZZ_CHECK(SameNumber(NumberValue(text + " 9"), value), shown + " changed by what follows");
    if (std::string_view("0123456789.+-&").find(text[start]) == std::string_view::npos)
      FUZZ_CHECK(value == 0, shown + " is no number but gives " + Show(value));
    if (text[start] == '&')
      FUZZ_CHECK(value == std::floor(value) && value >= -32768, shown + " gives " + Show(value));
  }

  std::optional<double> whole = WholeNumber(text);
  if (whole) FUZZ_CHECK(SameNumber(*whole, value), shown + " as a whole answer is " + Show(*whole));
  std::optional<double> padded = WholeNumber(text + "  ");
  FUZZ_CHECK(padded.has_value() == whole.has_value() && (!whole || SameNumber(*padded, *whole)),
             shown + " changed by trailing blanks");
  FUZZ_CHECK(!WholeNumber(text + ","), shown + " followed by a comma is a whole answer");
}

// Checks both roundings of one number.
void CheckRounding(double v) {
  double r = RoundHalfEven(v);
  if (std::isfinite(v)) {
    double distance = std::fabs(r - v);
    FUZZ_CHECK(r == std::floor(r) && distance <= 0.5, Show(v) + " rounds to " + Show(r));
    if (distance == 0.5) FUZZ_CHECK(std::fmod(r, 2) == 0, Show(v) + " rounds to odd " + Show(r));
  } else {
    FUZZ_CHECK(SameNumber(r, v), "rounding changed a non-finite value");
  }
  bool fits = r >= -32768 && r <= 32767;
  try {
    std::int16_t i = RoundToInteger(v);
    FUZZ_CHECK(fits && i == r, Show(v) + " rounds to the integer " + std::to_string(i));
  } catch (const BasicError& e) {
    FUZZ_CHECK(!fits && e.number() == kOverflow, Show(v) + " gives error " + std::to_string(e.number()));
  }
}

// A number printed the way the screen shows it reads back as itself: whole
// numbers exactly, others to the seven digits they are printed with.
void CheckPrintedReadsBack(double v) {
  if (!std::isfinite(v) || (v != 0 && std::fabs(v) < DBL_MIN)) return;
  std::string printed = FormatNumber(v);
  double back = NumberValue(printed);
  bool whole = v == std::floor(v) && std::fabs(v) < 1e16;
  double tolerance = whole ? 0 : std::fabs(v) * 6e-7;
  FUZZ_CHECK(std::fabs(back - v) <= tolerance,
             Show(v) + " printed as \"" + printed + "\" reads back as " + Show(back));
}

}  // namespace
}  // namespace dorvale::fuzz

// Runs one input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale::fuzz;
  std::string text(reinterpret_cast<const char*>(data), size);
  CheckConversion(text);
  CheckRounding(dorvale::NumberValue(text));
  if (size >= sizeof(double)) {
    double v;
    std::memcpy(&v, data, sizeof v);
    CheckRounding(v);
    CheckPrintedReadsBack(v);
  }
  return 0;
}

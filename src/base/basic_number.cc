/*
 * Reads numbers from text as BASIC writes them and rounds them to 16-bit integers. ScanNumber
 * sends "&H" and "&O" forms to ScanRadix and the rest to ScanDecimal, and both return the value
 * with the index where the number stopped. NumberValue ignores that index, so trailing text is
 * dropped and no number gives 0, while WholeNumber uses it to refuse anything but blanks after the
 * number.
 */
#include "base/basic_number.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace dorvale {
namespace {

struct Scan {
  double value = 0;
  std::size_t end = 0;  // index after the number; 0 when there was none
};

bool IsDigitIn(char c, int base) {
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character IsDigitIn has accepted; 'f' and 'F' both give 15.
int DigitValue(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                     : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// Scans "&H1F" or "&O17"; the value is taken as a 16-bit signed word when
// it fits four hex digits, as older programs wrote character codes that way.
Scan ScanRadix(std::string_view text, std::size_t i) {
  int base = (std::toupper(static_cast<unsigned char>(text[i + 1])) == 'H') ? 16 : 8;
  std::size_t j = i + 2;
  double value = 0;
  while (j < text.size() && IsDigitIn(text[j], base)) {
    value = value * base + DigitValue(text[j]);
    ++j;
  }
  if (j == i + 2) return {0, 0};
  // &H7FFF stays 32767, &H8000 becomes -32768 and &HFFFF becomes -1, but &H10000 is past the word
  // and stays 65536.
  if (value <= 0xFFFF && value > 0x7FFF) value -= 0x10000;
  return {value, j};
}

// Scans a decimal number with optional sign, point and exponent.
Scan ScanDecimal(std::string_view text, std::size_t i) {
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  std::size_t digitsStart = j;
  while (j < text.size() && IsDigitIn(text[j], 10)) ++j;
  if (j < text.size() && text[j] == '.') ++j;
  while (j < text.size() && IsDigitIn(text[j], 10)) ++j;
  bool anyDigit = false;
  for (std::size_t k = digitsStart; k < j; ++k) anyDigit |= IsDigitIn(text[k], 10);
  // "5." and ".5" pass, but a lone sign or point has no digit and counts as no number.
  if (!anyDigit) return {0, 0};
  if (j < text.size() && std::strchr("EeDd", text[j]) != nullptr) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    // An exponent counts only with a digit in it: in "1E+" the number ends after the 1, so
    // NumberValue gives 1 and WholeNumber refuses the text.
    if (k < text.size() && IsDigitIn(text[k], 10)) {
      while (k < text.size() && IsDigitIn(text[k], 10)) ++k;
      j = k;
    }
  }
  std::string number(text.substr(i, j - i));
  // strtod does not know the D exponent, so "1D3" must become "1E3" to give 1000.
  for (char& c : number)
    if (c == 'D' || c == 'd') c = 'E';
  return {std::strtod(number.c_str(), nullptr), j};
}

// Skips the blanks, tabs and line feeds that may stand before a number.
std::size_t SkipLeading(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  return i;
}

Scan ScanNumber(std::string_view text, std::size_t i) {
  if (i + 1 < text.size() && text[i] == '&') {
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    if (kind == 'H' || kind == 'O') return ScanRadix(text, i);
    return {0, 0};
  }
  return ScanDecimal(text, i);
}

}  // namespace

double NumberValue(std::string_view text) { return ScanNumber(text, SkipLeading(text)).value; }

std::optional<double> WholeNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Empty or blank text is a valid 0 here, not a failure.
  if (i == text.size()) return 0.0;
  Scan scan = ScanNumber(text, i);
  if (scan.end == 0) return std::nullopt;
  for (std::size_t k = scan.end; k < text.size(); ++k)
    if (text[k] != ' ') return std::nullopt;
  return scan.value;
}

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double value) { return std::nearbyint(value); }

std::int16_t RoundToInteger(double value) {
  double rounded = RoundHalfEven(value);
  // The range is tested after rounding, so 32767.5 overflows while -32768.5 rounds to -32768 and
  // passes. The negated form also catches NaN, which fails every comparison.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) throw BasicError(kOverflow);
  return static_cast<std::int16_t>(rounded);
}

}  // namespace dorvale

// Numbers typed or read as text, and rounding.
//
// A number in a text is the numeric value written at its start: leading
// blanks, tabs and line feeds skipped, "&H" for hexadecimal and "&O" for
// octal, whatever follows the number ignored, and no number at all is 0.
// Rounding goes to the nearest whole number with halves to the even one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvale {

// Returns the value of the number at the start of `text` (0 when none).
double NumberValue(std::string_view text);

// Returns the value when all of `text` but surrounding blanks is one number
// (an empty text is 0); nullopt when anything else stands there.
std::optional<double> WholeNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

// Rounds into a 16-bit signed whole number; error 6 when it does not fit.
std::int16_t RoundToInteger(double value);

}  // namespace dorvale

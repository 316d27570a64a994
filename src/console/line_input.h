// Line input: a prompt, "? ", and a line the operator edits until Enter.
//
// The typed line is kept as text and echoed at the cursor. Backspace takes
// back the last character, Esc empties the line, Ctrl-C shows "*Break*" and
// ends the program. The answer is then parsed as one item: a quoted text up
// to its closing quote, or the text up to a comma with trailing blanks
// removed. An answer that is not exactly one item (or not a number, when a
// number is asked for) gets "Redo from start" and the prompt again.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace dorvale {

// Asks for one text.
std::string InputLine(Console& con, std::string_view prompt);
// Asks for one number; an empty answer is 0.
double InputNumber(Console& con, std::string_view prompt);

}  // namespace dorvale

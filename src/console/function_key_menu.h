// The function-key menu (Alt-S): the operator looks at the texts of F1 to
// F10 and changes them. Changes last until the program ends; nothing is
// written back to the data file.
#pragma once

#include <string>

#include "console/console.h"

namespace dorvale {

// Runs the menu until the operator answers 3; returns with `keyText` (the
// answer's holder) empty and "Com Mode>" shown above the cursor at (24, 1).
void FunctionKeyMenu(Console& con, std::string& keyText);
// Lists the keys and their texts and waits for a key.
void ViewFunctionKeys(Console& con);
// Asks for a key number and a text and stores the text on that key; a
// number outside 1 to 10 is refused and changes nothing.
void ChangeFunctionKey(Console& con);

}  // namespace dorvale

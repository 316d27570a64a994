// The PC character set (code page 437) against Unicode.
//
// The screen model holds bytes as a PC shows them: 1 to 31 and 127 are
// symbols rather than control codes, 128 to 255 letters, box drawing, Greek
// and maths. The forward table is a plain 256-entry array; the reverse is a
// lookup built from it, used for characters the user types on a Unicode
// keyboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvale {

// Returns the glyph a PC shows for byte `b` (0 shows as a blank).
char32_t Cp437ToUnicode(unsigned char b);

// Returns the byte that shows `c`, for a typed character. Only printable
// bytes (32 to 126, 128 to 255) come back: a typed ♥ must not turn into
// byte 3, which the program reads as Ctrl-C.
std::optional<unsigned char> UnicodeToCp437(char32_t c);

// Appends `c` to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Returns the PC glyphs of `bytes` as UTF-8 text.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace dorvale

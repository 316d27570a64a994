// Texts with backslash escapes, both ways.
//
// Script texts are written with the escapes \r \n \t \\ and \xHH so that
// control characters can be sent. Transcripts go the other way: every byte
// outside printable ASCII, and the backslash itself, becomes \xHH, which
// keeps one chunk on one line and makes the text reversible.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pk232sim {

// Turns the escapes of a script text into bytes; nullopt (and `error` set)
// for an unknown escape, a short \x or a backslash at the end.
std::optional<std::string> DecodeEscapes(std::string_view text, std::string* error);

// Writes bytes with printable ASCII (32..126) as itself except the
// backslash, and everything else as \xHH in lower-case hex.
std::string EscapeBytes(std::string_view bytes);

// Reverses EscapeBytes; nullopt when `text` holds anything it cannot write.
std::optional<std::string> UnescapeBytes(std::string_view text);

}  // namespace pk232sim

// A test hook: the screen model written to a text file on every change, so
// that end-to-end tests can read what the user would see.
//
// The file holds, one per line: "cursor ROW COL" (the reported position),
// the 25 rows as UTF-8 (each cell's CP437 glyph, 80 per row), then 25 rows of
// 80 markers, 'r' for a cell on background 7 (reverse video) and '.' for any
// other. It is replaced whole (written beside it, then renamed), so a reader
// never sees half a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/terminal.h"

namespace dorvale {

class Screen;

// Returns the dump text of `screen`.
std::string FormatScreenDump(const Screen& screen);

// Replaces the file at `path` with `text` in one rename; throws
// std::runtime_error when it cannot.
void WriteFileAtomically(const std::string& path, const std::string& text);

class ScreenDumpTerminal : public Terminal {
 public:
  ScreenDumpTerminal(Terminal& inner, std::string path) : inner_(inner), path_(std::move(path)) {}

  // Presents on the inner terminal, then dumps the model if it changed.
  void Present(const Screen& screen) override;
  // Dumps the model the shell starts on, then suspends the inner terminal.
  void Suspend(const Screen& screen) override;
  void Resume() override { inner_.Resume(); }

 private:
  void Dump(const Screen& screen);

  Terminal& inner_;
  std::string path_;
  std::optional<std::uint64_t> dumped_;  // Changes() of the last dump
};

}  // namespace dorvale

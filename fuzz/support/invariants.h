// Checks the fuzz targets share. A failed check prints what broke and
// aborts, which libFuzzer reports as a crash and saves the input behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "state/session_state.h"
#include "support/virtual_file_system.h"

// Fails the run with `what` (any expression giving a std::string) when
// `condition` does not hold; `what` is evaluated only then.
#define FUZZ_CHECK(condition, what)                                                  \
  do {                                                                               \
    if (!(condition)) ::dorvale::fuzz::Fail(__FILE__, __LINE__, #condition, (what)); \
  } while (0)

namespace dorvale::fuzz {

// Reports a broken invariant and aborts.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& what);

// Returns `bytes` with every byte outside printable ASCII written \xHH.
std::string Escaped(std::string_view bytes);

// Tells whether two numbers are equal, or both no number (NaN).
inline bool SameNumber(double a, double b) { return a == b || (a != a && b != b); }

// Checks the screen model's cursor: on the screen, pending only in column 80.
void CheckCursor(const Screen& screen);
// Checks the cursor and every cell's colours against the console's range.
void CheckScreen(const Screen& screen);

// Checks that every flag of the session holds 0 or 1.
void CheckSessionFlags(const SessionState& session);

// Checks that every path of `fs` not in `before` lies in `directory`.
void CheckNothingOutside(const testing::VirtualFileSystem& fs, const std::string& directory,
                         const std::vector<std::string>& before);

}  // namespace dorvale::fuzz

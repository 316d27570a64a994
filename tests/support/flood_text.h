// The text of a flood of received lines, as the end-to-end tests and the
// benchmarks send it: numbered so that what is shown can be checked for
// order and completeness.
#pragma once

#include <string>

namespace dorvale::testing {

// The bytes of one flood line: 80 characters and CR LF.
inline constexpr int kFloodLineBytes = 82;

// Returns `count` lines "flood line N" filled out with points to 80
// characters, each ended with CR LF.
std::string FloodText(int count);

// Returns `count` numbered lines unlike their neighbours, as a station's
// traffic is: words of an amateur's exchange, from a few characters to a
// full row, each ended with CR LF.
std::string VariedText(int count);

}  // namespace dorvale::testing

// The end of a binary file on the air.
//
// A sending station follows the file's last byte directly with its end
// text, "*** DISCONNECTED" (with a CR after it when it is an upload of this
// program), and in transparent mode the TNC may put its own "*** DISCONNECTED"
// report, or the line end before one, straight after that. None of it
// belongs to the file, but none of it stands at the start of a received
// chunk, where an end marker is recognised. So the bytes at the end of what
// arrived that may be the beginning of such an end are held back until more
// data shows what they are, and when the reception ends an end text found at
// the very end of them is dropped. Letters are compared in capitals.
#pragma once

#include <cstddef>
#include <string_view>

namespace dorvale {

// The longest end text: the sender's, then the TNC's report glued on.
inline constexpr std::size_t kLongestEndText = 35;

// Returns how many bytes at the end of `data` may begin an end text.
std::size_t HeldBackLength(std::string_view data);
// Returns how many bytes at the end of `held` are a whole end text.
std::size_t EndTextLength(std::string_view held);
// Tells whether the end text at the end of `held` carries the TNC's own
// report of the end of the link after the sender's.
bool EndTextHoldsReport(std::string_view held);
// Tells whether `data` holds nothing but carriage returns and line feeds.
bool OnlyLineEnds(std::string_view data);

}  // namespace dorvale

#include "mailbox/end_text.h"

#include "mailbox/mail_file.h"

namespace dorvale {
namespace {

// Every way a file's end may look after its last byte.
constexpr std::string_view kEndTexts[] = {
    "*** DISCONNECTED",        // the end text alone
    "*** DISCONNECTED\r",      // as an upload sends it
    "*** DISCONNECTED\r\n",    // as a line, or the TNC's report alone
    "*** DISCONNECTED\r\r\n",  // the line end a TNC puts before its report
    "*** DISCONNECTED*** DISCONNECTED\r\n",
    "*** DISCONNECTED\r*** DISCONNECTED\r\n",  // the TNC's report glued on
};

// Tells whether `tail` is the beginning of some end text (or one whole).
bool BeginsAnEndText(std::string_view tail) {
  std::string upper = Capitals(tail);
  for (std::string_view end : kEndTexts)
    if (BeginsWith(end, upper)) return true;
  return false;
}

// Tells whether `tail` is exactly one of the end texts.
bool IsEndText(std::string_view tail) {
  std::string upper = Capitals(tail);
  for (std::string_view end : kEndTexts)
    if (end == upper) return true;
  return false;
}

// Returns the length of the longest suffix of `data` that `fits`.
template <typename Fits>
std::size_t LongestSuffix(std::string_view data, Fits fits) {
  std::size_t from = data.size() > kLongestEndText ? data.size() - kLongestEndText : 0;
  for (std::size_t p = from; p < data.size(); ++p)
    if (fits(data.substr(p))) return data.size() - p;
  return 0;
}

}  // namespace

std::size_t HeldBackLength(std::string_view data) { return LongestSuffix(data, BeginsAnEndText); }

std::size_t EndTextLength(std::string_view held) { return LongestSuffix(held, IsEndText); }

bool EndTextHoldsReport(std::string_view held) {
  std::string end = Capitals(held.substr(held.size() - EndTextLength(held)));
  std::size_t first = end.find(kEndTexts[0]);
  return first != std::string::npos && end.find(kEndTexts[0], first + 1) != std::string::npos;
}

bool OnlyLineEnds(std::string_view data) { return data.find_first_not_of("\r\n") == std::string_view::npos; }

}  // namespace dorvale

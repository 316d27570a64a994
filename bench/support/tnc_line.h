// The TNC's side of the serial line: a pseudo-terminal whose slave the
// program under test opens through a link. The bench keeps a descriptor of
// the slave too, so the line lives whatever the program does (it closes
// and reopens its port), and it can count what waits unread there.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "base/scope_guard.h"
#include "process.h"
#include "support/flood_text.h"

namespace bench {

class TncLine {
 public:
  explicit TncLine(const std::string& link);
  ~TncLine();
  TncLine(const TncLine&) = delete;
  TncLine& operator=(const TncLine&) = delete;

  const std::string& link() const { return link_; }
  // Bytes the program has not read yet.
  int Unread() const;
  // Writes `bytes` as fast as they are taken; false when `stop` was set first.
  bool Write(const std::string& bytes, const std::atomic<bool>& stop,
             std::atomic<std::size_t>* written = nullptr);
  // Writes `bytes` and waits until the program has read them all; returns
  // the seconds from the first byte written to the last one read.
  double Flood(const std::string& bytes, double timeout = 120);
  // Throws away what the program has sent so far (its echo, its commands).
  void DropInput();
  // Appends to `into` what the program sends next, waiting at most
  // `seconds` for it; false when nothing came.
  bool Read(std::string& into, double seconds);
  // Waits until what the program sends from now on holds `text`; returns
  // when the byte that completed it was read, or nothing after `seconds`.
  bool WaitSent(const std::string& text, double seconds, Clock::time_point* at = nullptr);
  // What the program sent during the last WaitSent.
  const std::string& sent() const { return sent_; }

 private:
  std::string link_;
  dorvale::UniqueFd master_;
  dorvale::UniqueFd keep_;
  std::string sent_;
};

// The flood the end-to-end tests send too: numbered lines of 82 bytes.
using dorvale::testing::FloodText;
using dorvale::testing::kFloodLineBytes;

}  // namespace bench

// Where finished lines go. The receive path cuts lines into rxLine and hands
// each to a LineReceiver, which the communications session provides; the
// link itself never looks at what a line means.
#pragma once

namespace dorvale {

struct Station;

class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // Acts on the station's rxLine and empties it.
  virtual void DispatchReceivedLine(Station& s) = 0;
};

}  // namespace dorvale

// A waker of the clock for one descriptor: a sleep given it ends when the
// descriptor is readable, or has room to write.
#pragma once

#include "base/clock.h"

namespace dorvale {

class DescriptorWait : public WaitSource {
 public:
  // Waits for `fd` to be readable, or to have room when `room` is true.
  DescriptorWait(int fd, bool room) : fd_(fd), room_(room) {}
  int Fd() const override { return done_ ? -1 : fd_; }
  bool WantsRoom() const override { return room_; }
  bool Ready() override { return done_; }
  void Service() override { done_ = true; }

 private:
  int fd_;
  bool room_;
  bool done_ = false;
};

}  // namespace dorvale

// Catching numbered errors in tests: EXPECT_EQ(ErrorOf([&] { ... }), 53).
#pragma once

#include "console/errors.h"

namespace dorvale::testing {

// Runs `f` and returns the number of the BasicError it throws, 0 if none.
template <class F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const BasicError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace dorvale::testing

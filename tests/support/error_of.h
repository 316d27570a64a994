// Catching numbered errors in tests: EXPECT_EQ(ErrorOf([&] { ... }), 53).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"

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

// Runs `f`, which must throw BasicError `number`, and returns its detail.
template <class F>
std::string DetailOf(int number, F&& f) {
  try {
    f();
  } catch (const BasicError& e) {
    EXPECT_EQ(e.number(), number) << e.what();
    return e.detail();
  }
  ADD_FAILURE() << "no error thrown";
  return "";
}

}  // namespace dorvale::testing

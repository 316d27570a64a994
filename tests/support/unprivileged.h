// Running part of a test as a user without privileges. Root may open any
// file, so a test of a refusal that root would not meet runs that part as
// `nobody`, in a child process, when the tests run as root.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorvale::testing {

struct Outcome {
  int status = -1;     // what the work returned (0 to 255)
  std::string output;  // what it put in its string
};

// Runs `work` as an unprivileged user: in place when the tests are not
// root, otherwise in a forked child as `nobody`. Empty when root has no
// such user to become.
std::optional<Outcome> Unprivileged(const std::function<int(std::string& output)>& work);

}  // namespace dorvale::testing

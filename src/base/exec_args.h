// The argument and environment arrays that exec and posix_spawn take.
#pragma once

#include <string>
#include <vector>

namespace dorvale {

// Returns pointers to `words`, ended by a null pointer, valid while `words`
// lives unchanged. exec takes them as char* for its C past, and writes
// through none of them.
inline std::vector<char*> ExecArgs(const std::vector<std::string>& words) {
  std::vector<char*> array;
  array.reserve(words.size() + 1);
  for (const std::string& w : words) array.push_back(const_cast<char*>(w.c_str()));
  array.push_back(nullptr);
  return array;
}

}  // namespace dorvale

// Watching processes that a test's programs start: the pid a script
// writes down, and whether a process has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace dorvale::testing {

// Waits up to `seconds` for the file at `path` to hold a whole line, and
// returns it as a pid; -1 when it does not come.
inline pid_t WaitForPidFile(const std::string& path, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line) && !in.eof() && !line.empty()) return static_cast<pid_t>(std::stol(line));
    if (std::chrono::steady_clock::now() >= end) return -1;
  }
}

// Tells whether process `pid` ends within `seconds`: it is gone, or a
// zombie that only its new parent can reap.
inline bool ProcessEnds(pid_t pid, double seconds = 5) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    std::size_t name = text.rfind(')');
    if (name != std::string::npos && text.compare(name + 2, 1, "Z") == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace dorvale::testing

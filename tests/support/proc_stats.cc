// Reading a process's costs from /proc.
#include "support/proc_stats.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/scope_guard.h"

namespace dorvale::testing {
namespace {

// Reads the number after `field` in a /proc status file; -1 when absent.
long StatusField(const std::string& path, const std::string& field) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

// Lists the ids of a process's threads.
std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  UniqueDir dir(::opendir(("/proc/" + std::to_string(pid) + "/task").c_str()));
  if (!dir) return tasks;
  while (dirent* entry = ::readdir(dir.get()))
    if (entry->d_name[0] != '.') tasks.push_back(entry->d_name);
  return tasks;
}

}  // namespace

ProcessCosts CostsOf(pid_t pid) {
  ProcessCosts costs;
  std::string base = "/proc/" + std::to_string(pid) + "/task/";
  for (const std::string& task : Tasks(pid)) {
    std::ifstream schedstat(base + task + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    costs.cpuSeconds += ns / 1e9;
    costs.wakeups += std::max(0L, StatusField(base + task + "/status", "voluntary_ctxt_switches:"));
  }
  return costs;
}

double CpuSeconds(pid_t pid) { return CostsOf(pid).cpuSeconds; }

ResidentMemory ReadResidentMemory(pid_t pid) {
  std::string status = "/proc/" + std::to_string(pid) + "/status";
  return {StatusField(status, "VmHWM:"), StatusField(status, "VmRSS:")};
}

}  // namespace dorvale::testing

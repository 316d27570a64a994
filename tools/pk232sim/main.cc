// pk232sim: a PK-232 TNC on a pseudo-terminal, for testing the station
// without a radio. main only reads the command line and the script.
#include <iostream>
#include <string>
#include <vector>

#include "pk232sim/options.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "pk232sim/simulator.h"

using namespace pk232sim;

// Reads and parses the script file; false after reporting its errors.
static bool LoadScript(const std::string& path, Script* script) {
  std::string error;
  std::optional<std::string> source = ReadWholeFile(path, &error);
  if (!source) {
    std::cerr << "pk232sim: " << error << "\n";
    return false;
  }
  *script = ParseScript(*source);
  for (const ScriptError& e : script->errors) std::cerr << path << ":" << e.line << ": " << e.message << "\n";
  return script->errors.empty();
}

// Runs the simulator as the command line asks.
int main(int argc, char** argv) {
  OptionsResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.options.help) {
    std::cout << UsageText();
    return kExitOk;
  }
  if (!parsed.error.empty()) {
    std::cerr << "pk232sim: " << parsed.error << "\n" << UsageText();
    return kExitUsage;
  }
  const Options& options = parsed.options;
  Script script;
  bool haveScript = !options.script.empty();
  if (haveScript && !LoadScript(options.script, &script)) return kExitUsage;
  Simulator simulator(options, std::move(script.commands), haveScript);
  return simulator.Run();
}

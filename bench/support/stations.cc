// Data files and command lines for dorvale and minicom.
#include "stations.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/station_run.h"

namespace bench {

std::string DataFile(const std::string& port, const Pauses& pauses, const std::string& call) {
  // The tests' defaults, with the benchmark's call (value lines 0 and 15,
  // counted from 0), its pauses (29 to 32) and the function keys' texts
  // empty (34 on).
  std::vector<std::string> lines = dorvale::testing::DefaultDataLines(port);
  lines[0] = call;
  lines[15] = "MY " + call;
  lines[29] = std::to_string(pauses.shortPause);
  lines[30] = std::to_string(pauses.medium);
  lines[31] = std::to_string(pauses.longPause);
  lines[32] = std::to_string(pauses.idle);
  for (std::size_t key = 34; key < lines.size(); ++key) lines[key].clear();
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void PutDataFile(const std::string& dir, const std::string& link, const Pauses& pauses) {
  std::ofstream out(dir + "/DORV6.DAT", std::ios::binary);
  out << DataFile(link + kPortOptions, pauses);
  if (!out.flush()) throw std::runtime_error("cannot write " + dir + "/DORV6.DAT");
}

Launch DorvaleLaunch(const std::string& binary, const std::string& dir, bool dump) {
  Launch launch{{binary}, dir};
  if (dump) launch.env.push_back({"DORVALE_SCREEN_DUMP", dir + "/screen.txt"});
  return launch;
}

Launch MinicomLaunch(const std::string& dir, const std::string& link) {
  return Launch{{"minicom", "-D", link, "-b", "9600", "-o", "-c", "off"},
                dir,
                {{"HOME", dir}},
                [](PtyProgram& minicom) {
                  minicom.Type("\x01q");
                  if (minicom.WaitText("Leave without reset", 5)) minicom.Type("\r");
                }};
}

std::string MinicomCommand(const std::string& dir, const std::string& link) {
  return "HOME=" + Quote(dir) + " exec minicom -D " + Quote(link) + " -b 9600 -o -c off";
}

bool MinicomReady(const Screen& screen) { return Shows(screen, "CTRL-A Z"); }

void WaitForMenu(PtyProgram& program) {
  if (!program.WaitScreen(AtMenu, 20)) throw std::runtime_error("dorvale showed no menu");
}

void Choose(PtyProgram& program, const std::string& choice) {
  program.Type(choice + "\r");
  if (!program.WaitScreen([](const Screen& s) { return !Shows(s, "CHOICE ?"); }, 20))
    throw std::runtime_error("dorvale did not leave its menu for " + choice);
}

void EnterWaitForMail(PtyProgram& program) {
  Choose(program, "2");
  if (!program.WaitText("Monitoring:", 20)) throw std::runtime_error("dorvale did not wait for mail");
}

void EnterTerminalMode(PtyProgram& program) {
  Choose(program, "3");
  if (!program.WaitText("Com Mode>", 20)) throw std::runtime_error("dorvale did not enter Terminal Mode");
}

std::unique_ptr<PtyProgram> StartDorvale(const std::string& binary, const std::string& dir,
                                         const std::string& link, Place place, const Pauses& pauses) {
  PutDataFile(dir, link, pauses);
  auto program = std::make_unique<PtyProgram>(DorvaleLaunch(binary, dir));
  WaitForMenu(*program);
  if (place == Place::kWaitForMail)
    EnterWaitForMail(*program);
  else
    EnterTerminalMode(*program);
  return program;
}

std::unique_ptr<PtyProgram> StartMinicom(const std::string& dir, const std::string& link) {
  auto program = std::make_unique<PtyProgram>(MinicomLaunch(dir, link));
  if (!program->WaitScreen(MinicomReady, 20)) throw std::runtime_error("minicom did not start");
  return program;
}

OnLine::OnLine(const std::string& name, const std::string& dorvale, Place place)
    : tnc(dir.Path("tnc")),
      program(name == "minicom" ? StartMinicom(dir.path(), tnc.link())
                                : StartDorvale(dorvale, dir.path(), tnc.link(), place)) {}

}  // namespace bench

// End-to-end: faults in the middle of a caller's mail, with the built
// dorvale against pk232sim. The serial device vanishing, a full disk during
// a mail, a binary file and an alert, a terminating signal, and the
// terminal made too small and large again: each time what was received is
// on the disk, the operator is told, and the station goes on (or, for a
// signal, ends leaving the terminal as it found it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/scope_guard.h"
#include "mailbox/mail_file.h"
#include "support/mailbox_fixture.h"
#include "support/mailbox_run.h"
#include "support/terminal_restored.h"

namespace dorvale::testing {
namespace {

// Waits for the simulator's TNC to be set up, and a moment more for the
// station to reach Wait For Mail.
const std::string kAfterInit = "wait-command RESTART 60\npause 1\n";

// Returns the script lines that send `lines`.
std::string Sends(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) script += "send " + line + "\n";
  return script;
}

// Returns the script lines of caller `call` sending `lines`, then "/EX"
// unless `end` is false, and waiting for the receipt.
std::string Caller(const std::string& call, const std::vector<std::string>& lines, bool end = true) {
  std::string script = "connect " + call + "\nwait-for now! 30\n" + Sends(lines);
  if (end) script += "send /EX\nwait-for Please disconnect 30\ndisconnect\n";
  return script;
}

// Returns `lines` as the mail file stores them.
std::string Stored(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += Capitals(line) + "\r\n";
  return bytes;
}

const std::vector<std::string> kLines = {"first whole line", "Second whole line", "and a third"};

// Tells whether the screen reports a failed serial port with `error` while
// the keyboard line counts down to the next attempt to open it.
auto PortMessage(const std::string& error) {
  return [error](const ScreenDump& d) {
    return d.Has("Serial port: " + error) && d.Row(25).rfind("Opening the serial port again in ", 0) == 0;
  };
}

TEST(FaultsEndToEndTest, TheDeviceVanishingMidMailKeepsEveryByteAndAKeyReturnsToTheMenu) {
  StationRun run(QuickMailboxLines(),
                 kAfterInit + Caller("N0CALL", kLines, false) + "send-raw half a li\npause 0.5\nhangup\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(PortMessage("Device I/O error"), 30, &d)) << "row 25: " << d.Row(25);
  run.Type(" ");
  EXPECT_TRUE(run.WaitScreen(AtMenu, 10)) << "the menu after the key";
  EXPECT_EQ(run.dir().Get("N0CALL.100"), Stored(kLines) + "HALF A LI") << "every line, the half one too";
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(FaultsEndToEndTest, TheDeviceBackInWaitForMailTheMailGoesOnAndTheNextIsStoredWithNoKey) {
  // The device vanishes in the middle of a caller's line and comes back
  // two seconds later; the TNC keeps the link and what it says meanwhile.
  const std::vector<std::string> next = {"after the device came back", "all is well"};
  StationRun run(QuickMailboxLines(),
                 kAfterInit + Caller("N0CALL", kLines, false) +
                     "send-raw half a li\npause 0.5\nhangup\npause 2\nrestore\n"
                     "send-raw ne\\r\\n\nsend /EX\nwait-for Please disconnect 30\ndisconnect\n" +
                     Caller("W1AW", next));
  ASSERT_TRUE(StartWaitingForMail(run));
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(PortMessage("Device I/O error"), 30, &d)) << "row 25: " << d.Row(25);
  EXPECT_TRUE(run.WaitReopened("Serial port: Device I/O error", 30)) << run.dir().Get("dorvale.log");
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("W1AW.101"), 60)) << run.Screen().Row(25);
  EXPECT_EQ(run.dir().Get("N0CALL.100"), Stored(kLines) + "HALF A LINE\r\n")
      << "the line whole, across the failure";
  EXPECT_EQ(run.dir().Get("W1AW.101"), Stored(next));
  std::string sent = MailboxBytes(run);
  EXPECT_EQ(sent.find("ECHO OFF"), std::string::npos) << "nothing initialised unasked: " << sent;
  run.LeaveLoopAndExit();
}

// The station directory on a tmpfs of its own, for a disk that really
// fills up. Mounted in a mount namespace of this process (and so of dorvale,
// started later), so nothing outlives the test; needs the right to mount.
class SmallDisk {
 public:
  static constexpr const char* kName = "station";

  // Mounts a tmpfs of `bytes` at `dir`/station; false when that is not allowed.
  bool Mount(const TempDir& dir, std::size_t bytes) {
    path_ = dir.Path(kName);
    dir.MakeDirectory(kName);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  // Fills the disk with a file of its own, leaving about `room` bytes.
  void Fill(std::size_t room) {
    UniqueFd fd(::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    std::string block(4096, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd.Get(), block.data(), block.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd.Get(), size > static_cast<off_t>(room) ? size - static_cast<off_t>(room) : 0),
              0);
  }
  // Makes room again.
  void Empty() { ::unlink(Filler().c_str()); }

 private:
  std::string Filler() const { return path_ + "/.filler"; }

  std::string path_;
  bool mounted_ = false;
};

// One fault of a full disk: what fills it, the message, what is kept.
struct DiskCase {
  const char* what;
  std::size_t room;      // bytes left free (0: not one)
  std::string script;    // the caller or beacon that meets the full disk
  std::string message;   // what the operator is told
  std::string file;      // the file being written
  std::string sent;      // what was sent for it; empty: the file must not be left
  std::string nextMail;  // where the next caller's mail goes
};

// Returns the script of a caller sending binary file `name`.
std::string BinaryCaller(const std::string& name) {
  return Caller("N0CALL", {"a note first", "/b " + name}, false) + "wait-command T 30\n" +
         SendPieces(Capitals(name), 1, 0);
}

// Where the script waits for the test: until the TNC executes an AWLEN,
// which the station itself sends only in its initialisation (and the wait
// for RESTART has taken that one).
const std::string kWaitForTest = "wait-command AWLEN 180\n";
// Lets the script go on past kWaitForTest: a Ctrl-C (for a TNC that may be
// in converse mode), then AWLEN.
void LetTheScriptGoOn(StationRun& run) {
  run.Type("\x03");
  run.Type("AWLEN 8\r");
}

const std::vector<std::string> kNext = {"after the disk was full", "all is well"};

// Tells whether a tmpfs can be mounted here, trying it in a child process.
bool CanMountTmpfs() {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) {
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without a tmpfs, the largest file dorvale may write: a full disk for the
// mail and the binary file, never for the screen dump (about 4 kB).
constexpr long kFileLimit = 20000;

TEST(FaultsEndToEndTest, AFullDiskEndsTheMailOrFileOrAlertNotTheStation) {
  std::vector<std::string> longMail;
  for (int i = 0; i < 600; ++i)
    longMail.push_back("line " + std::to_string(i) + " of a mail too long for the disk");
  const std::string binary = MarkerFreeBytes(40000, 17);
  const std::string cutShort = "wait-for were stored 60\ndisconnect\n";
  const DiskCase cases[] = {
      {"a mail", 8192, Caller("N0CALL", longMail, false) + cutShort,
       "Writing N0CALL.100 failed: Disk full, file closed", "N0CALL.100", Stored(longMail), "W1AW.101"},
      {"a binary file", 8192, BinaryCaller("big.bin") + cutShort,
       "Writing BIG.BIN failed: Disk full, file closed", "BIG.BIN", binary, "W1AW.101"},
      {"an alert", 0, "beacon Mail for N0CALL: 3 messages\n", "Alert file Mail not written: Disk full",
       "Mail", "", "W1AW.100"},
  };
  bool tmpfs = CanMountTmpfs();
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An alert record is too small to pass a file-size limit that lets
    // the screen dump through.
    if (!tmpfs && c.sent.empty()) continue;
    std::optional<SmallDisk> disk;
    auto prepare = [&](const TempDir& dir) {
      PutPieces(dir, "BIG.BIN", binary, 1);
      if (!tmpfs) return;
      disk.emplace();
      ASSERT_TRUE(disk->Mount(dir, 256 * 1024));
      std::filesystem::copy_file(dir.Path("DORV6.DAT"), dir.Path("station/DORV6.DAT"));
    };
    std::string script = kAfterInit + kWaitForTest + c.script + kWaitForTest + Caller("W1AW", kNext);
    StationRun run(QuickMailboxLines(), script, {kQuickGuard}, prepare, tmpfs ? 0 : kFileLimit,
                   tmpfs ? SmallDisk::kName : "");
    std::string where = tmpfs ? std::string(SmallDisk::kName) + "/" : "";
    ASSERT_TRUE(StartWaitingForMail(run));
    if (disk) disk->Fill(c.room);
    LetTheScriptGoOn(run);
    ASSERT_TRUE(run.WaitText(c.message, 60));
    std::string kept = run.dir().Get(where + c.file);
    if (c.sent.empty()) {
      EXPECT_EQ(kept, "<missing>") << "no empty file left behind";
    } else {
      // A page of the disk at least, less the part of a write that did not fit.
      EXPECT_GE(kept.size(), 2048u);
      EXPECT_LT(kept.size(), c.sent.size());
      EXPECT_EQ(kept, c.sent.substr(0, kept.size())) << "what was written before the disk was full";
      bool mail = c.file.find(".BIN") == std::string::npos;
      if (mail) {
        EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n") << "the last whole line, and no part of the next";
      }
      EXPECT_TRUE(run.WaitSent("\r\n\rOnly " + std::to_string(kept.size()) + " bytes of " +
                               (mail ? std::string("your mail") : c.file) +
                               " were stored (Disk full). Please disconnect\r"))
          << "the sender is told what the file holds";
    }
    if (disk) disk->Empty();
    LetTheScriptGoOn(run);
    ASSERT_TRUE(run.WaitSent(DefaultReceipt(c.nextMail), 60)) << "the station went on";
    EXPECT_EQ(run.dir().Get(where + c.nextMail), Stored(kNext));
    run.LeaveLoopAndExit();
  }
  if (!tmpfs)
    GTEST_SKIP() << "no tmpfs could be mounted here (not root?): the full disk came from a file-size "
                    "limit, and the alert was not tried";
}

TEST(FaultsEndToEndTest, AStalledTncInWaitForMailIsTriedAgainAndEveryMailStoredWithNoKey) {
  // Without flow control a write that moves nothing for 10 s fails. The
  // TNC stops reading for 14 s while callers queue up behind long
  // greetings: the station opens its port again by itself, and every
  // caller's mail is stored once the TNC reads again.
  QueuedCallers callers(60);
  StationRun run(callers.DataLines("@LINK@:9600,N,8,1,CS0,RB15360"),
                 kAfterInit + "stall 14\n" + callers.Script());
  ASSERT_TRUE(StartWaitingForMail(run));
  ScreenDump d;
  EXPECT_TRUE(run.WaitScreen(PortMessage("Device timeout"), 30, &d)) << "row 25: " << d.Row(25);
  EXPECT_TRUE(run.WaitReopened("Serial port: Device timeout", 30)) << run.dir().Get("dorvale.log");
  EXPECT_TRUE(run.WaitSent(DefaultReceipt(callers.LastFile()), 60)) << run.Screen().Row(25);
  std::string first;
  EXPECT_EQ(callers.Wrong(run.dir(), &first), 0) << "callers not stored exactly, the first: " << first;
  run.LeaveLoopAndExit();
}

// Returns a capture without its empty lines: whether the TNC's line end
// before a beacon comes alone or with the prompt before it depends on how
// the bytes happen to arrive.
std::string WithoutEmptyLines(std::string text) {
  for (std::size_t at; (at = text.find("\r\n\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

TEST(FaultsEndToEndTest, AFullDiskEndsTheCaptureNotTheStation) {
  std::vector<std::string> beacons;
  for (int i = 0; i < 600; ++i)
    beacons.push_back("beacon " + std::to_string(i) + " for a log too long for the disk");
  std::string script = kWaitForTest;
  for (const std::string& b : beacons) script += "beacon " + b + "\n";
  script += kWaitForTest + "beacon after the disk was full\n";
  bool tmpfs = CanMountTmpfs();
  std::optional<SmallDisk> disk;
  auto prepare = [&](const TempDir& dir) {
    if (!tmpfs) return;
    disk.emplace();
    ASSERT_TRUE(disk->Mount(dir, 256 * 1024));
    std::filesystem::copy_file(dir.Path("DORV6.DAT"), dir.Path("station/DORV6.DAT"));
  };
  StationRun run(QuickMailboxLines(), script, {kQuickGuard}, prepare, tmpfs ? 0 : kFileLimit,
                 tmpfs ? SmallDisk::kName : "");
  std::string where = tmpfs ? std::string(SmallDisk::kName) + "/" : "";
  ASSERT_TRUE(run.EnterTerminalMode());
  run.Type("*\r");
  ASSERT_TRUE(run.WaitText("cmd:", 20));
  run.Alt('l');
  ASSERT_TRUE(run.WaitText("Enter log File Name OR Q to return to com mode: ?"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitText("PACKETLG.100 open"));
  if (disk) disk->Fill(8192);
  LetTheScriptGoOn(run);
  ASSERT_TRUE(run.WaitText("Writing PACKETLG.100 failed: Disk full, file closed", 60));

  std::string kept = run.dir().Get(where + "PACKETLG.100");
  std::string stored = Stored(beacons);
  std::size_t first = kept.find("BEACON 0 ");
  ASSERT_NE(first, std::string::npos) << "the log holds no beacon";
  std::string logged = WithoutEmptyLines(kept.substr(first));
  EXPECT_GE(kept.size(), 2048u);
  EXPECT_LT(logged.size(), stored.size());
  EXPECT_EQ(logged, stored.substr(0, logged.size())) << "what was written before the disk was full";
  EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n") << "the last whole line, and no part of the next";
  ASSERT_TRUE(run.WaitText("beacon 599 ", 60)) << "what came after is shown";

  if (disk) disk->Empty();
  run.Alt('l');
  ASSERT_TRUE(run.WaitText("Enter log File Name OR Q to return to com mode: ?"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitText("PACKETLG.101 open")) << "a new log can be opened";
  LetTheScriptGoOn(run);
  ASSERT_TRUE(run.WaitText("after the disk was full", 60));
  run.Alt('k');
  ASSERT_TRUE(run.WaitText("PACKETLG.101 closed"));
  EXPECT_NE(run.dir().Get(where + "PACKETLG.101").find("AFTER THE DISK WAS FULL\r\n"), std::string::npos);
  EXPECT_EQ(run.dir().Get(where + "PACKETLG.100"), kept) << "the failed log is left alone";
  run.LeaveLoopAndExit();
  if (!tmpfs)
    GTEST_SKIP() << "no tmpfs could be mounted here (not root?): the full disk came from a file-size limit";
}

// Waits until the TNC has sent the station `text`.
bool TncSent(const StationRun& run, const std::string& text, double seconds) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (pk232sim::TncBytes(run.Transcript()).find(text) != std::string::npos) return true;
  return false;
}

TEST(FaultsEndToEndTest, ASignalMidMailKeepsTheFileAndGivesTheTerminalBack) {
  struct Case {
    int sig;
    bool portGone;  // the signal comes while the station waits for its port
  };
  for (Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(std::string(c.sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
                 (c.portGone ? ", the port gone" : ""));
    // A caller who stays for a minute; half a line waits for its end.
    StationRun run(QuickMailboxLines(2400), kAfterInit + Caller("N0CALL", kLines, false) +
                                                "send-raw half a li\n" +
                                                (c.portGone ? "pause 0.5\nhangup\n" : ""));
    ASSERT_TRUE(StartWaitingForMail(run));
    ASSERT_TRUE(WaitFileSize(run, "N0CALL.100", Stored(kLines).size(), 30));
    ASSERT_TRUE(TncSent(run, "half a li", 10));
    if (c.portGone) {
      ASSERT_TRUE(run.WaitScreen(PortMessage("Device I/O error"), 30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(run.pid(), c.sig);
    EXPECT_EQ(run.WaitExit(10), 128 + c.sig);
    EXPECT_EQ(run.dir().Get("N0CALL.100"), Stored(kLines) + "HALF A LI") << "every line, the half one too";
    ExpectTerminalRestored(run);
  }
}

// Tells whether the terminal shows the notice of a 40x10 terminal and
// nothing else.
bool ShowsTheSmallNotice(const ScreenDump& d) {
  if (d.rows.size() != 10) return false;
  std::string text = d.rows[0] + " " + d.rows[1] + " " + d.rows[2];
  for (std::size_t r = 3; r < d.rows.size(); ++r)
    if (!d.rows[r].empty()) return false;
  return text ==
         "dorvale needs a terminal of at least 80 columns by 25 rows; this one is 40 by 10. Please enlarge it.";
}

// Tells whether the terminal shows exactly the model.
bool Exactly(const ScreenDump& shown, const ScreenDump& model) {
  return shown.rows == model.rows && shown.reverse == model.reverse && shown.cursorRow == model.cursorRow &&
         shown.cursorColumn == model.cursorColumn;
}

TEST(FaultsEndToEndTest, ATerminalMadeSmallAndLargeAgainMidMailShowsTheNoticeThenTheExactScreen) {
  const std::vector<std::string> later = {"sent while the terminal was small", "and one more"};
  StationRun run(QuickMailboxLines(2400), kAfterInit + Caller("N0CALL", kLines, false) + "pause 2\n" +
                                              Sends(later) +
                                              "pause 2\nsend /EX\nwait-for Please disconnect 30\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(WaitFileSize(run, "N0CALL.100", Stored(kLines).size(), 30));
  ScreenDump shown;
  run.Resize(10, 40);
  EXPECT_TRUE(run.WaitShown(ShowsTheSmallNotice, 10, &shown)) << "row 1 shown: " << shown.Row(1);
  ASSERT_TRUE(WaitFileSize(run, "N0CALL.100", Stored(kLines).size() + Stored(later).size(), 30))
      << "the mail goes on behind the notice";
  EXPECT_TRUE(ShowsTheSmallNotice(run.Shown())) << "the notice stays";
  run.Resize(25, 80);
  ScreenDump model;
  EXPECT_TRUE(
      run.WaitShown([&](const ScreenDump& d) { return Exactly(d, model = run.Screen()); }, 10, &shown))
      << "row 24 shown: \"" << shown.Row(24) << "\", in the model: \"" << model.Row(24) << "\"";
  EXPECT_TRUE(shown.Has("sent while the terminal was small")) << "what came while the terminal was small";
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("N0CALL.100"), 30));
  EXPECT_EQ(run.dir().Get("N0CALL.100"), Stored(kLines) + Stored(later));
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing

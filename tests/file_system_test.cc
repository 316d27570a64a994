/*
 * Checks how DOS names become host paths, then holds a real and an in-memory file system to one
 * shared contract. The typed tests run the same body on both disks, so code tried on the in-memory
 * one can expect the same error numbers and contents from the host. Separate tests cover what only
 * one side has: devices, FIFOs, signals and size limits on the real one, injected failures and
 * creation order on the in-memory one. ErrorOf turns a thrown error into its number, with 0 for
 * success. Some real tests change process-wide state, such as an alarm or a file-size limit, and
 * must put it back before the next test.
 */
#include "console/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "platform/real_file_system.h"
#include "platform/system_clock.h"
#include "support/disk_kinds.h"
#include "support/error_of.h"
#include "support/terminating_signal.h"

namespace dorvale {
namespace {

using testing::DiskKindNames;
using testing::DiskKinds;
using testing::ErrorOf;
using testing::RealDisk;
using testing::VirtualDisk;
using testing::VirtualFileSystem;

TEST(ResolveNameTest, MapsDosNamesToHostPaths) {
  struct Case {
    const char* dos;
    const char* host;
  };
  // A path is absolute only if a slash follows the optional drive, so "C:A.TXT" becomes "A.TXT"
  // and a bare "C:" becomes ".". Letter case is kept, as host names may differ by it. In "1:X" the
  // character before the colon is no letter, so it is not a drive and the name passes unchanged.
  const Case cases[] = {
      {"C:\\LOGS\\A.TXT", "/LOGS/A.TXT"},
      {"c:/logs/a.txt", "/logs/a.txt"},
      {"C:A.TXT", "A.TXT"},
      {"c:sub\\Mail.Txt", "sub/Mail.Txt"},
      {"\\LOGS\\A.TXT", "/LOGS/A.TXT"},
      {"SUB\\A.TXT", "SUB/A.TXT"},
      {"Mixed/Case\\Name.dat", "Mixed/Case/Name.dat"},
      {"C:", "."},
      {"C:\\", "/"},
      {"1:X", "1:X"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveName(c.dos), c.host) << c.dos;
}

TEST(ResolveNameTest, RefusesOtherDrivesAndUnusableNames) {
  struct Case {
    // A std::string, unlike the table above, because one case holds a NUL that a C string would
    // end at, turning it into the valid name "A".
    std::string dos;
    int error;
  };
  const Case cases[] = {
      {"A:X", kDiskNotReady}, {"d:\\LOGS\\A.TXT", kDiskNotReady},     {"B:", kDiskNotReady},
      {"", kBadFileName},     {std::string("A\0B", 3), kBadFileName},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { ResolveName(c.dos); }), c.error) << c.dos;
}

TEST(PathTest, MakesPathsAbsoluteAndFindsParents) {
  EXPECT_EQ(AbsolutePath("A.TXT", "/home/op"), "/home/op/A.TXT");
  EXPECT_EQ(AbsolutePath("./SUB/../A.TXT", "/home/op"), "/home/op/A.TXT");
  EXPECT_EQ(AbsolutePath("/x//y/", "/home"), "/x/y");
  // Three steps up from a directory two levels deep stop at the root instead of failing.
  EXPECT_EQ(AbsolutePath("../../..", "/home/op"), "/");
  EXPECT_EQ(AbsolutePath("", "/home/op"), "/home/op");
  EXPECT_EQ(ParentDirectory("/LOGS/A.TXT"), "/LOGS");
  EXPECT_EQ(ParentDirectory("/A.TXT"), "/");
  EXPECT_EQ(ParentDirectory("A.TXT"), ".");
  // A trailing slash does not make the last part a directory of its own: the parent is still SUB.
  EXPECT_EQ(ParentDirectory("SUB/A.TXT/"), "SUB");
}

// The behaviour both file systems must share.
template <class Disk>
class FileSystemContractTest : public ::testing::Test {
 protected:
  // Opens a file through the file system under test and writes to it.
  void WriteThrough(std::string_view name, std::string_view bytes, FileMode mode) {
    // The handle is a temporary that dies at the end of this statement, so the file is closed
    // again before the caller looks at it.
    disk.fs.Open(disk.Path(name), mode)->Write(bytes);
  }
  Disk disk;
};
TYPED_TEST_SUITE(FileSystemContractTest, DiskKinds, DiskKindNames);

TYPED_TEST(FileSystemContractTest, OpenFailuresHaveTheirNumbers) {
  auto& disk = this->disk;
  disk.MakeDirectory("SUB");
  disk.Put("PLAIN", "x");
  struct Case {
    const char* name;
    FileMode mode;
    int error;
  };
  // A missing file in a directory that exists differs from a missing directory, in reading and
  // writing modes alike. Binary mode does not create a missing file, whereas append does, as the
  // next test shows.
  const Case cases[] = {
      {"MISSING.TXT", FileMode::kInput, kFileNotFound},  {"MISSING.TXT", FileMode::kBinary, kFileNotFound},
      {"NODIR/A.TXT", FileMode::kInput, kPathNotFound},  {"NODIR/A.TXT", FileMode::kOutput, kPathNotFound},
      {"NODIR/A.TXT", FileMode::kAppend, kPathNotFound}, {"SUB", FileMode::kInput, kPathFileAccessError},
      {"SUB", FileMode::kOutput, kPathFileAccessError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { disk.fs.Open(disk.Path(c.name), c.mode); }), c.error) << c.name;
}

TYPED_TEST(FileSystemContractTest, OutputEmptiesAppendKeepsAndInputReadsToTheEnd) {
  auto& disk = this->disk;
  disk.Put("A.TXT", "old contents");
  this->WriteThrough("A.TXT", "new", FileMode::kOutput);
  EXPECT_EQ(disk.Get("A.TXT"), "new");
  this->WriteThrough("A.TXT", "+more", FileMode::kAppend);
  this->WriteThrough("B.TXT", "fresh", FileMode::kAppend);
  EXPECT_EQ(disk.Get("A.TXT"), "new+more");
  EXPECT_EQ(disk.Get("B.TXT"), "fresh");

  auto in = disk.fs.Open(disk.Path("A.TXT"), FileMode::kInput);
  EXPECT_EQ(in->Size(), 8);
  EXPECT_EQ(in->Read(3), "new");
  // Only 5 of the 8 bytes are left, so a larger request returns what there is, and the next
  // returns an empty string. At this level the end of a file is no error; the channels raise error
  // 62 themselves.
  EXPECT_EQ(in->Read(100), "+more");
  EXPECT_EQ(in->Read(100), "");
}

TYPED_TEST(FileSystemContractTest, WritesAreThereBeforeTheFileIsClosed) {
  auto& disk = this->disk;
  auto out = disk.fs.Open(disk.Path("LOG.TXT"), FileMode::kOutput);
  out->Write("first\r\n");
  EXPECT_EQ(disk.Get("LOG.TXT"), "first\r\n");
  out->Write("second");
  EXPECT_EQ(disk.Get("LOG.TXT"), "first\r\nsecond");
  // 7 bytes and then 6: the size follows writes made through a handle that is still open.
  EXPECT_EQ(out->Size(), 13);
}

TYPED_TEST(FileSystemContractTest, RenameNeverReplacesATarget) {
  auto& disk = this->disk;
  disk.Put("A.TXT", "a");
  disk.Put("B.TXT", "b");
  disk.MakeDirectory("SUB");
  auto rename = [&](const char* from, const char* to) {
    return ErrorOf([&] { disk.fs.Rename(disk.Path(from), disk.Path(to)); });
  };
  // The host's plain rename would silently replace B.TXT, so the refusal has to come from the file
  // system class. A directory as target is refused too, and the file is not moved into it.
  EXPECT_EQ(rename("A.TXT", "B.TXT"), kFileAlreadyExists);
  EXPECT_EQ(rename("A.TXT", "A.TXT"), kFileAlreadyExists);
  EXPECT_EQ(rename("A.TXT", "SUB"), kFileAlreadyExists);
  EXPECT_EQ(rename("NONE.TXT", "C.TXT"), kFileNotFound);
  EXPECT_EQ(rename("NODIR/A.TXT", "C.TXT"), kPathNotFound);
  EXPECT_EQ(rename("A.TXT", "NODIR/C.TXT"), kPathNotFound);
  EXPECT_EQ(disk.Get("A.TXT"), "a");
  EXPECT_EQ(disk.Get("B.TXT"), "b");

  // This succeeds only if the refused renames above left A.TXT in place.
  EXPECT_EQ(rename("A.TXT", "SUB/C.TXT"), 0);
  EXPECT_EQ(disk.Get("SUB/C.TXT"), "a");
  EXPECT_FALSE(disk.fs.Exists(disk.Path("A.TXT")));
}

TYPED_TEST(FileSystemContractTest, ListsEntriesWithTheirKind) {
  auto& disk = this->disk;
  disk.Put("A.TXT", "");
  disk.MakeDirectory("LOGS");
  disk.Put(".hidden", "");
  disk.Put("LOGS/INNER.TXT", "");
  std::vector<DirEntry> entries = disk.fs.List(disk.Path(""));
  std::vector<std::pair<std::string, bool>> seen;
  for (const DirEntry& e : entries) seen.emplace_back(e.name, e.isDirectory);
  // A real directory has no promised listing order, so both sides are compared sorted. Names
  // starting with a dot are listed, "." and ".." are not, and INNER.TXT is absent because a
  // listing goes one level deep.
  std::sort(seen.begin(), seen.end());
  std::vector<std::pair<std::string, bool>> want = {{".hidden", false}, {"A.TXT", false}, {"LOGS", true}};
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(disk.fs.IsDirectory(disk.Path("LOGS")));
  EXPECT_FALSE(disk.fs.IsDirectory(disk.Path("A.TXT")));
  EXPECT_TRUE(disk.fs.Exists(disk.Path("LOGS/INNER.TXT")));
  EXPECT_EQ(ErrorOf([&] { disk.fs.List(disk.Path("NODIR")); }), kPathNotFound);
}

TEST(RealFileSystemTest, AFileInThePathIsAMissingDirectory) {
  RealDisk disk;
  disk.Put("PLAIN", "x");
  // The host tells a file used as a directory (ENOTDIR) apart from a missing one (ENOENT); both
  // must come out as kPathNotFound.
  EXPECT_EQ(ErrorOf([&] { disk.fs.Open(disk.Path("PLAIN/A.TXT"), FileMode::kInput); }), kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { disk.fs.Open(disk.Path("PLAIN/A.TXT"), FileMode::kOutput); }), kPathNotFound);
}

TEST(RealFileSystemTest, OpensOnlyTheKindsOfFileItCanUseAndNeverBlocks) {
  RealDisk disk;
  ASSERT_EQ(mkfifo(disk.Path("FIFO").c_str(), 0644), 0);
  // The link's target decides: the refusal must name the character device, not the link.
  ASSERT_EQ(symlink("/dev/zero", disk.Path("ZERO").c_str()), 0);
  disk.MakeDirectory("SUB");
  struct Case {
    const char* name;
    FileMode mode;
    const char* kind;  // what the refusal names; null when the file opens
  };
  // Character devices are refused for reading, where /dev/zero would never end, but accepted for
  // writing, as /dev/null shows. FIFOs are refused in every mode.
  const Case cases[] = {
      {"FIFO", FileMode::kInput, "a FIFO"},
      {"FIFO", FileMode::kBinary, "a FIFO"},
      {"FIFO", FileMode::kOutput, "a FIFO"},
      {"FIFO", FileMode::kAppend, "a FIFO"},
      {"ZERO", FileMode::kInput, "a character device"},
      {"ZERO", FileMode::kBinary, "a character device"},
      {"SUB", FileMode::kBinary, "a directory"},
      {"/dev/null", FileMode::kOutput, nullptr},
      {"/dev/null", FileMode::kAppend, nullptr},
  };
  // Opening a FIFO that nobody writes would block for ever: end the test instead.
  alarm(60);
  for (const Case& c : cases) {
    std::string path = c.name[0] == '/' ? c.name : disk.Path(c.name);
    std::string detail;
    int error = 0;
    try {
      disk.fs.Open(path, c.mode);
    } catch (const BasicError& e) {
      error = e.number();
      detail = e.detail();
    }
    EXPECT_EQ(error, c.kind ? kPathFileAccessError : 0) << c.name << " " << static_cast<int>(c.mode);
    if (c.kind) {
      // The number is the same for each refused kind, so only the detail text shows that the right
      // reason was found.
      EXPECT_NE(detail.find(c.kind), std::string::npos) << detail;
    }
  }
  // A writer is refused even while someone reads the FIFO.
  int reader = open(disk.Path("FIFO").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // With a reader present, even a non-blocking open for writing would succeed, so the refusal must
  // rest on the kind of file and not on a failed open.
  EXPECT_EQ(ErrorOf([&] { disk.fs.Open(disk.Path("FIFO"), FileMode::kAppend); }), kPathFileAccessError);
  close(reader);
  // Cancels the pending alarm, which would otherwise kill the process during some later test.
  alarm(0);
}

TEST(RealFileSystemTest, AWriteToADeviceThatHasNothingToSyncWorks) {
  RealFileSystem fs;
  for (FileMode mode : {FileMode::kOutput, FileMode::kAppend}) {
    std::unique_ptr<FileHandle> device = fs.Open("/dev/null", mode);
    // Syncing /dev/null fails with EINVAL on the host. That must not count as a failed write.
    EXPECT_EQ(ErrorOf([&] { device->Write("a line\r\n"); }), 0) << static_cast<int>(mode);
  }
}

// A pseudo-terminal whose far side nobody reads: its slave is a device
// that soon takes nothing more.
struct StalledDevice {
  // The path stays empty if any step fails, and the tests assert on that before using it. O_NOCTTY
  // keeps the terminal from becoming the process's controlling one. ptsname returns a shared
  // buffer, so the name is copied at once.
  StalledDevice() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master && ::grantpt(master.Get()) == 0 && ::unlockpt(master.Get()) == 0)
      path = ::ptsname(master.Get());
  }
  // Writes blocks to `file` until a write fails; returns its error.
  int FillThrough(FileHandle& file) {
    std::string block(4096, 'x');
    // The bound is 4096 blocks of 4096 bytes, 16 MiB, so a device that keeps accepting data ends
    // in a failed expectation instead of an endless loop.
    for (int n = 0; n < 4096; ++n)
      if (int error = ErrorOf([&] { file.Write(block); })) return error;
    return 0;
  }
  // Has to stay open for the whole test: once the master is closed, writes to the slave fail at
  // once instead of stalling.
  UniqueFd master;
  std::string path;
};

TEST(RealFileSystemTest, AWriteToADeviceThatTakesNothingIsADeviceTimeout) {
  StalledDevice device;
  ASSERT_FALSE(device.path.empty());
  // The second argument is how long a write may stall; 200 ms keeps the test short. There is no
  // clock here, so the wait has to end by this limit alone.
  RealFileSystem fs(nullptr, std::chrono::milliseconds(200));
  std::unique_ptr<FileHandle> file = fs.Open(device.path, FileMode::kAppend);
  EXPECT_EQ(device.FillThrough(*file), kDeviceTimeout);
}

TEST(RealFileSystemTest, ASignalEndsTheWaitForAStalledDevice) {
  StalledDevice device;
  ASSERT_FALSE(device.path.empty());
  SystemClock clock;
  testing::TerminatingSignal signal;
  clock.AddBackground(&signal);
  // Declared after the clock and the signal, so it runs before either is destroyed, also when an
  // assertion leaves the test early.
  ScopeGuard remove([&] { clock.RemoveBackground(&signal); });
  RealFileSystem fs(&clock);
  std::unique_ptr<FileHandle> file = fs.Open(device.path, FileMode::kAppend);
  signal.Raise();
  auto start = std::chrono::steady_clock::now();
  // ProgramExit passes through the ErrorOf inside FillThrough, so it leaves the loop as an
  // exception and not as a returned number.
  EXPECT_THROW(device.FillThrough(*file), ProgramExit) << "the wait goes through the clock";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not after the stall limit";
}

TEST(RealFileSystemTest, AnOverlongNameIsABadFileName) {
  RealDisk disk;
  // Common host file systems allow 255 bytes in one name, so 300 makes the open fail with
  // ENAMETOOLONG.
  std::string name(300, 'N');
  EXPECT_EQ(ErrorOf([&] { disk.fs.Open(disk.Path(name), FileMode::kOutput); }), kBadFileName);
}

TEST(RealFileSystemTest, AFullDiskIsError61) {
  // Each write to this device fails with ENOSPC, which gives a full disk without filling one. Not
  // every host has it.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  RealFileSystem fs;
  auto out = fs.Open("/dev/full", FileMode::kOutput);
  EXPECT_EQ(ErrorOf([&] { out->Write("message"); }), kDiskFull);
}

// Lowers this process's file-size limit for a scope, so that a write past
// it fails as one on a full disk does (EFBIG, error 61), having written what
// fitted below it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered. Lowering the hard one could not be undone without
    // privileges, and the destructor would then fail to restore it.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default SIGXFSZ kills the process on a write past the limit; when it is ignored, the
    // write returns EFBIG instead.
    oldXfsz_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldXfsz_);
  }

 private:
  rlimit old_{};
  sighandler_t oldXfsz_{};
};

TEST(RealFileSystemTest, AWriteThatFailsPartWayIsTakenBackWhole) {
  for (FileMode mode : {FileMode::kOutput, FileMode::kAppend}) {
    SCOPED_TRACE(mode == FileMode::kOutput ? "output" : "append");
    RealDisk disk;
    auto out = disk.fs.Open(disk.Path("A.TXT"), mode);
    out->Write("12345");
    {
      // The file holds 5 bytes and the limit is 8, so the host takes 3 of the next 5 and refuses
      // the rest. Those 3 must be cut off again, back to 5 bytes.
      FileSizeLimit limit(8);  // "678" would fit, "90" not
      EXPECT_EQ(ErrorOf([&] { out->Write("67890"); }), kDiskFull);
      EXPECT_EQ(disk.Get("A.TXT"), "12345") << "the last whole write, and nothing of the failed one";
    }
    // The limit has ended with its block. The write position must have gone back to 5 as well:
    // left at 8, it would put three zero bytes before "abc".
    out->Write("abc");
    EXPECT_EQ(disk.Get("A.TXT"), "12345abc") << "the next write follows on, with no hole";
  }
}

TEST(RealFileSystemTest, ReportsTheHostsDirectoryAndFreeSpace) {
  RealDisk disk;
  EXPECT_EQ(disk.fs.CurrentDirectory(), std::filesystem::current_path().string());
  struct statvfs vfs;
  ASSERT_EQ(statvfs(disk.dir.path().c_str(), &vfs), 0);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
  std::uint64_t expected = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  std::uint64_t reported = disk.fs.FreeBytes(disk.dir.path());
  // Other processes write meanwhile; the figure must be the user's share, not
  // the blocks count or the root-reserved total.
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(expected), 64.0 * 1024 * 1024);
  // The tolerance of 64 MiB would let a reported zero pass on a nearly full disk, so zero is ruled
  // out separately.
  EXPECT_GT(reported, 0u);
}

TEST(VirtualFileSystemTest, ListsInTheOrderFilesWereMade) {
  VirtualFileSystem fs("/station");
  fs.SetFile("ZED.TXT", "");
  fs.AddDirectory("/station/LOGS");
  fs.SetFile("/station/ALPHA.TXT", "");
  fs.SetFile("LOGS/IN.TXT", "");
  // The returned handle is dropped at once; opening for output is enough to create the entry.
  // Relative and absolute names land in the same directory, and LOGS keeps the place it got when
  // it was made.
  fs.Open("MIDDLE.TXT", FileMode::kOutput);
  std::vector<std::string> names;
  for (const DirEntry& e : fs.List("/station")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ZED.TXT", "LOGS", "ALPHA.TXT", "MIDDLE.TXT"}));
}

TEST(VirtualFileSystemTest, InjectedFailuresHitTheirPaths) {
  VirtualFileSystem fs("/station");
  fs.SetFile("A.TXT", "a");
  fs.FailCreateWith(kPermissionDenied, "B.TXT");
  EXPECT_EQ(ErrorOf([&] { fs.Open("B.TXT", FileMode::kOutput); }), kPermissionDenied);
  // The injected path is compared in absolute form, so both spellings of B.TXT fail while C.TXT
  // opens normally.
  EXPECT_EQ(ErrorOf([&] { fs.Open("/station/B.TXT", FileMode::kAppend); }), kPermissionDenied);
  EXPECT_EQ(ErrorOf([&] { fs.Open("C.TXT", FileMode::kOutput); }), 0);
  EXPECT_EQ(ErrorOf([&] { fs.Open("A.TXT", FileMode::kInput); }), 0);
  // This failure takes no path, so it also hits A.TXT, which opened a moment ago.
  fs.FailOpenWith(kDeviceIoError);
  EXPECT_EQ(ErrorOf([&] { fs.Open("A.TXT", FileMode::kInput); }), kDeviceIoError);
  fs.FailRenameWith(kPermissionDenied);
  EXPECT_EQ(ErrorOf([&] { fs.Rename("A.TXT", "D.TXT"); }), kPermissionDenied);
  fs.ClearFailures();
  EXPECT_EQ(ErrorOf([&] { fs.Open("B.TXT", FileMode::kOutput); }), 0);
  // Works only because the refused rename left A.TXT where it was.
  EXPECT_EQ(ErrorOf([&] { fs.Rename("A.TXT", "D.TXT"); }), 0);
}

TEST(VirtualFileSystemTest, AFullDiskKeepsWhatFitted) {
  VirtualFileSystem fs;
  auto out = fs.Open("/A.TXT", FileMode::kOutput);
  // The 8 bytes are a budget across writes: the first takes 5, the second stores "678" and fails,
  // and the third finds nothing left. Unlike the real file system, this one keeps the part that
  // fitted. Failed writes are counted too, hence 3.
  fs.DiskFullAfter(8);
  out->Write("12345");
  EXPECT_EQ(ErrorOf([&] { out->Write("67890"); }), kDiskFull);
  EXPECT_EQ(fs.Contents("/A.TXT"), "12345678");
  EXPECT_EQ(ErrorOf([&] { out->Write("x"); }), kDiskFull);
  EXPECT_EQ(fs.WriteCount(), 3);
}

TEST(VirtualFileSystemTest, RenamingADirectoryMovesItsFilesAndOpenHandlesFollow) {
  VirtualFileSystem fs("/station");
  // Setting the file also brings the directory OLD into being, which the rename below needs.
  fs.SetFile("OLD/A.TXT", "a");
  auto out = fs.Open("OLD/A.TXT", FileMode::kAppend);
  EXPECT_EQ(fs.OpenHandles(), 1);
  fs.Rename("OLD", "NEW");
  out->Write("+b");
  EXPECT_EQ(fs.Contents("NEW/A.TXT"), "a+b");
  EXPECT_FALSE(fs.Exists("OLD/A.TXT"));
  EXPECT_THROW(fs.Contents("OLD/A.TXT"), std::out_of_range);
  // Releasing the handle is what lowers the count; the rename neither closed nor duplicated it.
  out.reset();
  EXPECT_EQ(fs.OpenHandles(), 0);
}

}  // namespace
}  // namespace dorvale

// The two file systems the file services run on, for typed tests of the
// contract they share: the real disk in a fresh temporary directory, and
// the in-memory one. Each offers the same small set of helpers, which make
// and read files without going through the code under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/real_file_system.h"
#include "support/temp_dir.h"
#include "support/virtual_file_system.h"

namespace dorvale::testing {

struct RealDisk {
  TempDir dir;
  RealFileSystem fs;

  std::string Path(std::string_view name) const { return dir.Path(name); }
  void Put(std::string_view name, std::string_view bytes) { dir.Put(name, bytes); }
  std::string Get(std::string_view name) const { return dir.Get(name); }
  void MakeDirectory(std::string_view name) { dir.MakeDirectory(name); }
};

struct VirtualDisk {
  VirtualFileSystem fs{"/station"};

  std::string Path(std::string_view name) const { return "/station/" + std::string(name); }
  void Put(std::string_view name, std::string_view bytes) { fs.SetFile(Path(name), std::string(bytes)); }
  std::string Get(std::string_view name) const {
    return fs.HasFile(Path(name)) ? fs.Contents(Path(name)) : "<missing>";
  }
  void MakeDirectory(std::string_view name) { fs.AddDirectory(Path(name)); }
};

// Returns the DOS name ("C:\...") of a file on a disk.
template <class Disk>
std::string DosName(const Disk& disk, std::string_view name) {
  std::string dos = "C:" + disk.Path(name);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

using DiskKinds = ::testing::Types<RealDisk, VirtualDisk>;

// Names the typed-test instances "RealDisk" and "VirtualDisk".
struct DiskKindNames {
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, RealDisk> ? "RealDisk" : "VirtualDisk";
  }
};

}  // namespace dorvale::testing

// A fresh directory for a test that needs the real disk.
//
// Made with mkdtemp under $TMPDIR (or /tmp), so tests running at the same
// time never share one, and removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace dorvale::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Returns the host path of `name` inside the directory.
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes a file with exactly `bytes`, bypassing the program's code.
  void Put(std::string_view name, std::string_view bytes) const;
  // Returns a file's bytes, or "<missing>" when it cannot be read.
  std::string Get(std::string_view name) const;
  void MakeDirectory(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace dorvale::testing

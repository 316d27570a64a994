// In-memory host file system: one list of nodes in creation order.
#include "support/virtual_file_system.h"

#include <algorithm>
#include <stdexcept>

#include "base/errors.h"

namespace dorvale::testing {

// An open file: shared bytes, a read position and a direction.
class VirtualFileSystem::Handle : public FileHandle {
 public:
  Handle(VirtualFileSystem& fs, std::shared_ptr<std::string> data, bool writable)
      : fs_(fs), data_(std::move(data)), writable_(writable) {
    ++fs_.openHandles_;
  }
  ~Handle() override { --fs_.openHandles_; }

  // Reads from the position on, up to `n` bytes.
  std::string Read(std::size_t n) override {
    if (writable_) throw BasicError(kBadFileMode);
    std::string bytes = data_->substr(std::min(position_, data_->size()), n);
    position_ += bytes.size();
    return bytes;
  }

  // Appends what the write budget allows; error 61 when not all of it fits.
  void Write(std::string_view bytes) override {
    if (!writable_) throw BasicError(kBadFileMode);
    ++fs_.writes_;
    std::size_t allowed = fs_.Spend(bytes.size());
    data_->append(bytes.substr(0, allowed));
    if (allowed < bytes.size()) throw BasicError(kDiskFull);
  }

  std::int64_t Size() override { return static_cast<std::int64_t>(data_->size()); }

 private:
  VirtualFileSystem& fs_;
  std::shared_ptr<std::string> data_;
  bool writable_;
  std::size_t position_ = 0;
};

VirtualFileSystem::VirtualFileSystem(const std::string& currentDirectory)
    : currentDirectory_(AbsolutePath(currentDirectory, "/")) {
  AddDirectory(currentDirectory_);
}

std::unique_ptr<FileHandle> VirtualFileSystem::Open(const std::string& path, FileMode mode) {
  std::string absolute = Absolute(path);
  bool writing = mode == FileMode::kOutput || mode == FileMode::kAppend;
  if (Hits(failOpen_, absolute)) throw BasicError(failOpen_->error, path);
  if (writing && Hits(failCreate_, absolute)) throw BasicError(failCreate_->error, path);
  if (IsDirectory(absolute)) throw BasicError(kPathFileAccessError, path);
  Node* node = Find(absolute);
  if (!node && !writing) throw BasicError(MissingError(absolute), path);
  if (!node) {
    if (!IsDirectory(ParentDirectory(absolute))) throw BasicError(kPathNotFound, path);
    nodes_.push_back(Node{absolute, false, std::make_shared<std::string>()});
    node = &nodes_.back();
  }
  if (mode == FileMode::kOutput) node->data->clear();
  return std::make_unique<Handle>(*this, node->data, writing);
}

void VirtualFileSystem::Rename(const std::string& from, const std::string& to) {
  std::string source = Absolute(from), target = Absolute(to);
  if (failRename_) throw BasicError(failRename_, from);
  if (!Find(source)) throw BasicError(MissingError(source), from);
  if (!IsDirectory(ParentDirectory(target))) throw BasicError(kPathNotFound, to);
  if (Lookup(target)) throw BasicError(kFileAlreadyExists, to);
  std::string prefix = source + "/";
  for (Node& node : nodes_) {
    if (node.path == source)
      node.path = target;
    else if (node.path.rfind(prefix, 0) == 0)
      node.path = target + node.path.substr(source.size());
  }
}

bool VirtualFileSystem::Exists(const std::string& path) { return Lookup(Absolute(path)) != nullptr; }

bool VirtualFileSystem::IsDirectory(const std::string& path) {
  const Node* node = Lookup(Absolute(path));
  return node && node->isDirectory;
}

std::vector<DirEntry> VirtualFileSystem::List(const std::string& directory) {
  std::string absolute = Absolute(directory);
  if (!IsDirectory(absolute)) throw BasicError(kPathNotFound, directory);
  std::vector<DirEntry> entries;
  for (const Node& node : nodes_) {
    if (node.path == "/" || ParentDirectory(node.path) != absolute) continue;
    entries.push_back(DirEntry{node.path.substr(node.path.rfind('/') + 1), node.isDirectory});
  }
  return entries;
}

void VirtualFileSystem::SetFile(const std::string& path, std::string bytes) {
  std::string absolute = Absolute(path);
  AddDirectory(ParentDirectory(absolute));
  Node* node = Find(absolute);
  if (node && node->isDirectory) throw std::logic_error("SetFile on a directory: " + absolute);
  if (node)
    *node->data = std::move(bytes);
  else
    nodes_.push_back(Node{absolute, false, std::make_shared<std::string>(std::move(bytes))});
}

void VirtualFileSystem::AddDirectory(const std::string& path) {
  std::string absolute = Absolute(path);
  if (absolute == "/") return;
  AddDirectory(ParentDirectory(absolute));
  const Node* node = Lookup(absolute);
  if (node && !node->isDirectory) throw std::logic_error("a file is in the way: " + absolute);
  if (!node) nodes_.push_back(Node{absolute, true, nullptr});
}

std::string VirtualFileSystem::Contents(const std::string& path) const {
  const Node* node = Lookup(Absolute(path));
  if (!node || node->isDirectory) throw std::out_of_range("no such file: " + Absolute(path));
  return *node->data;
}

bool VirtualFileSystem::HasFile(const std::string& path) const {
  const Node* node = Lookup(Absolute(path));
  return node && !node->isDirectory;
}

void VirtualFileSystem::RemoveFile(const std::string& path) {
  std::string absolute = Absolute(path);
  const Node* node = Lookup(absolute);
  if (!node) throw BasicError(MissingError(absolute), path);
  if (node->isDirectory) throw BasicError(kPathFileAccessError, path);
  std::erase_if(nodes_, [&](const Node& n) { return n.path == absolute; });
}

void VirtualFileSystem::Remove(const std::string& path) {
  std::string absolute = Absolute(path);
  std::string prefix = absolute + "/";
  std::erase_if(nodes_,
                [&](const Node& node) { return node.path == absolute || node.path.rfind(prefix, 0) == 0; });
}

std::vector<std::string> VirtualFileSystem::Paths() const {
  std::vector<std::string> paths;
  for (const Node& node : nodes_) paths.push_back(node.path);
  return paths;
}

void VirtualFileSystem::SetCurrentDirectory(const std::string& path) {
  std::string absolute = Absolute(path);
  AddDirectory(absolute);
  currentDirectory_ = absolute;
}

void VirtualFileSystem::FailOpenWith(int error, const std::string& path) {
  failOpen_ = Failure{error, path.empty() ? path : Absolute(path)};
}

void VirtualFileSystem::FailCreateWith(int error, const std::string& path) {
  failCreate_ = Failure{error, path.empty() ? path : Absolute(path)};
}

void VirtualFileSystem::ClearFailures() {
  failOpen_.reset();
  failCreate_.reset();
  failRename_ = 0;
  writeBudget_.reset();
}

// Makes a path absolute against the current directory.
std::string VirtualFileSystem::Absolute(const std::string& path) const {
  return AbsolutePath(path, currentDirectory_);
}

// Finds the node of an absolute path, "/" included.
const VirtualFileSystem::Node* VirtualFileSystem::Lookup(const std::string& absolute) const {
  static const Node root{"/", true, nullptr};
  if (absolute == "/") return &root;
  for (const Node& node : nodes_)
    if (node.path == absolute) return &node;
  return nullptr;
}

// Finds the node of an absolute path, for changing it ("/" has none).
VirtualFileSystem::Node* VirtualFileSystem::Find(const std::string& absolute) {
  for (Node& node : nodes_)
    if (node.path == absolute) return &node;
  return nullptr;
}

// Returns 53 for a missing file in an existing directory, else 76.
int VirtualFileSystem::MissingError(const std::string& absolute) const {
  const Node* parent = Lookup(ParentDirectory(absolute));
  return parent && parent->isDirectory ? kFileNotFound : kPathNotFound;
}

// Tells whether an injected failure covers an absolute path.
bool VirtualFileSystem::Hits(const std::optional<Failure>& failure, const std::string& absolute) {
  return failure && (failure->path.empty() || failure->path == absolute);
}

// Takes bytes from the write budget; returns how many may be written.
std::size_t VirtualFileSystem::Spend(std::size_t bytes) {
  if (!writeBudget_) return bytes;
  std::size_t allowed = std::min<std::uint64_t>(bytes, *writeBudget_);
  *writeBudget_ -= allowed;
  return allowed;
}

}  // namespace dorvale::testing

// A scoped temporary directory on the real file system that removes itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veskaro::testing {

class TempDir {
 public:
  TempDir();
  // Inside `base` (a directory on another file system, say).
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Path of `relative` inside the directory.
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  // Writes / reads a whole file, bytes as they are.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// A writable directory on another file system than `here`: a tmpfs
// (/dev/shm) usually is one; nullopt where it is not, and there is nothing
// to test across file systems.
std::optional<std::filesystem::path> OtherFileSystem(const std::filesystem::path& here);

// Whole file contents of an absolute path; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace veskaro::testing

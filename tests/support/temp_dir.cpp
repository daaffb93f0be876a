/*
 * Makes a uniquely named directory for one test and deletes the whole tree when the object goes
 * out of scope. Write and Read resolve their names against the path fixed at construction, and
 * reading goes through the free function ReadFileBytes. A separate lookup offers /dev/shm for
 * tests that need two file systems.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace veskaro::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "veskaro-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so path_ can only be taken from `pattern` afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into `ec` because an exception leaving a destructor would terminate the test binary.
  std::error_code ec;
  // Tests take search or write permission away; give it back so that the
  // tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode is restored before the increment, which is what opens this directory. is_directory
    // follows links, so the symlink test keeps chmod off targets outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = path_ / relative;
  // An ofstream creates no directories: "a/b.txt" needs "a" made first.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::Read(const std::string& relative) const { return ReadFileBytes(path_ / relative); }

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::filesystem::path> OtherFileSystem(const std::filesystem::path& here) {
  struct stat a {};
  struct stat b {};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0) return std::nullopt;
  // Equal device numbers mean `here` is already on the file system of /dev/shm.
  if (a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return std::filesystem::path("/dev/shm");
}

}  // namespace veskaro::testing

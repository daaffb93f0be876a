#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace veskaro::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "veskaro-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so path_ can only be taken from `pattern` afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// The mount points in this process's mount table, as mountinfo writes
// them (its fifth field, with blanks and backslashes as octal escapes).
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::istringstream table(ReadFileBytes("/proc/self/mountinfo"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    std::string point;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        point.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        point.push_back(field[i]);
      }
    }
    points.push_back(point);
  }
  return points;
}

}  // namespace

TempDir::~TempDir() {
  // A test that mounted inside the directory and did not get to unmount
  // (a failed assertion, a skip) would keep the tree: what is mounted
  // below it goes first, the latest mount first.
  const std::string inside = path_.string() + "/";
  const std::vector<std::string> points = MountPoints();
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (it->compare(0, inside.size(), inside) == 0) ::umount2(it->c_str(), MNT_DETACH);
  }
  std::error_code ec;
  // Tests take search or write permission away; give it back so that the
  // tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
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

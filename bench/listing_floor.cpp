// The listing floor: the least a case-less program must do to clean a
// directory list. Each host directory on the way of a line is listed once
// (getdents), its names kept in memory by their upper-cased key with the
// type the listing gives; every answer after that comes from memory and is
// never checked again. A line becomes its entry as veskaro makes it (a to z
// upper-cased, one final backslash), and the entries whose directory exists
// are written with CR LF.
//
//   listing_floor LIST OUT ROOT [CURRENT]
//
// ROOT is the host directory of the one drive the list is on: a line with a
// drive prefix ("D:") and a line without one both name a path on it.
// CURRENT (default: the root) is the drive's current directory, as host
// names below ROOT, for the lines that do not begin with a separator.
// Backslash and slash both separate names. Among the host names with a
// line's key, one that is the key itself is taken, else the first in byte
// order, as veskaro takes them. Nothing else of veskaro's is done: no
// screen, no probe of the current directory, no restoring, no error
// handling beyond "not there".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Dir;

struct Entry {
  std::string name;   // the host name chosen for the key
  bool directory = false;
  Dir* child = nullptr;   // listed on first use
};

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

struct Dir {
  std::string path;
  bool listed = false;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> by_key;
};

// Every directory listed, owned here; entries point at them.
std::vector<std::unique_ptr<Dir>> g_dirs;

Dir* NewDir(std::string path) {
  g_dirs.push_back(std::make_unique<Dir>());
  g_dirs.back()->path = std::move(path);
  return g_dirs.back().get();
}

void Upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

bool IsDirectoryType(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN && type != DT_LNK) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lists `dir` once. A directory that cannot be listed holds nothing.
void List(Dir& dir) {
  dir.listed = true;
  DIR* handle = opendir(dir.path.c_str());
  if (handle == nullptr) return;
  std::string key;
  while (dirent* e = readdir(handle)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    key.assign(name);
    Upper(key);
    auto [it, added] = dir.by_key.try_emplace(key);
    Entry& entry = it->second;
    // The key itself wins; else the first in byte order.
    if (!added && (entry.name == key || (name != key && name > entry.name))) continue;
    entry.name.assign(name);
    std::string full = dir.path;
    if (full.back() != '/') full += '/';
    full += name;
    entry.directory = IsDirectoryType(full, e->d_type);
    entry.child = nullptr;
  }
  closedir(handle);
}

Dir* Child(const Dir& dir, Entry& entry) {
  if (entry.child == nullptr) {
    std::string path = dir.path;
    if (path.back() != '/') path += '/';
    path += entry.name;
    entry.child = NewDir(std::move(path));
  }
  return entry.child;
}

// The directory the names of `rest` (separated by backslash or slash, in
// upper case) lead to from `start`, or null when they lead to none.
Dir* Walk(Dir* start, Dir* root, std::string_view rest) {
  Dir* dir = start;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    dir = root;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return nullptr;
  std::vector<Dir*> way;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    const std::string_view name = rest.substr(i, j - i);
    if (name.empty()) return nullptr;
    if (name == "..") {
      if (way.empty()) return nullptr;
      dir = way.back();
      way.pop_back();
    } else if (name != ".") {
      if (!dir->listed) List(*dir);
      auto it = dir->by_key.find(name);
      if (it == dir->by_key.end() || !it->second.directory) return nullptr;
      way.push_back(dir);
      dir = Child(*dir, it->second);
    }
    i = j + 1;
  }
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: listing_floor LIST OUT ROOT [CURRENT]\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("listing_floor");
    return 1;
  }
  Dir* root = NewDir(argv[3]);
  Dir* current = root;
  if (argc == 5) {
    std::string names = argv[4];
    Upper(names);
    current = names.empty() ? root : Walk(root, root, names);
    if (current == nullptr) {
      std::fprintf(stderr, "listing_floor: no directory %s under %s\n", argv[4], argv[3]);
      return 1;
    }
  }

  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  std::string entry;
  while ((length = getline(&line, &capacity, in)) >= 0) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    entry.assign(line, static_cast<std::size_t>(length));
    Upper(entry);
    if (entry.empty() || entry.back() != '\\') entry += '\\';
    std::string_view probe(entry.data(), entry.size() - 1);
    if (probe.size() >= 2 && probe[1] == ':') probe.remove_prefix(2);
    if (Walk(current, root, probe) != nullptr) {
      entry += "\r\n";
      std::fwrite(entry.data(), 1, entry.size(), out);
    }
  }
  std::free(line);
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}

/*
 * Simulates a Unix-like file system as a graph of nodes in memory. A call that takes a path sends
 * it through Resolve, checks permission bits where the host would, edits the parent's map of
 * children, moves the times and then tells the observer. A call that takes a descriptor finds a
 * shared Description, which carries the offset and the identity that locks are held under. Nodes
 * stay in nodes_ after their last name is gone, so the plain pointers between nodes and from
 * descriptions remain valid. Building calls report misuse by throwing std::logic_error, while the
 * HostFs calls return an errno value, 0 for success.
 */
#include "support/memory_host_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace veskaro {

namespace {

constexpr int kMaxSymlinkDepth = 40;
constexpr std::size_t kPathMax = 4096;   // bytes, the zero byte included
constexpr std::size_t kNameMax = 255;
constexpr std::uint32_t kUmask = 022;
constexpr std::uint32_t kOwnerRead = 0400;
constexpr std::uint32_t kOwnerWrite = 0200;
constexpr std::uint32_t kOwnerSearch = 0100;

// Empty parts are dropped, so "//a//b/" gives a and b, and "/" gives an empty list. "." and ".."
// are kept as parts; Resolve gives them their meaning.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The reverse of SplitPath for an absolute path: a and b give "/a/b". No names at all means the
// root, which needs its own case to avoid an empty string.
std::string JoinPath(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string out;
  for (const std::string& n : names) {
    out += '/';
    out += n;
  }
  return out;
}

}  // namespace

// One file, directory, link or device, whatever number of names it has. A file's link count is its
// number of names; a directory starts at 2 and gains one for each subdirectory, whose ".." refers
// to it. Code that adds or removes a directory must keep the parent's count in step.
struct MemoryHostFs::Node {
  HostFileType type = HostFileType::kRegular;
  std::uint32_t permissions = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint32_t owner = kUserId;
  std::uint32_t group = kGroupId;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  // For a data device this is the input still waiting; Read takes it from the front.
  std::string data;                          // regular file
  std::map<std::string, Node*> children;     // directory, in byte order
  Node* parent = nullptr;                    // directory
  std::string target;                        // symbolic link
  std::string written;                       // data device
  Device device = Device::kNull;             // character device
  // 0 means that nobody holds the exclusive lock.
  std::uint64_t exclusive_holder = 0;        // description id
  std::set<std::uint64_t> shared_holders;
  // Counts Descriptions, not descriptors: Duplicate leaves it as it is, and Close lowers it when
  // the last descriptor goes.
  int open_count = 0;                        // open file descriptions
  std::map<std::string, std::string> xattrs;
};

// The state of one Open. Descriptors made by Duplicate point to the same object, so a seek, a read
// or a lock through one of them shows through the others.
struct MemoryHostFs::Description {
  Node* node = nullptr;
  bool read = false;
  bool write = false;
  // May lie beyond the end of the data: Read then gets nothing, and Write fills the gap with zero
  // bytes.
  std::uint64_t offset = 0;
  std::uint64_t id = 0;
};

// When error is set the other fields are not to be used. With error 0, node may still be null: the
// last name is free, and parent and name say where a creating call can put it.
struct MemoryHostFs::Resolved {
  int error = 0;
  Node* parent = nullptr;   // the directory holding the last component
  std::string name;         // the last component
  Node* node = nullptr;     // nullptr when the last component does not exist
  std::string real;         // the path of `node` without links
};

MemoryHostFs::MemoryHostFs() {
  root_ = NewNode(HostFileType::kDirectory, 0755);
  // One link for its name and one for its own "."; the root is its own parent, so ".." there leads
  // nowhere else.
  root_->links = 2;
  root_->parent = root_;
}

MemoryHostFs::~MemoryHostFs() = default;

MemoryHostFs::Node* MemoryHostFs::NewNode(HostFileType type, std::uint32_t permissions) {
  // Held by unique_ptr so that a node keeps its address when nodes_ grows; children maps and
  // descriptions point straight at it.
  auto node = std::make_unique<Node>();
  node->type = type;
  node->permissions = permissions & 07777;
  // The root gets 1, and later nodes count up. As nodes are not taken out of nodes_, a number is
  // not used twice, which observers rely on to tell directories apart.
  node->inode = nodes_.size() + 1;
  node->mtime = node->ctime = NextTime();
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

void MemoryHostFs::Touch(Node* node) {
  // While frozen, neither time moves and the clock does not advance. Places that set ctime by
  // themselves are not held back by this.
  if (!frozen_) node->mtime = node->ctime = NextTime();
}

// Takes away one name. The bytes go when no name and no open description is left; a file removed
// while open keeps them for its readers, and Close drops them later. The node itself stays, empty,
// in nodes_.
void MemoryHostFs::Unref(Node* node) {
  if (node->links > 0) --node->links;
  node->ctime = NextTime();
  if (node->links == 0 && node->open_count == 0) {
    node->data.clear();
    node->data.shrink_to_fit();
  }
}

// Walks from the root one component at a time. A symbolic link that must be followed is replaced
// by its target in the list of parts, and the walk starts over from the root. With cwd "/w" and a
// link l to "d", the path "l/x" becomes w, l, x and then w, d, x. Permissions and types are thus
// checked again on the new route.
MemoryHostFs::Resolved MemoryHostFs::Resolve(const std::string& path, bool follow_last) const {
  Resolved r;
  if (path.empty()) {
    r.error = ENOENT;
    return r;
  }
  // The host's limits: a path of PATH_MAX bytes or more, a name of more
  // than NAME_MAX.
  if (path.size() >= kPathMax) {
    r.error = ENAMETOOLONG;
    return r;
  }
  // The length test above is on the path as given, before the working directory is put in front.
  std::string full = path[0] == '/' ? path : cwd_ + "/" + path;
  // A trailing slash asks for a directory: a link at the end is followed even with follow_last
  // false, and a regular file there is ENOTDIR. It is kept outside the loop so that it still
  // counts after a restart.
  const bool trailing_slash = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts = SplitPath(full);
  // Counted across restarts, since a loop of links shows only as endless restarting: 40 links may
  // be followed, the next is ELOOP.
  int depth = 0;
  for (;;) {
    // The directories walked and their names run in parallel, with the root as the extra first
    // entry of the stack. They must be pushed and popped together, or the real path no longer
    // matches the node.
    std::vector<Node*> stack{root_};
    std::vector<std::string> names;
    bool restarted = false;
    if (parts.empty()) {
      r.parent = root_;
      r.node = root_;
      r.real = "/";
      return r;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Node* dir = stack.back();
      const bool last = i + 1 == parts.size();
      // Children are pushed below without a look at their type, so this is where "file/x" fails
      // with ENOTDIR.
      if (dir->type != HostFileType::kDirectory) {
        r.error = ENOTDIR;
        return r;
      }
      // Needed in each directory walked through, for "." and ".." as well as for names.
      if (!Grants(dir, kOwnerSearch)) {
        r.error = EACCES;
        return r;
      }
      const std::string& comp = parts[i];
      if (comp == "." || comp == "..") {
        // At the root ".." stays at the root. Links are already expanded here, so ".." leaves the
        // directory the link led to, not the one that holds the link.
        if (comp == ".." && stack.size() > 1) {
          stack.pop_back();
          names.pop_back();
        }
        if (last) {
          r.node = stack.back();
          // The parent is one below the top of the stack; the root has no such entry and answers
          // itself.
          r.parent = stack.size() > 1 ? stack[stack.size() - 2] : root_;
          r.name = names.empty() ? "/" : names.back();
          r.real = JoinPath(names);
          return r;
        }
        continue;
      }
      if (comp.size() > kNameMax) {
        r.error = ENAMETOOLONG;
        return r;
      }
      auto it = dir->children.find(comp);
      if (it == dir->children.end()) {
        // A gap in the middle is an error, but a missing last name is a success with a null node,
        // which is what creating calls look for.
        if (!last) {
          r.error = ENOENT;
          return r;
        }
        r.parent = dir;
        r.name = comp;
        // JoinPath gives "/" for no names, so the separator is left out then: "/x" and not "//x",
        // but "/a/x" below a directory.
        r.real = JoinPath(names) + (names.empty() ? "" : "/") + comp;
        return r;
      }
      Node* child = it->second;
      // A link in the middle has to be followed in order to go on; one at the end is followed if
      // the caller asked or a slash follows it.
      if (child->type == HostFileType::kSymlink && (!last || follow_last || trailing_slash)) {
        if (++depth > kMaxSymlinkDepth) {
          r.error = ELOOP;
          return r;
        }
        // A relative target starts from the directory holding the link, whose names are already
        // free of links; an absolute one starts from nothing.
        std::vector<std::string> next =
            child->target.starts_with('/') ? std::vector<std::string>{} : names;
        for (const std::string& t : SplitPath(child->target)) next.push_back(t);
        // What came after the link still has to be walked, now below its target.
        for (std::size_t k = i + 1; k < parts.size(); ++k) next.push_back(parts[k]);
        parts = std::move(next);
        restarted = true;
        break;
      }
      if (last) {
        if (trailing_slash && child->type != HostFileType::kDirectory) {
          r.error = ENOTDIR;
          return r;
        }
        r.parent = dir;
        r.name = comp;
        r.node = child;
        names.push_back(comp);
        r.real = JoinPath(names);
        return r;
      }
      stack.push_back(child);
      names.push_back(comp);
    }
    if (!restarted) return r;
    if (parts.empty()) {
      r.parent = root_;
      r.node = root_;
      r.real = "/";
      return r;
    }
  }
}

MemoryHostFs::Node* MemoryHostFs::Parent(const std::string& path, std::string* name,
                                         int* error) const {
  Resolved r = Resolve(path, false);
  *error = r.error;
  if (r.error != 0) return nullptr;
  *name = r.name;
  return r.parent;
}

// Directories alone are reported. A change to a file's own node ends here without a notice, while
// its coming and going is told as kEntry on the directory that holds it.
void MemoryHostFs::Changed(Change::Kind kind, const Node* node, const std::string& name) {
  if (!observer_ || node->type != HostFileType::kDirectory) return;
  observer_(Change{kind, node->inode, name});
}

// Goes depth first, so a directory is told after those below it. It works on a tree already
// detached, because taking the top entry out of its parent leaves the children maps below
// untouched.
void MemoryHostFs::RemovedTree(const Node* node) {
  if (node->type != HostFileType::kDirectory) return;
  for (const auto& [name, child] : node->children) RemovedTree(child);
  Changed(Change::Kind::kSelf, node);
}

int MemoryHostFs::Look(const std::string& path, bool follow, HostStat* stat) const {
  Resolved r = Resolve(path, follow);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  StatOf(r.node, stat);
  return 0;
}

// All the bits asked for must be set: a mode of 0400 passes for reading but fails for reading and
// writing together. Callers pass owner bits, and the privileged switch passes everything.
bool MemoryHostFs::Grants(const Node* node, std::uint32_t bits) const {
  return privileged_ || (node->permissions & bits) == bits;
}

// A missing path also answers nullopt, so a test that expects no lock should know that the file
// exists. The two kinds do not occur together on one node, as Lock refuses the mix.
std::optional<HostLock> MemoryHostFs::LockOn(const std::string& path) const {
  Resolved r = Resolve(path, true);
  if (r.error != 0 || r.node == nullptr) return std::nullopt;
  if (r.node->exclusive_holder != 0) return HostLock::kExclusive;
  if (!r.node->shared_holders.empty()) return HostLock::kShared;
  return std::nullopt;
}

// Callers turn the null answer for an unknown or closed descriptor into EBADF.
MemoryHostFs::Description* MemoryHostFs::Find(int fd) {
  auto it = descriptions_.find(fd);
  return it == descriptions_.end() ? nullptr : it->second.get();
}

// A link's size is the length of its target, a directory's is a fixed 4096 whatever it holds, and
// a device's is 0 even with input waiting.
void MemoryHostFs::StatOf(const Node* node, HostStat* stat) const {
  stat->type = node->type;
  stat->permissions = node->permissions;
  stat->device = node->type == HostFileType::kCharacterDevice ? 5 : 1;
  stat->inode = node->inode;
  stat->links = node->links;
  stat->owner = node->owner;
  stat->group = node->group;
  switch (node->type) {
    case HostFileType::kRegular: stat->size = node->data.size(); break;
    case HostFileType::kDirectory: stat->size = 4096; break;
    case HostFileType::kSymlink: stat->size = node->target.size(); break;
    default: stat->size = 0; break;
  }
  stat->mtime_ns = node->mtime;
  stat->ctime_ns = node->ctime;
}

// ---- building the tree ---------------------------------------------------

void MemoryHostFs::AddDirectory(const std::string& path, std::uint32_t permissions) {
  // Makes missing directories along the way, with 0755 for those between and the permissions asked
  // for on the last. The children maps are walked directly, so a directory without search
  // permission does not stop it, except where a link has to be resolved.
  Node* dir = root_;
  std::vector<std::string> parts = SplitPath(path);
  std::string so_far;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    so_far += "/" + parts[i];
    auto it = dir->children.find(parts[i]);
    const bool last = i + 1 == parts.size();
    if (it == dir->children.end()) {
      Node* d = NewNode(HostFileType::kDirectory, last ? permissions : 0755);
      d->links = 2;
      d->parent = dir;
      dir->children[parts[i]] = d;
      // The new directory's ".." is a link to its parent.
      ++dir->links;
      Touch(dir);
      Changed(Change::Kind::kEntry, dir, parts[i]);
      dir = d;
      continue;
    }
    Node* child = it->second;
    if (child->type == HostFileType::kSymlink) {
      // so_far still contains the link's name, so resolving it from the root gives the directory
      // behind the link.
      Resolved r = Resolve(so_far, true);
      if (r.error != 0 || r.node == nullptr) throw std::logic_error("dangling link in " + path);
      child = r.node;
    }
    if (child->type != HostFileType::kDirectory) throw std::logic_error("not a directory: " + so_far);
    // A directory that exists takes the new permissions, and is told as changed only if they
    // differ.
    if (last && child->permissions != (permissions & 07777)) {
      child->permissions = permissions & 07777;
      Changed(Change::Kind::kAttributes, child);
    }
    dir = child;
  }
}

namespace {
// "/a/b" gives "/a" and "/a" gives "/"; a root slash is kept, since an empty string would not
// resolve.
std::string DirName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

void MemoryHostFs::AddFile(const std::string& path, const std::string& bytes,
                           std::uint32_t permissions) {
  std::string parent = DirName(path);
  if (!Exists(parent)) AddDirectory(parent);
  // Follows a link at the end, so the bytes land in its target. If that target is missing, parent
  // and name describe it, and the file is made there.
  Resolved r = Resolve(path, true);
  if (r.error != 0) throw std::logic_error("cannot add " + path);
  if (r.node != nullptr) {
    if (r.node->type != HostFileType::kRegular) throw std::logic_error("not a file: " + path);
    // Replacing the bytes keeps the node, with its inode and its other names. No entry changes, so
    // no directory notice is given.
    r.node->data = bytes;
    r.node->permissions = permissions;
    Touch(r.node);
    return;
  }
  Node* f = NewNode(HostFileType::kRegular, permissions);
  f->data = bytes;
  f->links = 1;
  r.parent->children[r.name] = f;
  Touch(r.parent);
  // Told last, when the map and the times are already up to date, so an observer that looks at the
  // tree sees the change done. The other calls keep this order too.
  Changed(Change::Kind::kEntry, r.parent, r.name);
}

void MemoryHostFs::AddSymlink(const std::string& path, const std::string& target) {
  std::string parent = DirName(path);
  if (!Exists(parent)) AddDirectory(parent);
  // The last part is not followed, so an existing link is in the way like any other entry. The
  // target is stored without a look, which allows dangling links.
  Resolved r = Resolve(path, false);
  if (r.error != 0 || r.node != nullptr) throw std::logic_error("cannot add link " + path);
  Node* l = NewNode(HostFileType::kSymlink, 0777);
  l->target = target;
  l->links = 1;
  r.parent->children[r.name] = l;
  Touch(r.parent);
  Changed(Change::Kind::kEntry, r.parent, r.name);
}

// Both names lead to one node, so bytes, permissions and inode are shared. Directories are
// refused, as a second name could put a directory inside itself.
void MemoryHostFs::AddHardLink(const std::string& existing, const std::string& path) {
  Resolved from = Resolve(existing, false);
  if (from.error != 0 || from.node == nullptr || from.node->type == HostFileType::kDirectory) {
    throw std::logic_error("cannot link " + existing);
  }
  std::string parent = DirName(path);
  if (!Exists(parent)) AddDirectory(parent);
  Resolved to = Resolve(path, false);
  if (to.error != 0 || to.node != nullptr) throw std::logic_error("cannot add link " + path);
  ++from.node->links;
  // A new name changes the node's ctime but not its mtime, since the bytes stay the same.
  from.node->ctime = NextTime();
  to.parent->children[to.name] = from.node;
  Touch(to.parent);
  Changed(Change::Kind::kEntry, to.parent, to.name);
}

void MemoryHostFs::AddDevice(const std::string& path, Device device, const std::string& input) {
  std::string parent = DirName(path);
  if (!Exists(parent)) AddDirectory(parent);
  Resolved r = Resolve(path, false);
  if (r.error != 0 || r.node != nullptr) throw std::logic_error("cannot add device " + path);
  Node* d = NewNode(HostFileType::kCharacterDevice, 0666);
  d->device = device;
  // Kept where a file has its bytes; Read hands it out for a kData device.
  d->data = input;
  d->links = 1;
  r.parent->children[r.name] = d;
  Touch(r.parent);
  Changed(Change::Kind::kEntry, r.parent, r.name);
}

void MemoryHostFs::SetPermissions(const std::string& path, std::uint32_t permissions) {
  // Walk without permission checks: the point may be to lock a tree away.
  Node* node = root_;
  // Links are not followed: one in the middle has no children and so throws, one at the end gets
  // the permissions itself. The path "/" has no parts and changes the root.
  for (const std::string& part : SplitPath(path)) {
    auto it = node->children.find(part);
    if (it == node->children.end()) throw std::logic_error("no such entry: " + path);
    node = it->second;
  }
  node->permissions = permissions & 07777;
  node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, node);
}

void MemoryHostFs::SetOwner(const std::string& path, std::uint32_t owner,
                            std::uint32_t group) {
  Resolved r = Resolve(path, false);
  if (r.error != 0 || r.node == nullptr) throw std::logic_error("no such entry: " + path);
  r.node->owner = owner;
  r.node->group = group;
  r.node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, r.node);
}

// Takes out an entry with no permission test, even a directory that is not empty; its contents go
// with it because nothing reaches them from the root any more.
void MemoryHostFs::Remove(const std::string& path) {
  Node* dir = root_;
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty()) throw std::logic_error("cannot remove the root");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = dir->children.find(parts[i]);
    if (it == dir->children.end()) throw std::logic_error("no such entry: " + path);
    dir = it->second;
  }
  auto it = dir->children.find(parts.back());
  if (it == dir->children.end()) throw std::logic_error("no such entry: " + path);
  Node* node = it->second;
  // Copied before the erase, which destroys the key it comes from.
  const std::string name = it->first;
  dir->children.erase(it);
  if (node->type == HostFileType::kDirectory) --dir->links;
  Unref(node);
  Touch(dir);
  Changed(Change::Kind::kEntry, dir, name);
  // The entry is told first, then the directories that went with it, from the deepest up.
  RemovedTree(node);
}

// Goes past MayChangeAttribute, so a test can plant names such as trusted.* that an unprivileged
// SetAttribute would refuse.
void MemoryHostFs::AddAttribute(const std::string& path, const std::string& name,
                                const std::string& value) {
  Resolved r = Resolve(path, false);
  if (r.error != 0 || r.node == nullptr) throw std::logic_error("no such entry: " + path);
  r.node->xattrs[name] = value;
  r.node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, r.node);
}

std::map<std::string, std::string> MemoryHostFs::Attributes(const std::string& path) const {
  Resolved r = Resolve(path, true);
  if (r.error != 0 || r.node == nullptr) return {};
  return r.node->xattrs;
}

// Stored as given. Relative paths are joined to it when they are resolved, so a directory that
// does not exist shows then, as ENOENT.
void MemoryHostFs::SetWorkingDirectory(const std::string& path) { cwd_ = path; }

std::optional<std::string> MemoryHostFs::Contents(const std::string& path) const {
  Resolved r = Resolve(path, true);
  if (r.error != 0 || r.node == nullptr || r.node->type != HostFileType::kRegular) {
    return std::nullopt;
  }
  return r.node->data;
}

std::optional<std::string> MemoryHostFs::DeviceOutput(const std::string& path) const {
  Resolved r = Resolve(path, true);
  if (r.error != 0 || r.node == nullptr || r.node->type != HostFileType::kCharacterDevice) {
    return std::nullopt;
  }
  return r.node->written;
}

// A dangling link exists, as its last part is not followed.
bool MemoryHostFs::Exists(const std::string& path) const {
  Resolved r = Resolve(path, false);
  return r.error == 0 && r.node != nullptr;
}

// From now on a Write that does not fit answers the error; bytes already stored beyond the limit
// stay.
void MemoryHostFs::SetCapacity(std::size_t bytes, int error) {
  capacity_ = bytes;
  capacity_error_ = error;
}

// An unlinked file still held open counts until it is closed, as on a real disk; input waiting in
// devices does not.
std::size_t MemoryHostFs::BytesStored() const {
  std::size_t total = 0;
  for (const auto& n : nodes_) {
    if (n->type == HostFileType::kRegular) total += n->data.size();
  }
  return total;
}

std::size_t MemoryHostFs::OpenDescriptors() const { return descriptions_.size(); }

// ---- the HostFs calls ------------------------------------------------------

int MemoryHostFs::GetWorkingDirectory(std::string* path) {
  *path = cwd_;
  return 0;
}

int MemoryHostFs::RealPath(const std::string& path, std::string* resolved) {
  Resolved r = Resolve(path, true);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  *resolved = r.real;
  return 0;
}

int MemoryHostFs::Stat(const std::string& path, HostStat* stat) {
  Resolved r = Resolve(path, true);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  StatOf(r.node, stat);
  return 0;
}

int MemoryHostFs::Lstat(const std::string& path, HostStat* stat) {
  Resolved r = Resolve(path, false);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  StatOf(r.node, stat);
  return 0;
}

// The names are cleared even when the listing fails, so the caller does not see those of an
// earlier call.
int MemoryHostFs::ListNames(const std::string& path, std::vector<std::string>* names) {
  std::vector<HostDirEntry> entries;
  HostStat stamp;
  bool searchable = false;
  const int err = ListDirectory(path, &entries, &stamp, &searchable);
  names->clear();
  for (HostDirEntry& e : entries) names->push_back(std::move(e.name));
  return err;
}

// Names come in byte order, from the map, without "." and "..". On an error the entries are left
// as they were.
int MemoryHostFs::ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                                bool* searchable) {
  *searchable = false;
  Resolved r = Resolve(path, true);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  if (r.node->type != HostFileType::kDirectory) return ENOTDIR;
  // Reading the names needs the read bit alone; whether they can also be looked up is told apart,
  // through searchable.
  if (!Grants(r.node, kOwnerRead)) return EACCES;
  if (stamp != nullptr) StatOf(r.node, stamp);
  // As the host's read through the directory itself tells it.
  *searchable = Grants(r.node, kOwnerSearch);
  entries->clear();
  for (const auto& [name, node] : r.node->children) {
    // A device other than a character device, a FIFO or a socket is not
    // made here: every type a node has is one the host's directory tells.
    entries->push_back(HostDirEntry{name, node->type});
  }
  return 0;
}

// The clock moves by one at each call, so with a tick of 1 two changes do not share a time unless
// the shift is altered. A larger tick makes changes close together look simultaneous, as on a
// coarse file system.
std::int64_t MemoryHostFs::NextTime() {
  ++clock_;
  const std::int64_t wall = clock_ + wall_shift_;
  // Cut down to the tick, rounding towards minus infinity.
  const std::int64_t cut = wall % tick_;
  // With a tick of 10, 27 has remainder 7 and gives 20. For -3 the remainder is -3, so the other
  // branch gives -3 + 3 - 10 = -10.
  return cut < 0 ? wall - cut - tick_ : wall - cut;
}

StampClockReading MemoryHostFs::ReadStampClock() {
  // Reading the clock takes time: a change made before it has an earlier
  // time, unless both fall in one tick.
  return StampClockReading{NextTime(), wall_shift_, wall_shift_};
}

// A step set by the test wins over one made from the tick. The result is reset first, so a failed
// call leaves a default value.
int MemoryHostFs::StampStep(const std::string& path, HostStampStep* step) {
  *step = HostStampStep{};
  Resolved r = Resolve(path, true);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  *step = step_.value_or(HostStampStep{tick_, false});
  return 0;
}

int MemoryHostFs::CanSearch(const std::string& path) {
  Resolved r = Resolve(path, true);
  int err = r.error;
  // Each test runs only while err is still 0, which keeps the later ones from using a null node.
  if (err == 0 && r.node == nullptr) err = ENOENT;
  if (err == 0 && r.node->type != HostFileType::kDirectory) err = ENOTDIR;
  if (err == 0 && !Grants(r.node, kOwnerSearch)) err = EACCES;
  return err;
}

int MemoryHostFs::Open(const std::string& path, unsigned flags, int* fd) {
  const bool read = (flags & host_open::kRead) != 0;
  const bool write = (flags & host_open::kWrite) != 0;
  const bool create = (flags & host_open::kCreateExclusive) != 0;
  const bool nofollow = (flags & host_open::kNoFollow) != 0;
  // Exclusive creation must not follow a link at the end: a link there, even a dangling one, has
  // to answer EEXIST.
  Resolved r = Resolve(path, !(create || nofollow));
  if (r.error != 0) return r.error;
  Node* node = r.node;
  if (create) {
    if (node != nullptr) return EEXIST;
    // The new entry is written into the directory, so its write bit counts; the search bit was
    // checked while resolving.
    if (!Grants(r.parent, kOwnerWrite)) return EACCES;
    // The umask turns 0666 into 0644, while an owner-only file stays 0600. The mode is not tested
    // against this open, only against later ones.
    node = NewNode(HostFileType::kRegular, ((flags & host_open::kOwnerOnly) ? 0600 : 0666) & ~kUmask);
    node->links = 1;
    // A default ACL of the directory is the new file's access ACL.
    auto inherited = r.parent->xattrs.find("system.posix_acl_default");
    if (inherited != r.parent->xattrs.end()) node->xattrs["system.posix_acl_access"] = inherited->second;
    r.parent->children[r.name] = node;
    Touch(r.parent);
    Changed(Change::Kind::kEntry, r.parent, r.name);
  } else {
    if (node == nullptr) return ENOENT;
    if (node->type == HostFileType::kSymlink) {
      if (nofollow) return ELOOP;
      Resolved t = Resolve(path, true);
      if (t.error != 0) return t.error;
      if (t.node == nullptr) return ENOENT;
      node = t.node;
    }
    if (node->type == HostFileType::kDirectory && write) return EISDIR;
    // Opening with neither flag counts as reading. Writing alone needs 0200, both need 0600.
    const std::uint32_t need = (write ? kOwnerWrite : 0) | (read || !write ? kOwnerRead : 0);
    if (node->type != HostFileType::kCharacterDevice && !Grants(node, need)) {
      return EACCES;
    }
  }
  auto d = std::make_shared<Description>();
  d->node = node;
  d->read = read || !write;
  d->write = write;
  d->id = next_description_++;
  // Raised once for the description; this is what keeps the bytes of an unlinked file alive.
  ++node->open_count;
  *fd = next_fd_++;
  // Numbers go up and are not handed out again, so using a closed descriptor gives EBADF instead
  // of reaching another file.
  descriptions_[*fd] = std::move(d);
  return 0;
}

int MemoryHostFs::Read(int fd, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  Description* d = Find(fd);
  if (d == nullptr || !d->read) return EBADF;
  Node* n = d->node;
  switch (n->type) {
    case HostFileType::kDirectory: return EISDIR;
    case HostFileType::kCharacterDevice:
      if (n->device == Device::kData) {
        // One byte for each call, whatever the size asked for, so callers have to loop. With no
        // input left the call succeeds with 0 bytes, like an end of file.
        if (!n->data.empty() && size > 0) {
          *static_cast<char*>(buffer) = n->data[0];
          n->data.erase(0, 1);
          *got = 1;
        }
      } else if (n->device != Device::kNull) {
        // The null device is excluded above and reads as empty; the remaining kinds fill the whole
        // buffer with zero bytes.
        std::memset(buffer, 0, size);
        *got = size;
      }
      return 0;
    default: break;
  }
  // At or past the end nothing is copied and the call still succeeds, with *got at 0.
  if (d->offset < n->data.size()) {
    std::size_t take = std::min<std::size_t>(size, n->data.size() - d->offset);
    std::memcpy(buffer, n->data.data() + d->offset, take);
    d->offset += take;
    *got = take;
  }
  return 0;
}

int MemoryHostFs::Write(int fd, const void* bytes, std::size_t size, std::size_t* put) {
  *put = 0;
  Description* d = Find(fd);
  if (d == nullptr || !d->write) return EBADF;
  Node* n = d->node;
  if (n->type == HostFileType::kCharacterDevice) {
    if (n->device == Device::kFull) return ENOSPC;
    if (n->device == Device::kData) n->written.append(static_cast<const char*>(bytes), size);
    *put = size;
    return 0;
  }
  std::size_t take = size;
  if (capacity_) {
    std::size_t stored = BytesStored();
    // The stored bytes can exceed a capacity set later, and the unsigned subtraction would wrap.
    std::size_t room = *capacity_ > stored ? *capacity_ - stored : 0;
    // Overwriting bytes the file already has costs no room; growth alone does. With a capacity of
    // 10, 8 bytes stored, 5 of them in this file, and 6 to write at offset 3: room is 2, the limit
    // is 7 and 4 bytes are taken.
    std::uint64_t limit_end = n->data.size() + room;
    take = d->offset >= limit_end ? 0 : std::min<std::uint64_t>(size, limit_end - d->offset);
  }
  if (take > 0) {
    // After a seek past the end, the gap reads as zero bytes.
    if (d->offset + take > n->data.size()) n->data.resize(d->offset + take, '\0');
    std::memcpy(n->data.data() + d->offset, bytes, take);
    d->offset += take;
    Touch(n);
  }
  *put = take;
  // A partial write keeps what fitted: *put tells how much, and the error is returned with it.
  return take < size ? capacity_error_ : 0;
}

int MemoryHostFs::Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  std::int64_t base = 0;
  if (from == HostSeek::kCurrent) base = static_cast<std::int64_t>(d->offset);
  if (from == HostSeek::kEnd) base = static_cast<std::int64_t>(d->node->data.size());
  std::int64_t target = base + offset;
  // Refused before the offset is stored, so a failed seek leaves the position alone. A target past
  // the end is accepted, and the file grows only when something is written there.
  if (target < 0) return EINVAL;
  d->offset = static_cast<std::uint64_t>(target);
  *position = target;
  return 0;
}

int MemoryHostFs::Truncate(int fd, std::uint64_t length) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  if (!d->write || d->node->type != HostFileType::kRegular) {
    return EINVAL;
  }
  // Works both ways: a longer length adds zero bytes. The offset does not move.
  d->node->data.resize(length, '\0');
  Touch(d->node);
  return 0;
}

int MemoryHostFs::Fstat(int fd, HostStat* stat) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  StatOf(d->node, stat);
  return 0;
}

int MemoryHostFs::Lock(int fd, HostLock kind) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  // A record lock needs the access of its kind.
  if (kind == HostLock::kShared ? !d->read : !d->write) return EBADF;
  Node* n = d->node;
  // A description does not conflict with itself, which lets it change from shared to exclusive
  // when no other one holds the file.
  const bool other_exclusive = n->exclusive_holder != 0 && n->exclusive_holder != d->id;
  bool other_shared = false;
  for (std::uint64_t id : n->shared_holders) other_shared |= id != d->id;
  if (other_exclusive || (kind == HostLock::kExclusive && other_shared)) {
    return EWOULDBLOCK;
  }
  // Its former lock is dropped only after the tests have passed, so a refused change leaves it in
  // place; then it holds one kind.
  n->shared_holders.erase(d->id);
  if (n->exclusive_holder == d->id) n->exclusive_holder = 0;
  if (kind == HostLock::kShared) {
    n->shared_holders.insert(d->id);
  } else {
    n->exclusive_holder = d->id;
  }
  return 0;
}

int MemoryHostFs::Fsync(int fd) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  const bool syncable = d->node->type == HostFileType::kRegular || d->node->type == HostFileType::kDirectory;
  // There is nothing to write out; the answer just tells the types that can be synced from those
  // that cannot.
  return syncable ? 0 : EINVAL;
}

int MemoryHostFs::Close(int fd) {
  auto it = descriptions_.find(fd);
  if (it == descriptions_.end()) return EBADF;
  // A close always releases the descriptor, even when it reports an error;
  // the description and its locks go with its last descriptor.
  if (it->second.use_count() == 1) {
    // The map's pointer is the sole owner at this point. A shared_ptr copy kept elsewhere would
    // raise the count, and the locks would not be released.
    Description* d = it->second.get();
    Node* n = d->node;
    n->shared_holders.erase(d->id);
    if (n->exclusive_holder == d->id) n->exclusive_holder = 0;
    --n->open_count;
    // The other half of Unref: the last close of a file without names frees its bytes.
    if (n->links == 0 && n->open_count == 0) n->data.clear();
  }
  descriptions_.erase(it);
  return 0;
}

int MemoryHostFs::SetFileMode(int fd, std::uint32_t permissions) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  // Ownership decides, not how the file was opened; a descriptor for reading is enough.
  if (d->node->owner != kUserId && !privileged_) return EPERM;
  d->node->permissions = permissions & 07777;
  d->node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, d->node);
  return 0;
}

int MemoryHostFs::SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  Node* n = d->node;
  // Not the superuser: the owner stays, and the group may only become one
  // the user is in.
  if (!privileged_ &&
      (n->owner != kUserId || owner != n->owner || (group != n->group && group != kGroupId))) {
    return EPERM;
  }
  n->owner = owner;
  n->group = group;
  n->ctime = NextTime();
  Changed(Change::Kind::kAttributes, n);
  return 0;
}

// Gives up the description's own lock first and then tells whether another one holds the file. A
// caller that still needs its lock must not ask through the same description.
int MemoryHostFs::TestLock(int fd) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  Node* n = d->node;
  n->shared_holders.erase(d->id);
  if (n->exclusive_holder == d->id) n->exclusive_holder = 0;
  const bool held = n->exclusive_holder != 0 || !n->shared_holders.empty();
  return held ? EWOULDBLOCK : 0;
}

int MemoryHostFs::Duplicate(int fd, int* copy) {
  auto it = descriptions_.find(fd);
  if (it == descriptions_.end()) return EBADF;
  *copy = next_fd_++;
  // Shares the description without raising open_count; offset and locks last until both
  // descriptors are closed.
  descriptions_[*copy] = it->second;
  return 0;
}

namespace {

bool InNamespace(const std::string& name, const char* space) { return name.starts_with(space); }

bool IsAclName(const std::string& name) {
  return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

}  // namespace

// Answers 0 or the error for setting or removing a name. user.* needs write permission on a file
// or directory, the two ACL names need ownership, and security.* and trusted.* need privilege.
// Names outside these are ENOTSUP.
int MemoryHostFs::MayChangeAttribute(const Node* node, const std::string& name) const {
  if (InNamespace(name, "user.")) {
    if (node->type != HostFileType::kRegular && node->type != HostFileType::kDirectory) return EPERM;
    return Grants(node, kOwnerWrite) ? 0 : EACCES;
  }
  if (IsAclName(name)) return node->owner == kUserId || privileged_ ? 0 : EPERM;
  if (InNamespace(name, "security.") || InNamespace(name, "trusted.")) return privileged_ ? 0 : EPERM;
  return ENOTSUP;
}

int MemoryHostFs::ListAttributes(int fd, std::vector<std::string>* names) {
  names->clear();
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  // An unprivileged process does not see trusted.* names.
  for (const auto& [name, value] : d->node->xattrs) {
    if (privileged_ || !InNamespace(name, "trusted.")) names->push_back(name);
  }
  return 0;
}

int MemoryHostFs::GetAttribute(int fd, const std::string& name, std::string* value) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  const Node* n = d->node;
  if (InNamespace(name, "user.") && !Grants(n, kOwnerRead)) {
    return EACCES;
  }
  auto it = n->xattrs.find(name);
  // A hidden trusted.* name answers as if it were missing, in line with ListAttributes leaving it
  // out.
  if (it == n->xattrs.end() || (InNamespace(name, "trusted.") && !privileged_)) {
    return ENODATA;
  }
  *value = it->second;
  return 0;
}

int MemoryHostFs::SetAttribute(int fd, const std::string& name, const std::string& value) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  // The node's permissions count here, not the access the descriptor was opened with.
  if (int err = MayChangeAttribute(d->node, name)) return err;
  d->node->xattrs[name] = value;
  d->node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, d->node);
  return 0;
}

int MemoryHostFs::RemoveAttribute(int fd, const std::string& name) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  // Asked before the lookup, so a caller without the right gets that error whether or not the name
  // is there.
  if (int err = MayChangeAttribute(d->node, name)) return err;
  if (d->node->xattrs.erase(name) == 0) return ENODATA;
  d->node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, d->node);
  return 0;
}

int MemoryHostFs::SyncDirectory(const std::string& path) {
  Resolved r = Resolve(path, true);
  int err = r.error;
  if (err == 0 && r.node == nullptr) err = ENOENT;
  if (err == 0 && r.node->type != HostFileType::kDirectory) err = ENOTDIR;
  return err;
}

// The tests come before the first edit, so a refused rename leaves the tree as it was. Links at
// the end of either path are moved or replaced themselves.
int MemoryHostFs::Rename(const std::string& from, const std::string& to) {
  Resolved a = Resolve(from, false);
  if (a.error != 0) return a.error;
  if (a.node == nullptr) return ENOENT;
  Resolved b = Resolve(to, false);
  if (b.error != 0) return b.error;
  if (!Grants(a.parent, kOwnerWrite) || !Grants(b.parent, kOwnerWrite)) {
    return EACCES;
  }
  // Two names of the same node: the call succeeds and both names stay.
  if (b.node == a.node) return 0;
  const bool moving_dir = a.node->type == HostFileType::kDirectory;
  Node* replaced = nullptr;
  if (b.node != nullptr) {
    const bool target_dir = b.node->type == HostFileType::kDirectory;
    if (moving_dir && !target_dir) return ENOTDIR;
    if (!moving_dir && target_dir) return EISDIR;
    // A directory may replace an empty one only, or its contents would be lost.
    if (target_dir && !b.node->children.empty()) return ENOTEMPTY;
    // A switch for hosts that refuse to replace a file somebody has open.
    if (refuse_rename_over_open_) {
      for (const auto& [fd, d] : descriptions_) {
        if (d->node == b.node) return EACCES;
      }
    }
    // The replaced directory's ".." goes away. For two siblings in a parent with 4 links this
    // gives 3, and the move below takes one and adds one, leaving 3.
    if (target_dir) --b.parent->links;
    Unref(b.node);
    replaced = b.node;
  }
  a.parent->children.erase(a.name);
  b.parent->children[b.name] = a.node;
  if (moving_dir) {
    --a.parent->links;
    ++b.parent->links;
    // The ".." of a moved directory now leads to its new parent, which is why both link counts
    // changed.
    a.node->parent = b.parent;
  }
  Touch(a.parent);
  Touch(b.parent);
  a.node->ctime = NextTime();
  // Both names are told first, then the moved node and the replaced one; Changed drops these last
  // two when they are not directories.
  Changed(Change::Kind::kEntry, a.parent, a.name);
  Changed(Change::Kind::kEntry, b.parent, b.name);
  Changed(Change::Kind::kSelf, a.node);
  if (replaced != nullptr) Changed(Change::Kind::kSelf, replaced);
  return 0;
}

int MemoryHostFs::Unlink(const std::string& path) {
  Resolved r = Resolve(path, false);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  // Directories are refused here; a link is removed itself, its target staying.
  if (r.node->type == HostFileType::kDirectory) return EISDIR;
  if (!Grants(r.parent, kOwnerWrite)) return EACCES;
  r.parent->children.erase(r.name);
  Unref(r.node);
  Touch(r.parent);
  Changed(Change::Kind::kEntry, r.parent, r.name);
  return 0;
}

std::string MemoryHostFs::UniqueSuffix() {
  // Counted, so that a run over the tree names the same files each time.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t n = ++suffixes_;
  std::string out(kUniqueSuffixLength, '0');
  // Fills in hex digits from the right and stops when the number is used up, leaving the zeros in
  // front: 26 ends in 1a.
  for (std::size_t i = kUniqueSuffixLength; i-- > 0 && n != 0; n >>= 4) out[i] = kDigits[n & 0xF];
  return out;
}

int MemoryHostFs::MakeDirectory(const std::string& path, std::uint32_t permissions) {
  Resolved r = Resolve(path, false);
  if (r.error != 0) return r.error;
  if (r.node != nullptr) return EEXIST;
  if (!Grants(r.parent, kOwnerWrite)) return EACCES;
  // The umask applies, so 0777 becomes 0755; AddDirectory takes its permissions without it.
  Node* d = NewNode(HostFileType::kDirectory, permissions & ~kUmask);
  d->links = 2;
  d->parent = r.parent;
  r.parent->children[r.name] = d;
  ++r.parent->links;
  Touch(r.parent);
  Changed(Change::Kind::kEntry, r.parent, r.name);
  return 0;
}

int MemoryHostFs::MakeSymlink(const std::string& target, const std::string& path) {
  Resolved r = Resolve(path, false);
  if (r.error != 0) return r.error;
  if (r.node != nullptr) return EEXIST;
  if (!Grants(r.parent, kOwnerWrite)) return EACCES;
  Node* l = NewNode(HostFileType::kSymlink, 0777);
  // Stored as text and not resolved, so the target may be missing or come later.
  l->target = target;
  l->links = 1;
  r.parent->children[r.name] = l;
  Touch(r.parent);
  Changed(Change::Kind::kEntry, r.parent, r.name);
  return 0;
}

int MemoryHostFs::MakeHardLink(const std::string& existing, const std::string& path) {
  // Not followed, so linking a symbolic link gives a second name to the link itself.
  Resolved a = Resolve(existing, false);
  if (a.error != 0) return a.error;
  if (a.node == nullptr) return ENOENT;
  if (a.node->type == HostFileType::kDirectory) return EPERM;
  Resolved b = Resolve(path, false);
  if (b.error != 0) return b.error;
  if (b.node != nullptr) return EEXIST;
  if (!Grants(b.parent, kOwnerWrite)) return EACCES;
  ++a.node->links;
  a.node->ctime = NextTime();
  b.parent->children[b.name] = a.node;
  Touch(b.parent);
  Changed(Change::Kind::kEntry, b.parent, b.name);
  return 0;
}

int MemoryHostFs::ChangePermissions(const std::string& path, std::uint32_t permissions) {
  // Follows a link at the end, so the target's permissions change, unlike in SetPermissions.
  Resolved r = Resolve(path, true);
  if (r.error != 0) return r.error;
  if (r.node == nullptr) return ENOENT;
  r.node->permissions = permissions & 07777;
  r.node->ctime = NextTime();
  Changed(Change::Kind::kAttributes, r.node);
  return 0;
}

}  // namespace veskaro

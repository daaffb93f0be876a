// The contract of change_notices.h, the same tests over the host's notices
// on Linux (on the real disk, in a temporary directory) and over the
// in-memory double (over a MemoryHostFs), so that the double the DOS
// view's tests run on cannot drift from what the host gives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/change_notices.h"
#include "platform/host/linux_change_notices.h"
#include "support/memory_change_notices.h"
#include "support/memory_host_fs.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using Kind = ChangeNotice::Kind;
using Lines = std::vector<std::string>;

// A tree of directories and the notices of its host; paths are relative
// to the tree's root. Each change is made as another process would make
// it.
class World {
 public:
  virtual ~World() = default;
  virtual ChangeNotices& notices() = 0;
  virtual std::string Path(const std::string& relative) const = 0;
  virtual void MakeDirectory(const std::string& relative) = 0;
  virtual void MakeFile(const std::string& relative) = 0;
  virtual void MakeSymlink(const std::string& target, const std::string& relative) = 0;
  // A file, or a directory that is empty.
  virtual void Remove(const std::string& relative) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void SetPermissions(const std::string& relative, std::uint32_t permissions) = 0;
};

class LinuxWorld final : public World {
 public:
  LinuxWorld() : notices_(LinuxChangeNotices::Open()) {}
  ChangeNotices& notices() override { return *notices_; }
  std::string Path(const std::string& relative) const override {
    return relative.empty() ? dir_.path().string() : (dir_ / relative).string();
  }
  void MakeDirectory(const std::string& relative) override {
    ASSERT_EQ(::mkdir(Path(relative).c_str(), 0755), 0) << relative << ": " << std::strerror(errno);
  }
  void MakeFile(const std::string& relative) override { dir_.Write(relative, ""); }
  void MakeSymlink(const std::string& target, const std::string& relative) override {
    fs::create_symlink(Path(target), Path(relative));
  }
  void Remove(const std::string& relative) override {
    ASSERT_EQ(::remove(Path(relative).c_str()), 0) << relative << ": " << std::strerror(errno);
  }
  void Rename(const std::string& from, const std::string& to) override {
    ASSERT_EQ(::rename(Path(from).c_str(), Path(to).c_str()), 0) << from << ": " << std::strerror(errno);
  }
  void SetPermissions(const std::string& relative, std::uint32_t permissions) override {
    ASSERT_EQ(::chmod(Path(relative).c_str(), permissions), 0) << relative << ": " << std::strerror(errno);
  }
  bool ready() const { return notices_ != nullptr; }

 private:
  testing::TempDir dir_;
  std::unique_ptr<LinuxChangeNotices> notices_;
};

class MemoryWorld final : public World {
 public:
  MemoryWorld() : notices_(fs_) { fs_.AddDirectory("/t"); }
  ChangeNotices& notices() override { return notices_; }
  std::string Path(const std::string& relative) const override {
    return relative.empty() ? "/t" : "/t/" + relative;
  }
  void MakeDirectory(const std::string& relative) override { fs_.AddDirectory(Path(relative)); }
  void MakeFile(const std::string& relative) override { fs_.AddFile(Path(relative), ""); }
  void MakeSymlink(const std::string& target, const std::string& relative) override {
    fs_.AddSymlink(Path(relative), Path(target));
  }
  void Remove(const std::string& relative) override { fs_.Remove(Path(relative)); }
  void Rename(const std::string& from, const std::string& to) override {
    ASSERT_EQ(fs_.Rename(Path(from), Path(to)), 0) << from;
  }
  void SetPermissions(const std::string& relative, std::uint32_t permissions) override {
    fs_.SetPermissions(Path(relative), permissions);
  }

 private:
  MemoryHostFs fs_;
  MemoryChangeNotices notices_;
};

struct Host {
  const char* name;
  std::function<std::unique_ptr<World>()> make;
};

const Host kHosts[] = {
    {"Linux",
     []() -> std::unique_ptr<World> {
       auto world = std::make_unique<LinuxWorld>();
       if (!world->ready()) return nullptr;
       return world;
     }},
    {"Memory", []() -> std::unique_ptr<World> { return std::make_unique<MemoryWorld>(); }},
};

// The notices as one line each ("entry w a", "self w", "attributes w"),
// watches named by their labels, sorted, each line once: how often one
// change repeats a notice is the source's own. A kEverything is left out:
// on the host another process's mount, anywhere, is one, and the contract
// lets it come at any time.
class ChangeNoticesContract : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    world_ = GetParam().make();
    ASSERT_NE(world_, nullptr) << "the host gives no change notices";
  }

  ChangeNotices& notices() { return world_->notices(); }

  void WatchAs(const std::string& label, const std::string& relative) {
    std::uint64_t watch = 0;
    ASSERT_EQ(notices().Watch(world_->Path(relative), &watch), 0) << relative;
    labels_[watch] = label;
    watches_[label] = watch;
  }

  Lines Taken() {
    std::vector<ChangeNotice> got;
    EXPECT_EQ(notices().Take(&got), 0);
    Lines lines;
    for (const ChangeNotice& n : got) {
      if (n.kind == Kind::kEverything) continue;
      const auto label = labels_.find(n.watch);
      const std::string watch = label != labels_.end() ? label->second : "?" + std::to_string(n.watch);
      switch (n.kind) {
        case Kind::kEntry: lines.push_back("entry " + watch + " " + n.name); break;
        case Kind::kSelf: lines.push_back("self " + watch); break;
        case Kind::kAttributes: lines.push_back("attributes " + watch); break;
        case Kind::kEverything: break;
      }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  }

  std::unique_ptr<World> world_;
  std::map<std::uint64_t, std::string> labels_;
  std::map<std::string, std::uint64_t> watches_;
};

// Each change in or of a watched directory `w` (inside the watched root
// `t`), and the notices it gives: the names that came, went or moved, the
// directory itself going, its own attributes; nothing for what changes
// inside an entry.
TEST_P(ChangeNoticesContract, EachChangeIsTheNoticeNamingIt) {
  struct Case {
    const char* name;
    std::function<void(World&)> before;
    std::function<void(World&)> change;
    Lines expected;
  };
  const auto nothing = [](World&) {};
  const std::vector<Case> cases = {
      {"a directory made", nothing, [](World& w) { w.MakeDirectory("w/d"); }, {"entry w d"}},
      {"a directory removed", [](World& w) { w.MakeDirectory("w/d"); }, [](World& w) { w.Remove("w/d"); },
       {"entry w d"}},
      {"a file made", nothing, [](World& w) { w.MakeFile("w/f"); }, {"entry w f"}},
      {"a file removed", [](World& w) { w.MakeFile("w/f"); }, [](World& w) { w.Remove("w/f"); }, {"entry w f"}},
      {"a symbolic link made", nothing, [](World& w) { w.MakeSymlink("nowhere", "w/l"); }, {"entry w l"}},
      {"a rename within", [](World& w) { w.MakeFile("w/a"); }, [](World& w) { w.Rename("w/a", "w/b"); },
       {"entry w a", "entry w b"}},
      {"a rename over a name", [](World& w) { w.MakeFile("w/a"); w.MakeFile("w/b"); },
       [](World& w) { w.Rename("w/a", "w/b"); }, {"entry w a", "entry w b"}},
      {"a rename out", [](World& w) { w.MakeFile("w/a"); }, [](World& w) { w.Rename("w/a", "a"); },
       {"entry t a", "entry w a"}},
      {"a rename in", [](World& w) { w.MakeDirectory("o"); w.MakeFile("o/a"); },
       [](World& w) { w.Rename("o/a", "w/a"); }, {"entry w a"}},
      {"the watched directory renamed", nothing, [](World& w) { w.Rename("w", "v"); },
       {"entry t v", "entry t w", "self w"}},
      {"the watched directory removed", nothing, [](World& w) { w.Remove("w"); }, {"entry t w", "self w"}},
      {"the watched directory's permissions", nothing, [](World& w) { w.SetPermissions("w", 0700); },
       {"attributes w"}},
      {"a child's permissions are no notice", [](World& w) { w.MakeFile("w/f"); },
       [](World& w) { w.SetPermissions("w/f", 0600); }, {}},
      {"a name in a subdirectory is not the directory's", [](World& w) { w.MakeDirectory("w/d"); },
       [](World& w) { w.MakeFile("w/d/f"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = GetParam().make();
    ASSERT_NE(world_, nullptr);
    labels_.clear();
    world_->MakeDirectory("w");
    c.before(*world_);
    WatchAs("t", "");
    WatchAs("w", "w");
    c.change(*world_);
    if (!c.expected.empty()) {
      EXPECT_TRUE(notices().Pending());
    }
    EXPECT_EQ(Taken(), c.expected);
    EXPECT_EQ(Taken(), Lines{}) << "what was taken is off the queue";
  }
}

// Each Watch is matched by one Unwatch: the directory is watched until the
// last, and a directory watched again after it reports again.
TEST_P(ChangeNoticesContract, AWatchLastsUntilItsLastUnwatch) {
  world_->MakeDirectory("w");
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(notices().Watch(world_->Path("w"), &first), 0);
  ASSERT_EQ(notices().Watch(world_->Path("w"), &second), 0);
  labels_[first] = "w";
  labels_[second] = "w";
  world_->MakeFile("w/a");
  EXPECT_EQ(Taken(), Lines{"entry w a"});
  notices().Unwatch(first);
  world_->MakeFile("w/b");
  EXPECT_EQ(Taken(), Lines{"entry w b"}) << "one Unwatch of two left it unwatched";
  notices().Unwatch(second);
  world_->MakeFile("w/c");
  EXPECT_EQ(Taken(), Lines{}) << "the last Unwatch left it watched";
  WatchAs("w", "w");
  world_->MakeFile("w/d");
  EXPECT_EQ(Taken(), Lines{"entry w d"});
}

// Notices already queued for a watch may still come after its Unwatch, and
// then name it; none comes for another.
TEST_P(ChangeNoticesContract, NoticesQueuedBeforeAnUnwatchNameTheirWatch) {
  world_->MakeDirectory("w");
  world_->MakeDirectory("v");
  WatchAs("w", "w");
  WatchAs("v", "v");
  world_->MakeFile("w/a");
  notices().Unwatch(watches_["w"]);
  const Lines got = Taken();
  EXPECT_TRUE(got.empty() || got == Lines{"entry w a"}) << ::testing::PrintToString(got);
  world_->MakeFile("v/b");
  EXPECT_EQ(Taken(), Lines{"entry v b"});
}

// What cannot be watched: a symbolic link (wherever it points) is
// EOPNOTSUPP, what is no directory ENOTDIR, what is not there ENOENT.
TEST_P(ChangeNoticesContract, WatchRefusesWhatIsNoDirectory) {
  world_->MakeDirectory("w");
  world_->MakeFile("file");
  world_->MakeSymlink("w", "to-dir");
  world_->MakeSymlink("missing", "dangling");
  const struct {
    const char* path;
    int expected;
  } cases[] = {
      {"w", 0},
      {"to-dir", EOPNOTSUPP},
      {"dangling", EOPNOTSUPP},
      {"file", ENOTDIR},
      {"missing", ENOENT},
      {"missing/w", ENOENT},
  };
  for (const auto& c : cases) {
    std::uint64_t watch = 0;
    const int got = notices().Watch(world_->Path(c.path), &watch);
    EXPECT_EQ(got, c.expected) << c.path << ": " << std::strerror(got);
    if (got == 0) notices().Unwatch(watch);
  }
}

// A directory of the tree is no mount point; nothing waits where nothing
// changed, and Take then appends nothing it names.
TEST_P(ChangeNoticesContract, AQuietTreeHasNothingToTake) {
  world_->MakeDirectory("w");
  WatchAs("w", "w");
  EXPECT_FALSE(notices().IsMountPoint(world_->Path("w")));
  EXPECT_EQ(Taken(), Lines{});
  world_->MakeFile("w/a");
  EXPECT_TRUE(notices().Pending());
  EXPECT_EQ(Taken(), Lines{"entry w a"});
}

INSTANTIATE_TEST_SUITE_P(Each, ChangeNoticesContract, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<Host>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace veskaro

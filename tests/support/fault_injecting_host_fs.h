// A HostFs over another that makes chosen calls fail and runs another
// process's actions just before chosen calls: the faults of a hostile host
// over the in-memory tree or the real file system alike. The clock
// (ReadStampClock) and UniqueSuffix pass through untouched.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_fs_wrapper.h"
#include "support/host_op.h"

namespace veskaro {

// Makes a call fail with `error` instead of reaching the host below. It
// hits the `nth` matching call from now on (1 = the next), or with `every`
// every matching call from that one on. A non-empty `path` only counts
// calls whose first path argument (the attribute's name for the calls on
// extended attributes) is exactly that. A Write fault with `short_write`
// passes the first half of the bytes (rounded down) on before it answers
// `error`, as a disk that fills in the middle of a write does. A Close
// fault closes the descriptor all the same, as the host's close does.
struct HostFault {
  HostFault(HostOp op_, int error_, int nth_ = 1, std::string path_ = {}, bool every_ = false)
      : op(op_), error(error_), nth(nth_), path(std::move(path_)), every(every_) {}
  HostOp op;
  int error;
  int nth;
  std::string path;
  bool every;
  bool short_write = false;
};

class FaultInjectingHostFs final : public HostFsWrapper {
 public:
  explicit FaultInjectingHostFs(HostFs& target) : HostFsWrapper(target) {}

  void Inject(HostFault fault);
  void ClearFaults();
  // Runs `action` just before the `nth` call of `op` from now on (1 = the
  // next) does anything, as another process that acts at that moment
  // would; `action` may change what lies below.
  void Before(HostOp op, int nth, std::function<void()> action);
  // Calls `watcher` with each call's operation before the call does
  // anything (an empty one stops it).
  void BeforeEveryCall(std::function<void(HostOp op)> watcher);

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override;
  int StampStep(const std::string& path, HostStampStep* step) override;
  int CanSearch(const std::string& path) override;
  int Open(const std::string& path, unsigned flags, int* fd) override;
  int Read(int fd, void* buffer, std::size_t size, std::size_t* got) override;
  int Write(int fd, const void* bytes, std::size_t size, std::size_t* put) override;
  int Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) override;
  int Truncate(int fd, std::uint64_t length) override;
  int Fstat(int fd, HostStat* stat) override;
  int Lock(int fd, HostLock kind) override;
  int TestLock(int fd) override;
  int Duplicate(int fd, int* copy) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int SetFileMode(int fd, std::uint32_t permissions) override;
  int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  int ListAttributes(int fd, std::vector<std::string>* names) override;
  int GetAttribute(int fd, const std::string& name, std::string* value) override;
  int SetAttribute(int fd, const std::string& name, const std::string& value) override;
  int RemoveAttribute(int fd, const std::string& name) override;
  int SyncDirectory(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;

 private:
  struct Hook {
    HostOp op;
    int nth;
    std::function<void()> action;
    int count = 0;
  };
  // Runs the actions due before `op`, then answers the fault it meets (0
  // for none).
  int Injected(HostOp op, const std::string& path, bool* short_write = nullptr);
  void RunHooks(HostOp op);
  int Fault(HostOp op, const std::string& path, bool* short_write);

  std::vector<HostFault> faults_;
  std::vector<int> fault_counts_;
  std::vector<Hook> hooks_;
  std::function<void(HostOp)> watcher_;
};

}  // namespace veskaro

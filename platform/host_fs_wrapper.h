// A HostFs that forwards every call to another (its target): the base of a
// decorator that changes or watches some calls and passes on the rest, over
// any HostFs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

// Holds one pointer to another HostFs and no other state, so each override is a single virtual
// call whose result and out-parameters come back untouched. A derived class overrides the calls it
// cares about and reaches the real work through target() or the version inherited from here.
// Wrappers can be stacked, since the target may itself be a wrapper. Calls that the target makes
// on itself go to its own methods and do not pass through the overrides of a class derived from
// this one.
class HostFsWrapper : public HostFs {
 public:
  // Only the address is kept, so the target must outlive this object.
  explicit HostFsWrapper(HostFs& target) : target_(&target) {}

  // Calls made through this reference skip the overrides of the derived class, which lets an
  // override of Open call target().Open without recursing. The target is returned as non-const
  // even from a const wrapper.
  HostFs& target() const { return *target_; }

  std::string HostPathOf(const std::string& text, const std::string& base) override {
    return target_->HostPathOf(text, base);
  }
  std::string DefaultDriveRoot(int drive) override { return target_->DefaultDriveRoot(drive); }
  int GetWorkingDirectory(std::string* path) override { return target_->GetWorkingDirectory(path); }
  int RealPath(const std::string& path, std::string* resolved) override {
    return target_->RealPath(path, resolved);
  }
  int Stat(const std::string& path, HostStat* stat) override { return target_->Stat(path, stat); }
  int Lstat(const std::string& path, HostStat* stat) override { return target_->Lstat(path, stat); }
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override {
    return target_->ListDirectory(path, entries, stamp, searchable);
  }
  StampClockReading ReadStampClock() override { return target_->ReadStampClock(); }
  int StampStep(const std::string& path, HostStampStep* step) override {
    return target_->StampStep(path, step);
  }
  int CanSearch(const std::string& path) override { return target_->CanSearch(path); }
  // The descriptor stored in fd is the target's own number, and Read, Lock, Close and the rest
  // hand it back as it is. An override that gives out other numbers must translate them in every
  // method that takes a descriptor, and in Duplicate for the copy too.
  int Open(const std::string& path, unsigned flags, int* fd) override {
    return target_->Open(path, flags, fd);
  }
  int Read(int fd, void* buffer, std::size_t size, std::size_t* got) override {
    return target_->Read(fd, buffer, size, got);
  }
  int Write(int fd, const void* bytes, std::size_t size, std::size_t* put) override {
    return target_->Write(fd, bytes, size, put);
  }
  int Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) override {
    return target_->Seek(fd, offset, from, position);
  }
  int Truncate(int fd, std::uint64_t length) override { return target_->Truncate(fd, length); }
  int Fstat(int fd, HostStat* stat) override { return target_->Fstat(fd, stat); }
  int Lock(int fd, HostLock kind) override { return target_->Lock(fd, kind); }
  int TestLock(int fd) override { return target_->TestLock(fd); }
  int Duplicate(int fd, int* copy) override { return target_->Duplicate(fd, copy); }
  int Fsync(int fd) override { return target_->Fsync(fd); }
  int Close(int fd) override { return target_->Close(fd); }
  int SetFileMode(int fd, std::uint32_t permissions) override {
    return target_->SetFileMode(fd, permissions);
  }
  int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return target_->SetFileOwner(fd, owner, group);
  }
  int ListAttributes(int fd, std::vector<std::string>* names) override {
    return target_->ListAttributes(fd, names);
  }
  int GetAttribute(int fd, const std::string& name, std::string* value) override {
    return target_->GetAttribute(fd, name, value);
  }
  int SetAttribute(int fd, const std::string& name, const std::string& value) override {
    return target_->SetAttribute(fd, name, value);
  }
  int RemoveAttribute(int fd, const std::string& name) override {
    return target_->RemoveAttribute(fd, name);
  }
  int SyncDirectory(const std::string& path) override { return target_->SyncDirectory(path); }
  int Rename(const std::string& from, const std::string& to) override {
    return target_->Rename(from, to);
  }
  // Answered by the target because Rename runs there; an override that changes how Rename works
  // has to keep this answer in step.
  bool RenameNeedsTargetReleased() override { return target_->RenameNeedsTargetReleased(); }
  int Unlink(const std::string& path) override { return target_->Unlink(path); }
  int MakeHardLink(const std::string& existing, const std::string& path) override {
    return target_->MakeHardLink(existing, path);
  }
  std::string UniqueSuffix() override { return target_->UniqueSuffix(); }

 private:
  // Not owned and never deleted here. It cannot start out null, because the constructor takes a
  // reference.
  HostFs* target_;
};

}  // namespace veskaro

// The DOS view of the host file system: drives A: to Z: mapped onto host
// directories, a current drive and a current directory for each drive, DOS
// names matched to host names, and the DOS file, drive and directory
// services over a HostFs.
//
// Drives come from VESKARO_DRIVE_A to VESKARO_DRIVE_Z (C: is the host root
// when its variable is not set; a variable set to the empty string declares
// its drive absent). The current drive at start is the one whose
// root holds the working directory (the longest root; on a tie the first
// letter); its current directory is the working directory. The host
// process's working directory is never changed.
//
// Every DOS path reaches the host through one lookup (name_lookup.h):
// the path as given first, then each component matched against its host
// directory (name_match.h): the exact bytes, else the first caseless match
// in byte order, else, for a DOS 8.3 name only, the first match by shape.
// What a directory holds is kept in a cache of bounded size for the run;
// each directory on the way, from the root down, is held against its
// stamp (device, inode, modification and change time) once in each
// operation and read again when that has moved, or when the stamp cannot
// yet tell (listing_cache.h), unless the change notices vouch for it
// (fresh_listings.h); every directory on the way is read again when the
// host refuses a name the cache gave; and a directory's entry is dropped
// when the program itself creates, renames or deletes a name in it. A
// path that begins with a current directory as it was given out takes
// those host names as they are.
//
// Opening: a directory, a FIFO or a socket is access denied; a character
// device is a device handle (no lock, no cut, no sync); a regular file
// takes a shared lock for reading, an exclusive one for writing, without
// waiting (held elsewhere: access denied, sharing violation). Written data
// is made durable (fsync) when the handle is closed. A held file keeps a
// duplicate of its handle's descriptor, and so its lock, until it is let
// go, replaced, or the view goes.
//
// Host errors become DOS answers through errno_table.h. Device failures go
// to the DeviceFailureHandler, which never returns; one must be set before
// the first call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/change_notices.h"
#include "platform/dir_platform.h"
#include "platform/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/drives.h"
#include "platform/dos/errno_table.h"
#include "platform/file_platform.h"
#include "platform/host_fs.h"
#include "platform/workers.h"
#include "platform/dos/file_handles.h"
#include "platform/dos/list_replace.h"
#include "platform/dos/fresh_listings.h"
#include "platform/dos/name_lookup.h"

namespace veskaro {


class DosView final : public FilePlatform, public DirPlatform {
 public:
  // Reads an environment variable; nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // The view the program starts with. nullptr, with *refusal set to the one
  // line the program writes on standard error before it ends with status 1,
  // when no mapped drive holds the working directory (or it cannot be had).
  static std::unique_ptr<DosView> FromEnvironment(HostFs& fs, const EnvLookup& env,
                                                  std::string* refusal);

  // The most directory entries the listing cache holds together.
  static constexpr std::size_t kCacheEntries = 1u << 16;

  // `roots[d]` is the host root of drive d, empty for no drive. The current
  // directory is given as host names below the root of `current_drive`.
  DosView(HostFs& fs, std::array<std::string, kDriveCount> roots, int current_drive,
          std::vector<std::string> current_directory,
          std::size_t cache_entries = kCacheEntries);
  ~DosView() override;

  DosView(const DosView&) = delete;
  DosView& operator=(const DosView&) = delete;

  void SetDeviceFailureHandler(DeviceFailureHandler* handler) { handler_ = handler; }

  // Gives the view the host's change notices (change_notices.h), which
  // must outlive it; null (the default) leaves every answer to a look at
  // the host as above. With notices, every directory listed is watched
  // before it is read, and so are each drive's root and its ancestors up
  // to "/" before the drive's first listing; queued notices are taken at
  // the start of each operation that uses the listings. A probe is then
  // answered from the listings alone when each directory on its way is
  // watched and was searchable, the name's type is known from its
  // directory (no link, no mount point) and the drive's chain is watched;
  // anything else is looked at as without notices.
  void SetChangeNotices(ChangeNotices* notices);
  // The notices made only once the run proves long enough to pay for
  // them: at the first operation on the listings after a regular file
  // opened for reading was found to hold at least `bytes` bytes, by its
  // size when it was opened or by what has been read of it since (a file
  // that grows while it is read). Until then every answer is looked at as
  // without notices, so a short run makes none. `make` is asked once (null:
  // none, and it is not asked again); what it gives is given as by
  // SetChangeNotices and must outlive the view.
  void SetChangeNoticesFrom(std::function<ChangeNotices*()> make, std::uint64_t bytes);

  // How many bytes a handle opened for reading a regular file asks of the
  // host at a time (kReadAhead unless set; 0: as many as each Read asks),
  // for the handles opened from now on.
  static constexpr std::size_t kReadAhead = 1u << 16;
  void SetReadAhead(std::size_t bytes) { read_ahead_ = bytes; }

  // When and how a list of directories opened for reading has its
  // directories read ahead (ForeseeDirectoryList): on `workers` (none: never;
  // nor with one thread alone, unless `single` allows it), for a list of
  // at most `max_bytes` bytes and from `min_lines` to `max_lines` lines,
  // on two threads and one more for each `lines_per_thread` lines (0: all
  // the workers').
  // The host and notices must take calls from the workers' threads at
  // once.
  struct DirectoryReadAhead {
    Workers* workers = nullptr;
    std::size_t min_lines = 0;
    std::size_t max_lines = 0;
    std::size_t max_bytes = 0;
    bool single = false;
    std::size_t lines_per_thread = 0;
  };
  void SetDirectoryReadAhead(const DirectoryReadAhead& read_ahead) { directory_read_ahead_ = read_ahead; }

  // FilePlatform.
  int CurrentDrive() override { return current_drive_; }
  bool CurrentDirectory(int drive, std::string* directory) override;
  DosStatus Open(std::string_view full_path, FileAccess access, FileHandle* handle) override;
  // The new file is opened for reading and writing on the host, so that
  // its hold can be copied from.
  DosStatus Create(std::string_view full_path, FileHandle* handle) override;
  // A regular file opened for reading is read from the host in pieces of
  // the read-ahead size and handed out from them, so a Read may give fewer
  // bytes than asked before the end. A host read that fails is the answer
  // to the Read that needed its first byte. A device, and a handle opened
  // for writing, read from the host as each Read asks.
  DosStatus Read(FileHandle handle, std::uint8_t* buffer, std::size_t size,
                 std::size_t* got) override;
  DosStatus Write(FileHandle handle, const std::uint8_t* bytes, std::size_t size,
                  std::size_t* put) override;
  // Written data is made durable before the handle goes; the handle is
  // free even when that reports a device failure.
  void Close(FileHandle handle) override;
  bool IsCharacterDevice(FileHandle handle) override;
  // Reads the list through a descriptor of its own and, when its lines are
  // within the bounds (SetDirectoryReadAhead), reads the directories their
  // paths lead through ahead, level by level (NameLookup::ReadAhead), into
  // the listings, as the changes of directory to them would read them. A
  // host that refuses any of it is asked again when a change needs it,
  // and answers then; the handle's reads are untouched.
  void ForeseeDirectoryList(FileHandle handle) override;
  DosStatus Hold(FileHandle handle, FileHold* hold) override;
  void Release(FileHold hold) override;
  // Over ReplaceFile (list_replace.h), with both names found through the
  // one lookup; a name that no longer leads to a file is another process's
  // doing (sharing violation), since both were found when they were held.
  // The backup's name is placed as Create places a name (an existing file
  // keeps its host name); a regular file there that the run has open or
  // holds, or has reserved, is refused: kOpenUnderAnotherName.
  DosStatus Replace(std::string_view target, std::string_view source, std::string_view backup,
                    FileHold target_hold, FileHold source_hold) override;

  // Declares a file the run holds outside the view (the report's file): it
  // is open here, so that opening it (kOpenUnderAnotherName), creating over
  // it, or making it the backup is refused as for a file open on a handle.
  void Reserve(FileIdentity identity);
  // Whether a reserved file has been met (and refused) since.
  bool MetReserved() const { return met_reserved_; }

  // The host path of the existing file or directory at a full path (as
  // Open takes it), found as Open finds it.
  DosStatus Locate(std::string_view full_path, std::string* host_path);
  // The host path a full path names, existing or not: an existing file's
  // own, else the new name in the directory found, as Create makes it.
  DosStatus Place(std::string_view full_path, std::string* host_path);

  // DirPlatform.
  int GetCurrentDrive() override { return current_drive_; }
  void SelectDrive(int drive) override;
  void GetCurrentDirectory(std::string* directory) override;
  std::string GetCurrentDirectory() {
    std::string directory;
    GetCurrentDirectory(&directory);
    return directory;
  }
  bool ChangeDirectory(std::string_view path) override;
  Absence LastAbsence() const override { return absence_; }

  // Whether `drive` is mapped (0 = A).
  bool HasDrive(int drive) const;
  // Declares `drive` gone for good: it names no drive, and a change of
  // directory on it answers false (a letter merely without a mapping is a
  // drive not ready). The current drive cannot be declared absent.
  void DeclareAbsent(int drive);

 private:
  // Begins an operation on the listings (FreshListings::Refresh), making
  // the notices first once the run has proved long enough.
  void RefreshListings();
  // Counts `bytes` more of a regular file opened for reading (its size at
  // the open, or what was read of it) towards the notices' making.
  void NoteBytesToRead(std::uint64_t bytes, bool at_open);
  // Reads the holds for the tests (tests/support/dos_view_peer.h).
  friend class DosViewPeer;
  // ChangeDirectory on the host's answer for drive `d`; `rest` is not
  // empty.
  bool EnterDirectory(Drive& drive, int d, std::string_view rest);
  struct Opened;

  // A full path's drive and elements, as Open, Create, Locate and Place
  // take it (a drive prefix allowed, at least one element), with the
  // queued notices taken and the drive's chain watched; false when it is
  // no such path.
  bool FullPathElements(std::string_view full_path, int* drive, std::vector<PathElement>* elements);
  bool ParseDosPath(std::string_view path, bool allow_prefix, int* drive,
                    std::vector<PathElement>* elements);
  Opened OpenHost(const std::string& path, unsigned flags);
  DosStatus Answer(int error, HostStep step, bool on_disk = true);
  // A name the drive's root could not lead to: a root that is gone is a
  // drive not ready; at the probe step, so is any root the host will not
  // show, and the run stops.
  void CheckRoot(const Drive& drive, HostStep step = HostStep::kDirectory);
  // A change of directory's reading of a host error: why the directory is
  // not there, when the host says so plainly; any other answer stops the
  // run and never returns.
  Absence ProbeAbsence(int error);
  // ChangeDirectory's false, `why` noted for LastAbsence.
  bool Refuse(Absence why);
  // The answer for a match of `count` elements that failed: a drive whose
  // root is gone is not ready; a missing last name is a file not found.
  DosStatus MatchFailed(const Drive& drive, const Matched& m, std::size_t count);
  [[noreturn]] void Fail(DeviceFailure failure, bool on_disk);
  FileHandle NewHandle(const Opened& opened, bool write);
  HandleEntry* Entry(FileHandle handle);
  // Create's first step: the existing file `path` is
  // removed, unless Create must answer otherwise (that answer), or it is a
  // device to open instead (*device set).
  DosStatus Retire(const std::string& path, bool* device);
  // Whether a file is open on a handle, or held, here.
  bool OpenHere(FileIdentity identity) const;
  struct HoldEntry {
    bool open = false;
    int fd = -1;
    FileStamp stamp;
    // The file's data was made durable when its writing handle closed.
    // Nothing can write it after that: the hold keeps its exclusive lock.
    bool synced = false;
  };
  HoldEntry* HoldOf(FileHold hold);

  HostFs& fs_;
  DeviceFailureHandler* handler_ = nullptr;
  std::array<Drive, kDriveCount> drives_;
  int current_drive_ = 2;
  HandleTable handles_;   // read-ahead's invariant: file_handles.h
  std::size_t read_ahead_ = kReadAhead;
  std::vector<HoldEntry> holds_;   // FileHold h is holds_[h - 1]; never reused
  std::vector<FileIdentity> reserved_;   // see Reserve
  bool met_reserved_ = false;
  // Whether `identity` is reserved; notes that it was met.
  bool IsReserved(FileIdentity identity);
  Absence absence_ = Absence::kNone;

  DirectoryReadAhead directory_read_ahead_;
  // A line of the list cut by the end of a piece read: its bytes so far,
  // whether it has begun, whether a CR ended the last line (its LF may
  // begin the next piece), and whether a Ctrl+Z ended the list.
  struct AheadCut {
    std::string line;
    bool begun = false;
    bool after_cr = false;
    bool ended = false;
  };
  // Adds to `tree` the list's paths, as the probe would give them for its
  // lines and parsed as a change of directory parses them, from the next
  // `size` bytes of the list (0: its end), `cut` holding what the piece
  // before left; counts the lines in *lines. False for too many lines.
  bool AheadPaths(const std::uint8_t* bytes, std::size_t size, AheadCut* cut, NameLookup::AheadTree* tree,
                  std::size_t* lines);

  FreshListings fresh_;   // its invariant: fresh_listings.h
  NameLookup lookup_;     // the one road from DOS names to host names
  // The notices still to be made (SetChangeNoticesFrom), the bytes that
  // make them due, the bytes read so far from files opened for reading,
  // and whether they are due at the next operation on the listings.
  std::function<ChangeNotices*()> make_notices_;
  std::uint64_t notices_from_bytes_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool notices_due_ = false;
};

}  // namespace veskaro

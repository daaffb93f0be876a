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
// Every DOS path reaches the host through one lookup: the path as given
// first, then each component matched against its host directory (see
// name_match.h): the exact bytes, else the first caseless match in byte
// order, else, for a DOS 8.3 name only, the first match by shape. What a
// directory holds is kept in a cache of bounded size for the run; each
// directory on the way, from the root down, is held against its stamp
// (device, inode, modification and change time) once in each operation
// and read again when that has moved, or when the stamp cannot yet tell
// (read within its file system's stamp step of the directory's last
// change, or on a file system whose step is not known: listing_cache.h),
// unless the change notices vouch for it; every directory on the way is read again when the host refuses a
// name the cache gave; a match that ends in an answer other than a plain
// "not there" gives way to the path as spelled, as a view that has read
// nothing would try it first; and a
// directory's entry is dropped when the program itself creates, renames or
// deletes a name in it. A path that begins with a current directory as it
// was given out takes those host names as they are.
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
#include "platform/dos/drives.h"
#include "platform/dos/errno_table.h"
#include "platform/file_platform.h"
#include "platform/host_fs.h"
#include "platform/dos/file_handles.h"
#include "platform/dos/list_replace.h"
#include "platform/dos/listing_cache.h"

namespace veskaro {

inline constexpr int kDriveCount = 26;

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

  // How many bytes a handle opened for reading a regular file asks of the
  // host at a time (kReadAhead unless set; 0: as many as each Read asks),
  // for the handles opened from now on.
  static constexpr std::size_t kReadAhead = 1u << 16;
  void SetReadAhead(std::size_t bytes) { read_ahead_ = bytes; }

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
  // How many files are held now.
  std::size_t HeldCount() const;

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
  struct Element {
    std::string name;
    bool host = false;   // already a host name (from a current directory)
  };
  // What the DOS text of a path up to its last component was found to
  // name on a drive: the handle of the cached listing of a directory
  // (listing_cache.h), whose path gives the host names below the drive's
  // root; with a name in `text` after the key, the directory on the way
  // whose listing lacked that name (element `failed_at`). The key: an
  // absolute path's text as it is; a relative path's prefixed by the
  // current directory it was taken from (a zero byte, each host name ended
  // by a zero byte, one more zero byte). The probe meets the same
  // directories line after line; with this a change costs one lookup of
  // the text and one of the last name.
  //
  // The memo's invariant: an entry owns what it holds and never points
  // into the cache; its listing is looked up by handle each time it is
  // used, and a listing gone from the cache is an entry not there. An
  // entry answers only while every listing its path was matched through is
  // still the one cached: when it is noted, each of those listings is given
  // the handle of the one above it (Listing::parent), and the entry the
  // last id the cache had given (`noted`); at each use the chain of
  // handles from its listing up is followed, and the entry is erased unless
  // each listing on it is still cached and was read no later than the
  // entry was noted. A listing dropped breaks every chain through it; one
  // read again in its place has a later id; a handle re-pointed by a later
  // entry leads to a listing read later. So an entry resting on a listing
  // gone is never used, and nothing needs to be noted when one goes. The
  // memo is emptied whole when it holds kResolvedLimit entries.
  struct Resolved {
    std::string text;              // the key, then the missing name if any
    std::uint64_t listing_id = 0;
    std::uint64_t noted = 0;
    std::uint32_t listing_slot = 0;
    std::uint32_t hash = 0;        // of the drive and the key
    std::uint16_t key_size = 0;
    std::uint16_t failed_at = 0;
    std::uint16_t depth = 0;       // the host names of its directory below the root
    std::uint8_t drive = 0;
    bool live = false;
    ListingRef Ref() const { return ListingRef{listing_slot, listing_id}; }
    std::string_view Key() const { return std::string_view(text).substr(0, key_size); }
    std::string_view Missing() const { return std::string_view(text).substr(key_size); }
  };
  // With notices, each drive's root and its ancestors up to "/" are
  // watched as a chain (`next` is the name on the way to the root; empty
  // for the root itself), made before the drive's first listing is read
  // and made again after a notice on it has dropped the drive's listings.
  struct ChainLink {
    std::uint64_t watch = 0;
    std::string next;
  };
  struct DriveState : Drive {
    std::vector<ChainLink> chain;
    bool chain_made = false;
    bool chain_watched = false;   // every Watch of the chain answered 0
  };
  // ChangeDirectory on the host's answer; `rest` is not empty.
  bool EnterDirectory(DriveState& drive, std::string_view rest);
  struct Matched;
  struct Opened;

  // A full path's drive and elements, as Open, Create, Locate and Place
  // take it (a drive prefix allowed, at least one element), with the
  // queued notices taken and the drive's chain watched; false when it is
  // no such path.
  bool FullPathElements(std::string_view full_path, int* drive, std::vector<Element>* elements);
  bool ParseDosPath(std::string_view path, bool allow_prefix, int* drive,
                    std::vector<Element>* elements);
  bool Elements(Drive& drive, std::string_view rest, std::vector<Element>* elements);
  std::string ExactPath(const Drive& drive, const std::vector<Element>& elements,
                        std::size_t count) const;
  bool AllCached(const Drive& drive, const std::vector<Element>& elements, std::size_t count);
  Matched Match(const DriveState& drive, const std::vector<Element>& elements, std::size_t count,
                bool revalidate);
  // The one revalidating retry: `attempt(m, false)` on a match of all of
  // `elements` as the cache has it; when it gives no answer (the host has
  // contradicted the cache), `attempt(m, true)` on a match that reads
  // every directory on the way again, whose answer is final.
  template <typename Attempt>
  DosStatus MatchWithRetry(const DriveState& drive, const std::vector<Element>& elements,
                           Attempt attempt);
  // Match into `out`, reusing its buffers. With `cached_only`, a directory
  // not in the cache ends the match with `uncached` set instead of being read.
  void MatchInto(const DriveState& drive, const std::vector<Element>& elements, std::size_t count,
                 bool revalidate, bool cached_only, Matched* out);
  // One element of a match: `requested` looked up in the directory at
  // out->path (`known`, when given, is that directory's cached listing).
  // False when the match ends there (out->error or out->uncached set).
  bool MatchNext(std::string_view requested, std::size_t at, bool revalidate, bool cached_only,
                 Matched* out, Listing* known = nullptr);
  // With notices: notes whether the listing of out->path vouches for the
  // host name `name` in it, and its kind.
  void VouchHostName(const std::string& name, Matched* out);
  // The cached-only match of EnterDirectory for a path whose text up to
  // its last component `last` is `key` (see ResolvedKey), from the
  // directory resolved for that text; false when there is none (the caller
  // matches element by element).
  bool MatchFromResolved(const DriveState& drive, std::string_view key, std::string_view last,
                         Matched* out);
  // The cached-only match of all of `elements` (the elements of `rest`),
  // noting the directory that holds the last one as resolved under `key`
  // when there is a key and it may be.
  // Whether each cached listing on the way to the resolved directory `r`,
  // from the drive's root down, is as the host has it now (ListingCache::
  // Confirm): 0 when all are; -1 when one has changed (it is forgotten);
  // else the host's error for the one it could not look at. *at is the
  // element where it stopped, and *way that directory.
  int ConfirmWay(const DriveState& drive, const std::string& directory, std::size_t* at,
                 std::string* way);
  void MatchNoting(DriveState& drive, std::string_view rest, const std::string_view* key,
                   const std::vector<Element>& elements, Matched* out);
  // The text under which the directory holding the last component of
  // `rest` is resolved, and that component; false when `rest` has none.
  // A relative path's key is made in resolved_key_.
  bool ResolvedKey(Drive& drive, std::string_view rest, std::string_view* key,
                   std::string_view* last);
  // Empties every drive's resolved directories.
  void ForgetResolved();
  // The place of the memo's entry for `key` on drive `drive` plus one, or
  // 0 for none.
  std::uint32_t FindResolved(int drive, std::string_view key) const;
  // Whether the chain of handles above `listing` holds for an entry noted
  // at `noted` (see Resolved).
  bool ChainHolds(const Listing& listing, std::uint64_t noted);
  // The entry for `key` on `drive` to be noted afresh: the one there, or
  // a new one (its text holds the key); *noted is its place.
  Resolved& NoteResolved(int drive, std::string_view key, std::uint32_t* noted);
  void EraseResolved(std::uint32_t place);
  // Begins an operation on the listings (each untrusted one is confirmed
  // once in it), and takes the queued notices and drops what they name,
  // when any may be waiting: the one check made before the listings are
  // used.
  void Refresh() {
    listings_.BeginOperation();
    if (notices_ != nullptr && notices_->Pending()) TakeNotices();
  }
  void TakeNotices();
  void MakeChain(DriveState& drive);
  void DropChain(DriveState& drive);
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
  // CanSearch, except that a directory this user may not search is
  // there all the same (0); EACCES only for one on the way to it.
  int Searchable(const std::string& path);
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
  std::array<DriveState, kDriveCount> drives_;
  int current_drive_ = 2;
  HandleTable handles_;   // read-ahead's invariant: file_handles.h
  std::size_t read_ahead_ = kReadAhead;
  std::vector<HoldEntry> holds_;   // FileHold h is holds_[h - 1]; never reused
  std::vector<FileIdentity> reserved_;   // see Reserve
  bool met_reserved_ = false;
  // Whether `identity` is reserved; notes that it was met.
  bool IsReserved(FileIdentity identity);
  Absence absence_ = Absence::kNone;


  ChangeNotices* notices_ = nullptr;
  std::vector<ChangeNotice> taken_;
  ListingCache listings_;   // its invariant: listing_cache.h

  // The memo's bound (see Resolved).
  static constexpr std::size_t kResolvedLimit = 8192;
  // The entries live in a pool by place (memo_used_ of them taken since it
  // was last emptied, those erased since listed as free), grown by blocks
  // of kMemoBlock, and are found through an index by open addressing over
  // twice kResolvedLimit places, each 0 or an entry's place plus one.
  static constexpr std::size_t kMemoBlock = 256;
  Resolved& Memo(std::uint32_t place) { return memo_[place / kMemoBlock][place % kMemoBlock]; }
  const Resolved& Memo(std::uint32_t place) const {
    return memo_[place / kMemoBlock][place % kMemoBlock];
  }
  std::vector<std::unique_ptr<Resolved[]>> memo_;
  std::size_t memo_used_ = 0;
  std::vector<std::uint32_t> memo_free_;
  std::vector<std::uint32_t> memo_index_;
  std::size_t resolved_count_ = 0;
  std::string resolved_key_;

  // ChangeDirectory's working buffers.
  std::vector<Element> change_elements_;
  std::unique_ptr<Matched> change_match_;
};

}  // namespace veskaro

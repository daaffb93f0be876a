#include "platform/win/win_host_fs.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "platform/host_errno.h"

namespace veskaro {

namespace {

// A Win32 error as the errno the contract names.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    // Another program holds the file open without sharing it.
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_READY: return host_errno::kNoMedium;
    case ERROR_WRONG_DISK: return host_errno::kMediumType;
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_REM_NOT_LIST:
      return host_errno::kHostDown;
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETWORK_BUSY:
      return host_errno::kRemoteIo;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_BUSY: return EBUSY;
    default: return EIO;  // CRC, seek, sector, read and write faults and the rest
  }
}

int LastErrno() { return ErrnoOf(::GetLastError()); }

// Windows tells a name that is not there from no other failure of the
// walk to it; the contract tells three apart. The deepest directory on the
// way that is there says which: a file there in place of a directory is
// ENOTDIR, a name in it longer than a file system keeps is ENAMETOOLONG,
// else the name is missing. One look in the common case (the name's own
// directory is there).
int MissingErrno(const std::wstring& native) {
  constexpr std::size_t kLongestName = 255;
  std::size_t end = native.size();
  while (end > 0 && native[end - 1] == L'\\') --end;
  for (;;) {
    const std::size_t cut = native.find_last_of(L'\\', end == 0 ? 0 : end - 1);
    // A drive's root, a share or a name without a directory: nothing to ask.
    if (cut == std::wstring::npos || cut < 2) return ENOENT;
    const std::size_t name_length = end - cut - 1;
    const std::wstring parent = native.substr(0, cut);
    const DWORD seen = ::GetFileAttributesW(parent.size() == 2 ? (parent + L"\\").c_str() : parent.c_str());
    if (seen != INVALID_FILE_ATTRIBUTES) {
      if ((seen & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
      return name_length > kLongestName ? ENAMETOOLONG : ENOENT;
    }
    end = cut;
  }
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The errno for a failed call on a path: a missing name as MissingErrno
// tells it.
int PathErrno(const std::wstring& native) {
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return MissingErrno(native);
    default: return ErrnoOf(error);
  }
}

std::wstring Widened(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrowed(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t NanosecondsOf(LARGE_INTEGER time) {
  constexpr std::int64_t kFrom1601 = 116444736000000000LL;
  return (time.QuadPart - kFrom1601) * 100;
}

std::int64_t NanosecondsOf(FILETIME time) {
  LARGE_INTEGER t;
  t.LowPart = time.dwLowDateTime;
  t.HighPart = static_cast<LONG>(time.dwHighDateTime);
  return NanosecondsOf(t);
}

// What the contract's types and bits are for a file with these attributes.
void FillKind(DWORD attributes, DWORD reparse_tag, bool follow, HostStat* st) {
  if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse_tag == IO_REPARSE_TAG_SYMLINK) {
    st->type = HostFileType::kSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    st->type = HostFileType::kDirectory;
  } else {
    st->type = HostFileType::kRegular;
  }
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (st->type == HostFileType::kDirectory) {
    st->permissions = 0777;
  } else {
    st->permissions = read_only ? 0444 : 0666;
  }
}

int StatOfHandle(HANDLE h, bool follow, HostStat* st) {
  *st = HostStat{};
  // A device (NUL, CON, a printer) has no file information to give.
  if (::GetFileType(h) == FILE_TYPE_CHAR) {
    st->type = HostFileType::kCharacterDevice;
    st->permissions = 0666;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return LastErrno();
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return LastErrno();
  DWORD tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tags{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tags, sizeof tags)) tag = tags.ReparseTag;
  }
  FillKind(info.dwFileAttributes, tag, follow, st);
  st->device = info.dwVolumeSerialNumber;
  st->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  st->links = info.nNumberOfLinks;
  st->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  st->mtime_ns = NanosecondsOf(basic.LastWriteTime);
  st->ctime_ns = NanosecondsOf(basic.ChangeTime);
  return 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for looking at a name: no access asked, so that no sharing mode
// another program set can refuse it.
HANDLE OpenForLook(const std::wstring& native, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool IsTop(const std::string& path) { return path == "/"; }

// "/" stands above the drives: a directory of no file system.
void TopStat(HostStat* st) {
  *st = HostStat{};
  st->type = HostFileType::kDirectory;
  st->permissions = 0555;
  st->links = 1;
}

}  // namespace

std::wstring NativePathOf(const std::string& host_path) {
  std::string path = host_path;
  if (path.starts_with("/UNC/")) {
    path = "\\\\" + path.substr(5);
  } else if (!path.empty() && path.front() == '/') {
    path.erase(0, 1);
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // "C:" alone is the current directory of C:, not its root.
  if (path.size() == 2 && path[1] == ':') path.push_back('\\');
  return Widened(path);
}

std::string HostPathOfNative(const std::wstring& native) {
  std::string path = Narrowed(native);
  if (path.starts_with("\\\\?\\UNC\\")) {
    path = "\\\\" + path.substr(8);
  } else if (path.starts_with("\\\\?\\")) {
    path.erase(0, 4);
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.starts_with("//")) {
    path = "/UNC/" + path.substr(2);
  } else {
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
      path[0] = static_cast<char>(path[0] & ~0x20);
    }
    path.insert(path.begin(), '/');
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct WinHostFs::Description {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool readable = false;
  bool writable = false;
  bool locked = false;
  ~Description() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

WinHostFs::WinHostFs() = default;
WinHostFs::~WinHostFs() = default;

WinHostFs::Description* WinHostFs::Find(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : it->second.get();
}

std::string WinHostFs::HostPathOf(const std::string& text, const std::string& base) {
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    std::wstring native = Widened(text.size() == 2 ? text + "\\" : text);
    return HostPathOfNative(native);
  }
  if (text.starts_with("\\\\") || text.starts_with("//")) return HostPathOfNative(Widened(text));
  if (!text.empty() && text.front() == '/') return text;
  std::string relative = text;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  if (!relative.empty() && relative.front() == '/') {
    // Rooted on the drive of `base`.
    const std::size_t end = base.find('/', 1);
    return base.substr(0, end) + relative;
  }
  return base == "/" ? "/" + relative : base + "/" + relative;
}

std::string WinHostFs::DefaultDriveRoot(int drive) {
  if (drive < 0 || drive >= 26) return std::string();
  if ((::GetLogicalDrives() & (1u << drive)) == 0) return std::string();
  return std::string("/") + static_cast<char>('A' + drive) + ":";
}

int WinHostFs::GetWorkingDirectory(std::string* path) {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return LastErrno();
  std::wstring wide(size, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(size, wide.data());
  if (got == 0 || got >= size) return LastErrno();
  wide.resize(got);
  *path = HostPathOfNative(wide);
  return 0;
}

int WinHostFs::RealPath(const std::string& path, std::string* resolved) {
  if (IsTop(path)) {
    *resolved = "/";
    return 0;
  }
  const std::wstring native = NativePathOf(path);
  HANDLE h = OpenForLook(native, true);
  if (h == INVALID_HANDLE_VALUE) return PathErrno(native);
  std::wstring wide(MAX_PATH, L'\0');
  DWORD got = ::GetFinalPathNameByHandleW(h, wide.data(), static_cast<DWORD>(wide.size()), FILE_NAME_NORMALIZED);
  if (got >= wide.size()) {
    wide.resize(got + 1);
    got = ::GetFinalPathNameByHandleW(h, wide.data(), static_cast<DWORD>(wide.size()), FILE_NAME_NORMALIZED);
  }
  const int err = got == 0 ? LastErrno() : 0;
  ::CloseHandle(h);
  if (err != 0) return err;
  wide.resize(got);
  *resolved = HostPathOfNative(wide);
  return 0;
}

int WinHostFs::Stat(const std::string& path, HostStat* stat) {
  if (IsTop(path)) {
    TopStat(stat);
    return 0;
  }
  const std::wstring native = NativePathOf(path);
  HANDLE h = OpenForLook(native, true);
  if (h == INVALID_HANDLE_VALUE) return PathErrno(native);
  const int err = StatOfHandle(h, true, stat);
  ::CloseHandle(h);
  return err;
}

int WinHostFs::Lstat(const std::string& path, HostStat* stat) {
  if (IsTop(path)) {
    TopStat(stat);
    return 0;
  }
  const std::wstring native = NativePathOf(path);
  HANDLE h = OpenForLook(native, false);
  if (h == INVALID_HANDLE_VALUE) return PathErrno(native);
  const int err = StatOfHandle(h, false, stat);
  ::CloseHandle(h);
  return err;
}

int WinHostFs::ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                             bool* searchable) {
  entries->clear();
  *searchable = false;
  // The stamp comes with the look that tells a directory from a file.
  HostStat unwanted;
  if (stamp == nullptr) stamp = &unwanted;
  if (IsTop(path)) {
    TopStat(stamp);
    const DWORD drives = ::GetLogicalDrives();
    for (int d = 0; d < 26; ++d) {
      if ((drives & (1u << d)) != 0) {
        entries->push_back(HostDirEntry{std::string(1, static_cast<char>('A' + d)) + ":", HostFileType::kDirectory});
      }
    }
    *searchable = true;
    return 0;
  }
  // The stamp before the first name, so that a change made while the
  // names are read shows in a later stamp.
  if (const int err = Stat(path, stamp); err != 0) return err;
  if (stamp->type != HostFileType::kDirectory) return ENOTDIR;
  std::wstring pattern = NativePathOf(path);
  if (pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);
  }
  int err = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    HostDirEntry entry;
    entry.name = Narrowed(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        found.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
      entry.type = HostFileType::kSymlink;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.type = HostFileType::kDirectory;
    } else {
      entry.type = HostFileType::kRegular;
    }
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(find, &found));
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) err = ErrnoOf(error);
  ::FindClose(find);
  // A directory whose names could be read can be entered.
  if (err == 0) *searchable = true;
  return err;
}

StampClockReading WinHostFs::ReadStampClock() {
  // The file systems stamp with the system time as the clock interrupt
  // leaves it (GetSystemTimeAsFileTime, not the precise one), and the tick
  // count is the never-set clock beside it.
  const std::int64_t before = static_cast<std::int64_t>(::GetTickCount64()) * 1000000;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const std::int64_t after = static_cast<std::int64_t>(::GetTickCount64()) * 1000000;
  const std::int64_t wall = NanosecondsOf(now);
  // The tick count moves in steps of a millisecond or more: the bounds
  // allow one step on either side.
  constexpr std::int64_t kTick = 16000000;
  return StampClockReading{wall, wall - after - kTick, wall - before + kTick};
}

int WinHostFs::StampStep(const std::string& path, HostStampStep* step) {
  *step = HostStampStep{};
  if (IsTop(path)) return 0;
  std::wstring native = NativePathOf(path);
  // The volume of a path is named whether or not the path is there.
  if (::GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES) return PathErrno(native);
  std::wstring volume(MAX_PATH + 1, L'\0');
  if (!::GetVolumePathNameW(native.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return LastErrno();
  volume.resize(std::wcslen(volume.c_str()));
  if (::GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE) return 0;  // the server stamps: not known
  wchar_t kind[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, kind, MAX_PATH + 1)) {
    return LastErrno();
  }
  const std::wstring name = kind;
  // NTFS keeps 100 ns, but writes a directory's times lazily (up to a
  // second late on some versions): a second, not its own digits, bounds it.
  if (name == L"NTFS" || name == L"ReFS") *step = HostStampStep{1000000000, false};
  // FAT keeps modification times in two seconds.
  if (name == L"FAT" || name == L"FAT32" || name == L"exFAT") *step = HostStampStep{2000000000, true};
  return 0;
}

int WinHostFs::CanSearch(const std::string& path) {
  if (IsTop(path)) return 0;
  const std::wstring native = NativePathOf(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathErrno(native);
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

int WinHostFs::Open(const std::string& path, unsigned flags, int* fd) {
  if (IsTop(path)) return (flags & host_open::kWrite) != 0 ? EISDIR : EACCES;
  const std::wstring native = NativePathOf(path);
  const bool read = (flags & host_open::kRead) != 0;
  const bool write = (flags & host_open::kWrite) != 0;
  DWORD access = 0;
  if (read) access |= GENERIC_READ;
  if (write) access |= GENERIC_WRITE;
  const bool create = (flags & host_open::kCreateExclusive) != 0;
  DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS;
  if ((flags & host_open::kNoFollow) != 0) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  if (write && !create) {
    // A directory is never opened for writing, nor a read-only file:
    // Windows refuses that itself, wine run by the superuser does not.
    const DWORD seen = ::GetFileAttributesW(native.c_str());
    if (seen != INVALID_FILE_ATTRIBUTES && (seen & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      if ((seen & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
      if ((seen & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    }
  }
  HANDLE h = ::CreateFileW(native.c_str(), access, kShareAll, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                           attributes | (create ? FILE_ATTRIBUTE_NORMAL : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErrno(native);
  if ((flags & host_open::kNoFollow) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tags{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tags, sizeof tags) &&
        (tags.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tags.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
      ::CloseHandle(h);
      return ELOOP;
    }
  }
  auto d = std::make_shared<Description>();
  d->handle = h;
  d->readable = read;
  d->writable = write;
  std::lock_guard<std::mutex> hold(mutex_);
  *fd = next_fd_++;
  descriptors_.emplace(*fd, std::move(d));
  return 0;
}

int WinHostFs::Read(int fd, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  Description* d = Find(fd);
  if (d == nullptr || !d->readable) return EBADF;
  DWORD n = 0;
  const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(d->handle, buffer, ask, &n, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER) return EISDIR;
    return ErrnoOf(error);
  }
  *got = n;
  return 0;
}

int WinHostFs::Write(int fd, const void* bytes, std::size_t size, std::size_t* put) {
  *put = 0;
  Description* d = Find(fd);
  if (d == nullptr || !d->writable) return EBADF;
  const char* at = static_cast<const char*>(bytes);
  while (*put < size) {
    const std::size_t left = size - *put;
    const DWORD ask = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::WriteFile(d->handle, at + *put, ask, &n, nullptr)) return LastErrno();
    if (n == 0) return ENOSPC;
    *put += n;
  }
  return 0;
}

int WinHostFs::Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now{};
  const DWORD method = from == HostSeek::kStart ? FILE_BEGIN : from == HostSeek::kCurrent ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(d->handle, distance, &now, method)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_NEGATIVE_SEEK ? EINVAL : ErrnoOf(error);
  }
  *position = now.QuadPart;
  return 0;
}

int WinHostFs::Truncate(int fd, std::uint64_t length) {
  Description* d = Find(fd);
  if (d == nullptr || !d->writable) return d == nullptr ? EBADF : EINVAL;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(d->handle, FileEndOfFileInfo, &end, sizeof end)) return LastErrno();
  return 0;
}

int WinHostFs::Fstat(int fd, HostStat* stat) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  return StatOfHandle(d->handle, true, stat);
}

int WinHostFs::Lock(int fd, HostLock kind) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  if (kind == HostLock::kShared ? !d->readable : !d->writable) return EBADF;
  if (d->locked) {
    // Windows converts no lock: the old one goes first.
    OVERLAPPED whole{};
    ::UnlockFileEx(d->handle, 0, MAXDWORD, MAXDWORD, &whole);
    d->locked = false;
  }
  OVERLAPPED whole{};
  DWORD how = LOCKFILE_FAIL_IMMEDIATELY;
  if (kind == HostLock::kExclusive) how |= LOCKFILE_EXCLUSIVE_LOCK;
  if (!::LockFileEx(d->handle, how, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoOf(error);
  }
  d->locked = true;
  return 0;
}

int WinHostFs::TestLock(int fd) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  if (d->locked) {
    OVERLAPPED whole{};
    ::UnlockFileEx(d->handle, 0, MAXDWORD, MAXDWORD, &whole);
    d->locked = false;
  }
  // An exclusive lock can be had only where nobody holds one of either kind.
  OVERLAPPED whole{};
  if (!::LockFileEx(d->handle, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoOf(error);
  }
  OVERLAPPED again{};
  ::UnlockFileEx(d->handle, 0, MAXDWORD, MAXDWORD, &again);
  return 0;
}

int WinHostFs::Duplicate(int fd, int* copy) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return EBADF;
  std::shared_ptr<Description> shared = it->second;
  *copy = next_fd_++;
  descriptors_.emplace(*copy, std::move(shared));
  return 0;
}

int WinHostFs::Fsync(int fd) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  if (!d->writable) return 0;  // nothing of this handle's to flush
  return ::FlushFileBuffers(d->handle) ? 0 : LastErrno();
}

int WinHostFs::Close(int fd) {
  std::shared_ptr<Description> going;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return EBADF;
    going = std::move(it->second);
    descriptors_.erase(it);
  }
  return 0;  // the handle is closed with the description's last descriptor
}

int WinHostFs::SetFileMode(int fd, std::uint32_t permissions) {
  Description* d = Find(fd);
  if (d == nullptr) return EBADF;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(d->handle, FileBasicInfo, &basic, sizeof basic)) return LastErrno();
  if ((permissions & 0222) == 0) {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Times of 0 are left as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  return ::SetFileInformationByHandle(d->handle, FileBasicInfo, &basic, sizeof basic) ? 0 : LastErrno();
}

int WinHostFs::SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  if (Find(fd) == nullptr) return EBADF;
  // Every file is owner 0 and group 0 here; no other can be given.
  return owner == 0 && group == 0 ? 0 : EPERM;
}

int WinHostFs::ListAttributes(int fd, std::vector<std::string>* names) {
  names->clear();
  return Find(fd) == nullptr ? EBADF : 0;
}

int WinHostFs::GetAttribute(int fd, const std::string& /*name*/, std::string* value) {
  value->clear();
  return Find(fd) == nullptr ? EBADF : ENODATA;
}

int WinHostFs::SetAttribute(int fd, const std::string& /*name*/, const std::string& /*value*/) {
  return Find(fd) == nullptr ? EBADF : ENOTSUP;
}

int WinHostFs::RemoveAttribute(int fd, const std::string& /*name*/) {
  return Find(fd) == nullptr ? EBADF : ENODATA;
}

int WinHostFs::SyncDirectory(const std::string& path) {
  // A directory's entries are made durable by the write-through rename;
  // Windows flushes no directory handle on its own.
  return CanSearch(path);
}

int WinHostFs::Rename(const std::string& from, const std::string& to) {
  const std::wstring source = NativePathOf(from);
  const std::wstring target = NativePathOf(to);
  // A file never replaces a directory, nor a directory a file (wine's
  // MoveFileExW would replace a file with a directory).
  const DWORD source_seen = ::GetFileAttributesW(source.c_str());
  if (source_seen == INVALID_FILE_ATTRIBUTES) return PathErrno(source);
  const DWORD target_seen = ::GetFileAttributesW(target.c_str());
  if (target_seen != INVALID_FILE_ATTRIBUTES && IsDirectory(source_seen) != IsDirectory(target_seen)) {
    return IsDirectory(target_seen) ? EISDIR : ENOTDIR;
  }
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return PathErrno(target);
  }
  return 0;
}

int WinHostFs::Unlink(const std::string& path) {
  const std::wstring native = NativePathOf(path);
  const DWORD seen = ::GetFileAttributesW(native.c_str());
  if (seen != INVALID_FILE_ATTRIBUTES && (seen & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (seen & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return EISDIR;
  }
  return ::DeleteFileW(native.c_str()) ? 0 : PathErrno(native);
}

int WinHostFs::MakeHardLink(const std::string& existing, const std::string& path) {
  const std::wstring source = NativePathOf(existing);
  // A directory has no second name.
  if (IsDirectory(::GetFileAttributesW(source.c_str()))) return EPERM;
  return ::CreateHardLinkW(NativePathOf(path).c_str(), source.c_str(), nullptr) ? 0 : LastErrno();
}

std::string WinHostFs::UniqueSuffix() {
  static thread_local std::mt19937_64 draw{std::random_device{}() ^
                                          (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                                          ::GetTickCount64()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix;
  std::uint64_t bits = draw();
  for (std::size_t i = 0; i < kUniqueSuffixLength; ++i) {
    suffix.push_back(kDigits[bits & 0xF]);
    bits >>= 4;
  }
  return suffix;
}

}  // namespace veskaro

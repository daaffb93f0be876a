// A scoped temporary directory on the Windows host, for the tests that run
// over WinHostFs on a real tree.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/win/win_host_fs.h"

namespace veskaro {

// A scoped directory in the test's temporary directory (VESKARO_TEST_TEMP
// under wine, a Unix path on drive Z:; else the system's), removed with
// everything in it.
class WinTempDir {
 public:
  WinTempDir() {
    std::wstring base;
    if (const char* unix_temp = std::getenv("VESKARO_TEST_TEMP"); unix_temp != nullptr && unix_temp[0] == '/') {
      base = NativePathOf(std::string("/Z:") + unix_temp);
    } else {
      wchar_t temp[MAX_PATH + 1] = {};
      ::GetTempPathW(MAX_PATH + 1, temp);
      base = temp;
    }
    if (base.back() != L'\\') base.push_back(L'\\');
    for (unsigned i = 0;; ++i) {
      native_ = base + L"veskaro-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(i);
      if (::CreateDirectoryW(native_.c_str(), nullptr)) break;
    }
    path_ = HostPathOfNative(native_);
  }
  ~WinTempDir() { Remove(native_); }
  const std::string& path() const { return path_; }

 private:
  static void Remove(const std::wstring& dir) {
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = dir + L"\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          // A link is removed, never what it leads to.
          if (!::RemoveDirectoryW(child.c_str())) ::DeleteFileW(child.c_str());
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          Remove(child);
        } else {
          ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileW(child.c_str());
        }
      } while (::FindNextFileW(find, &found));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(dir.c_str());
  }
  std::wstring native_;
  std::string path_;
};

}  // namespace veskaro

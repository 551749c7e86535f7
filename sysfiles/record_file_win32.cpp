// The kept record's file operations on Windows: the data folder is the
// user's roaming application data (the known folder, never an environment
// guess), folders are made with CreateDirectoryW, and games in other windows
// wait for each other with LockFileEx on "record.lock" beside the record
// (a folder cannot be locked there, and the record itself is replaced by a
// rename, which an open, locked file would refuse).
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "sysfiles/record_file.h"
#include "sysfiles/record_folder.h"
#include "sysfiles/win32_text.h"

namespace varleto {

const char kPathSeparator = '\\';

std::string defaultDataFolder() {
  PWSTR roaming = nullptr;
  std::string folder;
  if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming) == S_OK &&
      roaming && roaming[0]) {
    folder = narrow(roaming);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    folder += "\\Varleto";
  }
  ::CoTaskMemFree(roaming);
  return folder;
}

namespace record_folder {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

int readSmallFile(const char* path, char* buf, size_t size, size_t* got) {
  *got = 0;
  wchar_t wide[kWidePathMax];
  if (!widenInto(path, wide, kWidePathMax)) return ENAMETOOLONG;
  const DWORD attributes = ::GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return EISDIR;
  }
  HANDLE file =
      ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errnoOf(::GetLastError());
  int why = 0;
  while (*got < size) {
    DWORD n = 0;
    if (!::ReadFile(file, buf + *got, DWORD(size - *got), &n, nullptr)) {
      why = errnoOf(::GetLastError());
      break;
    }
    if (n == 0) break;
    *got += n;
  }
  ::CloseHandle(file);
  return why;
}

int moveAside(const char* from, const char* to) {
  wchar_t wideFrom[kWidePathMax], wideTo[kWidePathMax];
  if (!widenInto(from, wideFrom, kWidePathMax) || !widenInto(to, wideTo, kWidePathMax)) {
    return ENAMETOOLONG;
  }
  if (!::MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return errnoOf(::GetLastError());
  }
  return 0;
}

int makeFolders(char* folder, size_t length) {
  wchar_t wide[kWidePathMax];
  if (!widenInto(folder, wide, kWidePathMax)) return ENAMETOOLONG;
  size_t n = std::wcslen(wide);
  (void)length;
  // Up from the folder to the first one that is there (a drive, a share,
  // or a folder of the profile), then down again making each.
  size_t ends[256];
  size_t count = 0;
  for (size_t end = n; end > 0 && count < 256;) {
    wide[end] = L'\0';
    const DWORD a = ::GetFileAttributesW(wide);
    if (a != INVALID_FILE_ATTRIBUTES) {
      if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
      break;
    }
    ends[count++] = end;
    while (end > 0 && wide[end - 1] != L'\\' && wide[end - 1] != L'/') --end;
    while (end > 0 && (wide[end - 1] == L'\\' || wide[end - 1] == L'/')) --end;
  }
  // Put the separators back and make the missing folders, top first.
  widenInto(folder, wide, kWidePathMax);
  while (count > 0) {
    const size_t end = ends[--count];
    const wchar_t keep = wide[end];
    wide[end] = L'\0';
    if (!::CreateDirectoryW(wide, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return errnoOf(::GetLastError());
    }
    wide[end] = keep;
  }
  return 0;
}

int Lock::take(const char* folder) {
  wchar_t wide[kWidePathMax];
  if (!widenInto(folder, wide, kWidePathMax - 16)) return ENAMETOOLONG;
  std::wcscat(wide, L"\\record.lock");
  HANDLE file = ::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errnoOf(::GetLastError());
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const int why = errnoOf(::GetLastError());
    ::CloseHandle(file);
    return why;
  }
  handle_ = reinterpret_cast<long long>(file);
  return 0;
}

Lock::~Lock() {
  if (handle_ == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  ::UnlockFileEx(file, 0, 1, 0, &at);
  ::CloseHandle(file);
}

}  // namespace record_folder

}  // namespace varleto

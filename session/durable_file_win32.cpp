// Durable whole-file writes on Windows: the bytes go to a temporary file
// beside the target, FlushFileBuffers takes them to the disk, and
// MoveFileExW with MOVEFILE_WRITE_THROUGH replaces the target and returns
// only once the move itself is on the disk (Windows has no folder to sync).
// A link is written through to the file it names; a device (NUL, a console)
// is written directly.
#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "session/durable_file.h"
#include "session/win32_text.h"

namespace varleto {

namespace {

bool writeAll(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD wrote = 0;
    if (!::WriteFile(h, p, chunk, &wrote, nullptr)) return false;
    if (wrote == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += wrote;
    size -= wrote;
  }
  return true;
}

bool writeDirectly(const wchar_t* path, const void* data, size_t size, int* why) {
  HANDLE h = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = errnoOf(::GetLastError());
    return false;
  }
  const bool ok = writeAll(h, data, size);
  if (!ok) *why = errnoOf(::GetLastError());
  ::CloseHandle(h);
  return ok;
}

}  // namespace

bool writeFileDurably(const char* path, const void* data, size_t size, int* why) {
  static_assert(sizeof(wchar_t) == 2);
  wchar_t target[kWidePathMax];
  if (!widenInto(path, target, kWidePathMax)) {
    *why = ENAMETOOLONG;
    return false;
  }
  // What is there already: a folder, a device, or a file (through any link:
  // the final path is the file that gets replaced).
  HANDLE there = ::CreateFileW(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (there != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = ::GetFileType(there);
    if (type != FILE_TYPE_DISK) {
      ::CloseHandle(there);
      return writeDirectly(target, data, size, why);
    }
    if (::GetFileInformationByHandle(there, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::CloseHandle(there);
      *why = EISDIR;
      return false;
    }
    wchar_t final[kWidePathMax];
    const DWORD n = ::GetFinalPathNameByHandleW(there, final, DWORD(kWidePathMax), 0);
    ::CloseHandle(there);
    if (n > 0 && n < kWidePathMax) std::wmemcpy(target, final, n + 1);
  }
  // Beside the file, under a name of this process's own.
  wchar_t temp[kWidePathMax];
  const int len = std::swprintf(temp, kWidePathMax, L"%ls.new-%lu", target,
                                static_cast<unsigned long>(::GetCurrentProcessId()));
  if (len < 0) {
    *why = ENAMETOOLONG;
    return false;
  }
  HANDLE h =
      ::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = errnoOf(::GetLastError());
    return false;
  }
  bool ok = writeAll(h, data, size);
  // A full disk may only show once the data reaches it.
  if (ok && !::FlushFileBuffers(h)) ok = false;
  if (!ok) *why = errnoOf(::GetLastError());
  ::CloseHandle(h);
  if (ok && !::MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = errnoOf(::GetLastError());
    ok = false;
  }
  if (!ok) ::DeleteFileW(temp);
  return ok;
}

}  // namespace varleto

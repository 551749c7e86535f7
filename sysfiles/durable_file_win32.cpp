// Durable whole-file writes on Windows: the bytes go to a temporary file
// beside the target, FlushFileBuffers takes them to the disk, and
// MoveFileExW with MOVEFILE_WRITE_THROUGH replaces the target and returns
// only once the move itself is on the disk (Windows has no folder to sync).
// A link is written through to the file it names; a device (NUL, a console)
// is written directly. The temporary file is always one this call makes
// anew (CREATE_NEW, its name's links never followed), so that nothing
// someone planted beside the target is opened; a writable file in a folder
// that takes no new file is written in place, as on other systems.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>

#include "sysfiles/durable_file.h"
#include "sysfiles/win32_text.h"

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

// Writes the bytes to an open handle, takes them to the disk where flush
// is true and closes it; false with *why set on the first failure. A full
// disk may only show once the data reaches it.
bool writeAndClose(HANDLE h, const void* data, size_t size, bool flush, int* why) {
  bool ok = writeAll(h, data, size);
  if (ok && flush && !::FlushFileBuffers(h)) ok = false;
  if (!ok) *why = errnoOf(::GetLastError());
  ::CloseHandle(h);
  return ok;
}

bool writeDirectly(const wchar_t* path, const void* data, size_t size, int* why) {
  HANDLE h = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = errnoOf(::GetLastError());
    return false;
  }
  return writeAndClose(h, data, size, false, why);
}

// Makes a temporary file of this process's own beside target: "TARGET.new-"
// with the process id and a number that differs from try to try. Always a
// new file (CREATE_NEW), and a link at the name is not followed (it is the
// link that is there, so the name is taken): the next name is tried. The
// handle, or INVALID_HANDLE_VALUE with the last error set when none can be
// made.
HANDLE makeTemporary(const wchar_t* target, wchar_t (&temp)[kWidePathMax]) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  uint64_t salt = uint64_t(now.QuadPart) ^ (uint64_t(::GetTickCount64()) << 20);
  const unsigned long pid = static_cast<unsigned long>(::GetCurrentProcessId());
  for (int tries = 0; tries < 64; ++tries) {
    const int n = std::swprintf(temp, kWidePathMax, L"%ls.new-%lu-%lx", target, pid,
                                static_cast<unsigned long>(salt & 0xFFFFFFu));
    if (n < 0) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = ::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = ::GetLastError();
    // A name taken by a folder, or by a file being deleted, is refused as
    // access denied: taken all the same, unlike a folder that takes no file.
    const bool taken =
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(temp) != INVALID_FILE_ATTRIBUTES);
    if (!taken) {
      ::SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    salt = salt * 6364136223846793005ull + 1442695040888963407ull;
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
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
  bool fileThere = false;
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
    fileThere = true;
    wchar_t final[kWidePathMax];
    const DWORD n = ::GetFinalPathNameByHandleW(there, final, DWORD(kWidePathMax), 0);
    ::CloseHandle(there);
    if (n > 0 && n < kWidePathMax) std::wmemcpy(target, final, n + 1);
  }
  // Beside the file, under a name of this process's own, so that two runs
  // writing the same file at once do not mix.
  wchar_t temp[kWidePathMax];
  HANDLE h = makeTemporary(target, temp);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder that takes no new file may still hold a file that can be
    // written: that is written in place, without the whole-or-nothing
    // guarantee (checkWritable lets it through as well).
    const DWORD cannot = ::GetLastError();
    if (cannot == ERROR_ACCESS_DENIED && fileThere) {
      HANDLE in = ::CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (in != INVALID_HANDLE_VALUE) return writeAndClose(in, data, size, true, why);
    }
    *why = errnoOf(cannot);
    return false;
  }
  bool ok = writeAndClose(h, data, size, true, why);
  if (ok && !::MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = errnoOf(::GetLastError());
    ok = false;
  }
  if (!ok) ::DeleteFileW(temp);
  return ok;
}

}  // namespace varleto

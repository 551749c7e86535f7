// Durable whole-file writes on Windows: the bytes go to a temporary file
// beside the target, FlushFileBuffers takes them to the disk, and
// MoveFileExW with MOVEFILE_WRITE_THROUGH replaces the target and returns
// only once the move itself is on the disk (Windows has no folder to sync).
// A link is written through to the file it names; a device (NUL, a console)
// is written directly. The temporary file is always one this call makes
// anew (CREATE_NEW, its name's links never followed), so that nothing
// someone planted beside the target is opened; a writable file in a folder
// that takes no new file is written in place, as on other systems. A
// stream (a video) is written into such a file too, and moved over the
// target the same way by commit().
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "sysfiles/durable_file.h"
#include "sysfiles/win32_text.h"

namespace varleto {

namespace {

bool writeAll(HANDLE file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD wrote = 0;
    if (!::WriteFile(file, p, chunk, &wrote, nullptr)) return false;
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
bool writeAndClose(HANDLE file, const void* data, size_t size, bool flush, int* why) {
  bool ok = writeAll(file, data, size);
  if (ok && flush && !::FlushFileBuffers(file)) ok = false;
  if (!ok) *why = errnoOf(::GetLastError());
  ::CloseHandle(file);
  return ok;
}

bool writeDirectly(const wchar_t* path, const void* data, size_t size, int* why) {
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = errnoOf(::GetLastError());
    return false;
  }
  return writeAndClose(file, data, size, false, why);
}

// Makes a temporary file of this process's own beside target: "TARGET.new-"
// with the process id and a number that differs from try to try. Always a
// new file (CREATE_NEW), and a link at the name is not followed (it is the
// link that is there, so the name is taken): the next name is tried. The
// handle, or INVALID_HANDLE_VALUE with the last error set when none can be
// made.
HANDLE makeTemporary(const wchar_t* target, wchar_t (&temp)[kWidePathMax],
                     DWORD access = GENERIC_WRITE, DWORD share = 0) {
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
    HANDLE file = ::CreateFileW(temp, access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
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

// What a path names already, through any link.
enum class There { kNothing, kFile, kFolder, kDevice };

// What target names; for a file, target becomes its final path (through
// any link: the file that gets replaced).
There whatIsAt(wchar_t (&target)[kWidePathMax]) {
  HANDLE there = ::CreateFileW(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (there == INVALID_HANDLE_VALUE) return There::kNothing;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(there) != FILE_TYPE_DISK) {
    ::CloseHandle(there);
    return There::kDevice;
  }
  if (::GetFileInformationByHandle(there, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(there);
    return There::kFolder;
  }
  wchar_t final[kWidePathMax];
  const DWORD n = ::GetFinalPathNameByHandleW(there, final, DWORD(kWidePathMax), 0);
  ::CloseHandle(there);
  if (n > 0 && n < kWidePathMax) std::wmemcpy(target, final, n + 1);
  return There::kFile;
}

}  // namespace

bool writeFileDurably(const char* path, const void* data, size_t size, int* why) {
  static_assert(sizeof(wchar_t) == 2);
  wchar_t target[kWidePathMax];
  if (!widenInto(path, target, kWidePathMax)) {
    *why = ENAMETOOLONG;
    return false;
  }
  // What is there already: a folder, a device, or a file.
  const There there = whatIsAt(target);
  if (there == There::kDevice) return writeDirectly(target, data, size, why);
  if (there == There::kFolder) {
    *why = EISDIR;
    return false;
  }
  const bool fileThere = there == There::kFile;
  // Beside the file, under a name of this process's own, so that two runs
  // writing the same file at once do not mix.
  wchar_t temp[kWidePathMax];
  HANDLE file = makeTemporary(target, temp);
  if (file == INVALID_HANDLE_VALUE) {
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
  bool ok = writeAndClose(file, data, size, true, why);
  if (ok && !::MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = errnoOf(::GetLastError());
    ok = false;
  }
  if (!ok) ::DeleteFileW(temp);
  return ok;
}

// The stream keeps its paths in wide characters for the calls, and the one
// being written in UTF-8 for the muxer, which opens it again by that name to
// read it back (so the temporary file is shared for reading).
bool DurableStream::open(const char* path, int* why) {
  abandon();
  static_assert(sizeof(wchar_t) == 2);
  wchar_t target[kWidePathMax];
  if (!widenInto(path, target, kWidePathMax)) {
    *why = ENAMETOOLONG;
    return false;
  }
  const There there = whatIsAt(target);
  if (there == There::kFolder) {
    *why = EISDIR;
    return false;
  }
  direct_ = there == There::kDevice;
  path_ = target;
  HANDLE file;
  if (direct_) {
    file = ::CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    writing_ = narrow(path_);
  } else {
    wchar_t temp[kWidePathMax];
    file = makeTemporary(target, temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    if (file != INVALID_HANDLE_VALUE) {
      temp_ = temp;
      writing_ = narrow(temp_);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    *why = errnoOf(::GetLastError());
    return false;
  }
  handle_ = file;
  seekable_ = ::GetFileType(file) == FILE_TYPE_DISK;
  return true;
}

bool DurableStream::write(const void* data, size_t size, int* why) {
  if (!handle_) {
    *why = EBADF;
    return false;
  }
  if (writeAll(static_cast<HANDLE>(handle_), data, size)) return true;
  *why = errnoOf(::GetLastError());
  return false;
}

long long DurableStream::read(void* data, size_t size) {
  DWORD got = 0;
  const DWORD want = size > (1u << 30) ? (1u << 30) : DWORD(size);
  if (!handle_ || !::ReadFile(static_cast<HANDLE>(handle_), data, want, &got, nullptr)) {
    errno = handle_ ? errnoOf(::GetLastError()) : EBADF;
    return -1;
  }
  return static_cast<long long>(got);
}

int64_t DurableStream::seek(int64_t offset, int whence) {
  if (!seekable_) return -1;
  const DWORD how = whence == SEEK_END ? FILE_END : whence == SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
  LARGE_INTEGER to{}, at{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(static_cast<HANDLE>(handle_), to, &at, how)) return -1;
  return int64_t(at.QuadPart);
}

bool DurableStream::commit(int* why) {
  if (!handle_) {
    *why = EBADF;
    return false;
  }
  HANDLE file = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (direct_) {
    if (::CloseHandle(file)) return true;
    *why = errnoOf(::GetLastError());
    return false;
  }
  // A full disk may only show once the data reaches it.
  bool ok = ::FlushFileBuffers(file) != 0;
  if (!ok) *why = errnoOf(::GetLastError());
  ::CloseHandle(file);
  if (ok && !::MoveFileExW(temp_.c_str(), path_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = errnoOf(::GetLastError());
    ok = false;
  }
  if (!ok) ::DeleteFileW(temp_.c_str());
  return ok;
}

void DurableStream::abandon() {
  if (!handle_) return;
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!direct_) ::DeleteFileW(temp_.c_str());
}

}  // namespace varleto

/*
 * Converts text between UTF-8 and UTF-16 and maps Windows error codes to errno values. The string
 * versions call the system twice, first to measure and then to fill; widenInto fills the caller's
 * buffer in one call, for code that must not allocate.
 */
#include "sysfiles/win32_text.h"

#include <windows.h>

#include <cerrno>

namespace varleto {

std::wstring widen(std::string_view utf8) {
  // The system call rejects a length of 0, so empty text is answered here.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Measured in bytes, which can exceed the wide characters: one U+00E9 becomes two bytes.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr,
                          nullptr);
  }
  return out;
}

bool widenInto(const char* utf8, wchar_t* out, size_t cap) {
  if (cap == 0) return false;
  if (*utf8 == '\0') {
    out[0] = L'\0';
    return true;
  }
  // Length -1 converts the terminator too, so cap must have room for it: ten ASCII letters need
  // 11.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, int(cap));
  if (n <= 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int errnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    // A missing folder counts as a missing file, so SettingsFile::load gives the defaults
    // silently.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

}  // namespace varleto

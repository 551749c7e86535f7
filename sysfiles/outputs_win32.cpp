// The outputs of a run on Windows, with the rules of outputs_common.cpp:
// names checked first, then the files opened without truncating, compared by
// identity (the volume's serial number and the file's identifier), which sees
// through every spelling of one file: case, short names, "\\?\" paths,
// "/" or "\", hard and symbolic links, junctions. NUL and the console are
// character devices and never clash. Files are written in binary mode, so
// the bytes are those of every other build.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sysfiles/outputs.h"
#include "sysfiles/outputs_system.h"
#include "sysfiles/win32_text.h"

namespace varleto {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows refuses a file another program holds open without sharing it
// (a Command Prompt's "> file" does that): said as such, not as a
// permission.
bool busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

std::string reason(DWORD error) {
  if (busy(error)) return "it is open in another program";
  return std::strerror(errnoOf(error));
}

FileIdentity identityOf(HANDLE file) {
  FileIdentity id;
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return id;
  const DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_CHAR) {
    id.known = true;
    id.character = true;
    return id;
  }
  if (type != FILE_TYPE_DISK) return id;
  // The full identifier where the system has it (Windows 8 and later; also
  // the one way Wine answers for the standard handles it passes on), else
  // the volume serial number and file index of GetFileInformationByHandle,
  // the same values in their narrower form.
  FILE_ID_INFO full;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &full, sizeof full)) {
    id.device = uint32_t(full.VolumeSerialNumber);
    std::memcpy(&id.inode, full.FileId.Identifier, 8);
    std::memcpy(&id.inodeHigh, full.FileId.Identifier + 8, 8);
  } else if (::GetFileInformationByHandle(file, &info)) {
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  } else {
    return id;
  }
  id.known = true;
  return id;
}

// The identity of what a path names now; unknown when nothing is there.
FileIdentity identityOfWidePath(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileIdentity id = identityOf(file);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return id;
}

// A volume serial number of 0 says nothing: Wine gives it for the standard
// handles it passes on from the Unix side (their file identifiers are
// right). There the identifiers alone decide; at worst a run is refused
// with the message that names the two files.
bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && !a.character && !b.character &&
         (a.device == b.device || a.device == 0 || b.device == 0) && a.inode == b.inode &&
         a.inodeHigh == b.inodeHigh;
}

// The folder part of a path as the user wrote it ("." when none), split
// at its last "/" or "\".
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

// Makes a hidden file in folder and removes it again (it is deleted as it is
// closed): whether this user may make files there, whatever decides it (the
// folder's rights, a read-only medium, a policy). A name that happens to be
// taken is tried again under another.
bool folderTakesNewFiles(const std::string& folder, DWORD* why) {
  std::wstring base = widen(folder);
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  base += L".varleto-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  for (int i = 0; i < 16; ++i) {
    const std::wstring probe = base + std::to_wstring(i);
    HANDLE h = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    *why = ::GetLastError();
    if (*why != ERROR_FILE_EXISTS && *why != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// The full path Windows makes of a name (trailing dots and spaces dropped,
// "/" turned to "\"), split into folder and last name.
bool fullPath(const std::string& path, std::wstring* folder, std::wstring* name) {
  const std::wstring wide = widen(path);
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  wchar_t* last = nullptr;
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), &last);
  if (n == 0 || n >= full.size() || last == nullptr) return false;
  *name = last;
  *folder = full.substr(0, size_t(last - full.data()));
  return true;
}

}  // namespace

// Whether two paths name one file: the same identity where both exist; for
// names not there yet, the same folder (by identity) and the same name
// (case-insensitively, as Windows compares names).
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const FileIdentity ia = identityOfWidePath(widen(a)), ib = identityOfWidePath(widen(b));
  if (ia.known || ib.known) return sameIdentity(ia, ib);
  std::wstring fa, na, fb, nb;
  if (!fullPath(a, &fa, &na) || !fullPath(b, &fb, &nb)) return false;
  if (::CompareStringOrdinal(na.c_str(), int(na.size()), nb.c_str(), int(nb.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  const FileIdentity da = identityOfWidePath(fa), db = identityOfWidePath(fb);
  return da.known ? sameIdentity(da, db)
                  : ::CompareStringOrdinal(fa.c_str(), int(fa.size()), fb.c_str(), int(fb.size()),
                                           TRUE) == CSTR_EQUAL;
}

bool checkWritable(const std::string& path, std::string* error, bool* refused) {
  if (refused) *refused = false;
  auto refuse = [&](std::string why) {
    *error = std::move(why);
    if (refused) *refused = true;
    return false;
  };
  const std::wstring wide = widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      *error = outputs_system::isAFolder(path);
      return false;
    }
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD why = ::GetLastError();
      // Held open by another program, perhaps the shell that sends this
      // program's standard output there: told apart once the outputs are
      // opened.
      if (busy(why)) return true;
      return refuse(outputs_system::fileRefused(path, reason(why)));
    }
    ::CloseHandle(file);
    return true;
  }
  const DWORD missing = ::GetLastError();
  // NUL, CON and the other devices have no attributes on every version.
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) {
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    return refuse(outputs_system::pathRefused(path, reason(missing)));
  }
  const std::string dir = folderOf(path);
  const DWORD folder = ::GetFileAttributesW(widen(dir).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = ::GetLastError();
    if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
      return refuse(outputs_system::folderRefused(path, dir, reason(why)));
    }
    *error = outputs_system::folderMissing(path, dir, reason(why));
    return false;
  }
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = outputs_system::notAFolder(path, dir);
    return false;
  }
  // Whether the folder lets this user make files: a file the run makes only
  // at its end (a screenshot) would fail after the whole run, so one is made
  // here and gone again at once, and a folder that takes none is refused
  // before the first tick, as on Linux.
  DWORD why = 0;
  if (!folderTakesNewFiles(dir, &why)) {
    return refuse(outputs_system::folderRefused(path, dir, reason(why)));
  }
  return true;
}

bool readerGone(int why) {
  // The C library keeps the system's own error of its last failed write
  // (_doserrno): a pipe whose reader closed it is "being closed", "broken"
  // or, under Wine, "not connected" (EINVAL or EPIPE to the C library).
  const unsigned long system = _doserrno;
  return system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE ||
         system == ERROR_PIPE_NOT_CONNECTED || why == EPIPE;
}

FileIdentity identifyOpenFile(int fd) {
  return identityOf(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

bool oneFile(const FileIdentity& a, const FileIdentity& b) {
  return sameIdentity(a, b);
}

namespace outputs_system {

bool openUntruncated(const std::string& path, OutputFile* out, std::string* error) {
  const std::wstring wide = widen(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD why = 0;
  for (int tries = 0; tries < 8; ++tries) {
    file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      out->created = true;
      break;
    }
    why = ::GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) break;
    // There already: opened as it is (it may be gone again by now).
    file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    why = ::GetLastError();
    if (why != ERROR_FILE_NOT_FOUND) break;
  }
  if (file == INVALID_HANDLE_VALUE && busy(why)) {
    // Its identity all the same (asking for none of its contents is never
    // refused), to see whether it is this program's own standard output.
    out->busy = why;
    out->id = identityOfWidePath(wide);
    return true;
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot create " + path + ": " + reason(why) + "; choose another file or folder";
    return false;
  }
  out->handle = reinterpret_cast<intptr_t>(file);
  out->disk = ::GetFileType(file) == FILE_TYPE_DISK;
  out->id = identityOf(file);
  return true;
}

bool checkNotBusy(const OutputFile& file, const std::string& path, std::string* error) {
  if (!file.busy) return true;
  *error =
      "cannot write " + path + ": " + reason(file.busy) + "; close it there or choose another file";
  return false;
}

bool empty(const OutputFile& file, const std::string& path, std::string* error) {
  if (!file.disk || file.created) return true;
  FILE_END_OF_FILE_INFO end{};
  if (::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle), FileEndOfFileInfo, &end,
                                   sizeof end)) {
    return true;
  }
  *error =
      "cannot empty " + path + ": " + reason(::GetLastError()) + "; choose another file or folder";
  return false;
}

// A C stream over the handle, in binary mode: "\n" stays one byte. Once the
// C library's descriptor is made it owns the handle: closing it closes the
// handle, which then is no longer file's to close.
std::FILE* streamOf(OutputFile* file, const std::string& path, std::string* error) {
  const int fd = ::_open_osfhandle(file->handle, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::_close(fd);
    file->handle = -1;
    return nullptr;
  }
  file->streamed = true;
  // Large blocks: a trace line can be tens of kilobytes.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

void giveUp(OutputFile* file, const std::string& path) {
  if (file->handle != -1 && !file->streamed) ::CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  if (file->created) ::DeleteFileW(widen(path).c_str());
  *file = OutputFile{};
}

FileIdentity identityOfPath(const std::string& path) {
  return identityOfWidePath(widen(path));
}

FileIdentity identityOfStandardOutput() {
  return identityOf(::GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace outputs_system

}  // namespace varleto

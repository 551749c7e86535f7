// The outputs of a run on Windows, with the rules of outputs.cpp: names
// checked first, then the files opened without truncating and compared by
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

#include "session/outputs.h"
#include "session/win32_text.h"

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

FileIdentity identityOf(HANDLE h) {
  FileIdentity id;
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return id;
  const DWORD type = ::GetFileType(h);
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
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    id.device = uint32_t(full.VolumeSerialNumber);
    std::memcpy(&id.inode, full.FileId.Identifier, 8);
    std::memcpy(&id.inodeHigh, full.FileId.Identifier + 8, 8);
  } else if (::GetFileInformationByHandle(h, &info)) {
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  } else {
    return id;
  }
  id.known = true;
  return id;
}

// The identity of what a path names now; unknown when nothing is there.
FileIdentity identityOfPath(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileIdentity id = identityOf(h);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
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
  const FileIdentity ia = identityOfPath(widen(a)), ib = identityOfPath(widen(b));
  if (ia.known || ib.known) return sameIdentity(ia, ib);
  std::wstring fa, na, fb, nb;
  if (!fullPath(a, &fa, &na) || !fullPath(b, &fb, &nb)) return false;
  if (::CompareStringOrdinal(na.c_str(), int(na.size()), nb.c_str(), int(nb.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  const FileIdentity da = identityOfPath(fa), db = identityOfPath(fb);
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
      *error = "cannot write " + path + ": it is a directory, give a file name";
      return false;
    }
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD why = ::GetLastError();
      // Held open by another program, perhaps the shell that sends this
      // program's standard output there: told apart once the outputs are
      // opened.
      if (busy(why)) return true;
      return refuse("cannot write " + path + ": " + reason(why) + "; choose another file");
    }
    ::CloseHandle(h);
    return true;
  }
  const DWORD missing = ::GetLastError();
  // NUL, CON and the other devices have no attributes on every version.
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) {
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    return refuse("cannot write " + path + ": " + reason(missing) + "; choose another path");
  }
  const std::string dir = folderOf(path);
  const DWORD folder = ::GetFileAttributesW(widen(dir).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = ::GetLastError();
    const std::string text = "cannot write " + path + ": folder " + dir + ": " + reason(why);
    if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
      return refuse(text + "; choose another folder");
    }
    *error = text + "; create the folder or choose another path";
    return false;
  }
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "cannot write " + path + ": " + dir + " is not a folder; choose another path";
    return false;
  }
  // Whether the folder lets this user make files: a file the run makes only
  // at its end (a screenshot) would fail after the whole run, so one is made
  // here and gone again at once, and a folder that takes none is refused
  // before the first tick, as on Linux.
  DWORD why = 0;
  if (!folderTakesNewFiles(dir, &why)) {
    return refuse("cannot write " + path + ": folder " + dir + ": " + reason(why) +
                  "; choose another folder");
  }
  return true;
}

bool readerGone(std::FILE* stream) {
  (void)stream;
  // The C library keeps the system's own error of its last failed write
  // (_doserrno): a pipe whose reader closed it is "being closed", "broken"
  // or, under Wine, "not connected" (EINVAL or EPIPE to the C library).
  const unsigned long why = _doserrno;
  return why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE || why == ERROR_PIPE_NOT_CONNECTED ||
         errno == EPIPE;
}

FileIdentity identifyOpenFile(int fd) {
  return identityOf(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

bool oneFile(const FileIdentity& a, const FileIdentity& b) {
  return sameIdentity(a, b);
}

namespace {

// An output opened for writing, not yet truncated.
struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool created = false;  // this run made the file: removed again if refused
  bool disk = false;
  DWORD busy = 0;  // held open by another program: the error, and no handle
  FileIdentity id;
};

bool openUntruncated(const std::string& path, Opened* out, std::string* error) {
  const std::wstring wide = widen(path);
  DWORD why = 0;
  for (int tries = 0; tries < 8; ++tries) {
    out->handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out->handle != INVALID_HANDLE_VALUE) {
      out->created = true;
      break;
    }
    why = ::GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) break;
    // There already: opened as it is (it may be gone again by now).
    out->handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out->handle != INVALID_HANDLE_VALUE) break;
    why = ::GetLastError();
    if (why != ERROR_FILE_NOT_FOUND) break;
  }
  if (out->handle == INVALID_HANDLE_VALUE && busy(why)) {
    // Its identity all the same (asking for none of its contents is never
    // refused), to see whether it is this program's own standard output.
    out->busy = why;
    out->id = identityOfPath(wide);
    return true;
  }
  if (out->handle == INVALID_HANDLE_VALUE) {
    *error = "cannot create " + path + ": " + reason(why) + "; choose another file or folder";
    return false;
  }
  out->disk = ::GetFileType(out->handle) == FILE_TYPE_DISK;
  out->id = identityOf(out->handle);
  return true;
}

void abandon(Opened* files, const std::string* const* paths, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (files[i].handle == INVALID_HANDLE_VALUE) continue;
    ::CloseHandle(files[i].handle);
    if (files[i].created) ::DeleteFileW(widen(*paths[i]).c_str());
    files[i].handle = INVALID_HANDLE_VALUE;
  }
}

// A C stream over the handle, in binary mode: "\n" stays one byte.
std::FILE* streamOf(HANDLE h) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  std::FILE* f = ::_fdopen(fd, "wb");
  if (!f) {
    ::_close(fd);
    return nullptr;
  }
  // Large blocks: a trace line can be tens of kilobytes.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

}  // namespace

bool RunOutputs::open(const Options& options, std::string* error, FileIdentity standardOutput) {
  failure_ = 1;
  recordPath_ = options.recordPath;
  tracePath_ = options.tracePath == "-" ? std::string() : options.tracePath;
  Opened files[2];
  const std::string* paths[2] = {&recordPath_, &tracePath_};
  for (int i = 0; i < 2; ++i) {
    if (paths[i]->empty()) continue;
    if (!openUntruncated(*paths[i], &files[i], error)) {
      abandon(files, paths, 2);
      return false;
    }
  }
  const bool toStandardOutput = options.tracePath == "-" || options.stdio;
  if (toStandardOutput && !standardOutput.known) {
    standardOutput = identityOf(::GetStdHandle(STD_OUTPUT_HANDLE));
  }
  FileIdentity replay;
  if (!options.replayPath.empty()) replay = identityOfPath(widen(options.replayPath));
  const std::string clash =
      clashOf(files[0].id, files[1].id, toStandardOutput, standardOutput, replay, options);
  if (!clash.empty()) {
    abandon(files, paths, 2);
    *error = clash;
    failure_ = 2;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (files[i].busy) {
      *error = "cannot write " + *paths[i] + ": " + reason(files[i].busy) +
               "; close it there or choose another file";
      abandon(files, paths, 2);
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (files[i].handle == INVALID_HANDLE_VALUE || !files[i].disk || files[i].created) continue;
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(files[i].handle, FileEndOfFileInfo, &end, sizeof end)) {
      *error = "cannot empty " + *paths[i] + ": " + reason(::GetLastError()) +
               "; choose another file or folder";
      abandon(files, paths, 2);
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (files[i].handle == INVALID_HANDLE_VALUE) continue;
    std::FILE* f = streamOf(files[i].handle);
    if (!f) {
      *error = "cannot write " + *paths[i] + ": " + std::strerror(errno);
      abandon(files, paths, 2);
      return false;
    }
    files[i].handle = INVALID_HANDLE_VALUE;
    (i == 0 ? record_ : trace_) = f;
  }
  failure_ = 0;
  return true;
}

}  // namespace varleto

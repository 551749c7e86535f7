// The few file operations the kept record needs that differ between
// systems: reading its small file, keeping one aside, making its folders and
// holding the lock
// that games in other windows wait for. POSIX in record_file.cpp, Windows in
// record_file_win32.cpp. Each allocates nothing and gives an errno value.
#pragma once

#include <cstddef>

namespace varleto::record_folder {

// A folder separator of this system ('/'; also '\\' on Windows).
bool isSeparator(char c);

// Reads up to size bytes of path into buf (*got of them). 0 when read,
// ENOENT or ENOTDIR when there is no such file (or no folder for it), else
// the reason (EISDIR for a folder in the file's place).
int readSmallFile(const char* path, char* buf, size_t size, size_t* got);

// Renames the file from to the name to, replacing a file there. 0 or the
// reason.
int moveAside(const char* from, const char* to);

// Makes folder and every missing folder above it. 0 or the reason.
// folder is changed while it works, and given back as it was.
int makeFolders(char* folder, size_t length);

// An exclusive lock on the record of a folder, held until destroyed.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();
  // Waits for the lock. 0 or the reason.
  int take(const char* folder);

 private:
  long long handle_ = -1;
};

}  // namespace varleto::record_folder

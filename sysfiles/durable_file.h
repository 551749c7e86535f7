// Writing a whole file so that it is either all there or not changed at
// all, even when the machine stops halfway: the bytes go to a temporary file
// beside it, which is flushed to the disk, renamed over the file, and the
// folder's entry flushed too. Screenshots and the kept record are written
// this way.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <string>
#endif

namespace varleto {

// Writes size bytes to path through a temporary file beside it (path with
// ".new-", the process id and a number), always one this call creates anew:
// a name planted there beforehand, a link above all, is never followed. A
// symbolic link at path itself is written through: the file it names is
// replaced. A path that already names something other than a regular file
// (a terminal, /dev/null, a FIFO) is written directly instead: there is
// nothing to replace there. So is a writable file in a folder that takes no
// new file (checkWritable in sysfiles/outputs.h lets both through). A folder
// that cannot be opened to flush it after the rename is no failure. False
// with *why set to the errno of the first failure; no temporary file is left
// behind. Allocates nothing.
bool writeFileDurably(const char* path, const void* data, size_t size, int* why);

// The same for a file too large to hold in memory (a video): written piece by
// piece, with seeks, into the temporary file beside path, and put under its
// name only by commit(). A path naming something other than a regular file
// is written directly, unseekable. While it is written, the temporary file
// may be opened again by its name to be read (the muxer moving its index). Destroyed without
// commit(), the temporary file is removed and path is left as it was.
class DurableStream {
 public:
  DurableStream() = default;
  DurableStream(const DurableStream&) = delete;
  DurableStream& operator=(const DurableStream&) = delete;
  ~DurableStream() { abandon(); }

  // False with *why set to the errno when nothing can be written.
  bool open(const char* path, int* why);
  bool write(const void* data, size_t size, int* why);
  // Reads back what was written (a muxer moving its index to the front);
  // the count read, 0 at the end, -1 on failure.
  long long read(void* data, size_t size);
  // lseek's; -1 when the file cannot seek.
  int64_t seek(int64_t offset, int whence);
  bool seekable() const { return seekable_; }
  // The file being written (the temporary one until commit()), in UTF-8.
#ifdef _WIN32
  const char* writing() const {
    return writing_.c_str();
  }
#else
  const char* writing() const {
    return direct_ ? path_ : temp_;
  }
#endif
  // Flushes the file to the disk and renames it over path; false with *why
  // set, the temporary file removed.
  bool commit(int* why);
  // Closes and removes the temporary file; nothing when none is open.
  void abandon();

 private:
  bool seekable_ = false;
  bool direct_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;  // the file's HANDLE, null when none is open
  std::wstring path_, temp_;
  std::string writing_;
#else
  int fd_ = -1;
  char path_[PATH_MAX] = {};
  char temp_[PATH_MAX] = {};
#endif
};

}  // namespace varleto

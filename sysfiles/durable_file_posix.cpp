#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysfiles/durable_file.h"

namespace varleto {

namespace {

// Some file systems and devices cannot be synced; that is no failure of the
// write.
bool syncFailed(int fd) {
  return ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP;
}

// Writes all the bytes, through interruptions and short writes.
bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Flushes the folder that holds path, so that a rename in it lasts. A
// folder that cannot be opened (one the user may enter and write but not
// read, mode d-wx------) cannot be flushed by anyone: the file is whole and
// renamed already, so that is no failure.
bool syncFolder(const char* path) {
  char folder[PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
  } else {
    const size_t n = slash == path ? 1 : size_t(slash - path);
    if (n >= sizeof folder) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(folder, path, n);
    folder[n] = '\0';
  }
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Refused for its permissions: nobody can flush it. Any other failure
  // (no descriptors left, an I/O error) leaves the rename unsure.
  if (fd < 0) return errno == EACCES || errno == EPERM;
  const bool ok = !syncFailed(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// Makes a temporary file of this process's own beside path: "PATH.new-" with
// the process id and a number that differs from try to try. It is always a
// new file (O_EXCL), never a name someone else put there: a link planted
// under the name is not followed, the next name is tried instead. -1 with
// errno set when none can be made.
int makeTemporary(const char* path, char (&temp)[PATH_MAX]) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long salt = (unsigned long)(now.tv_nsec) ^ ((unsigned long)(now.tv_sec) << 20);
  for (int tries = 0; tries < 64; ++tries) {
    const int n = std::snprintf(temp, sizeof temp, "%s.new-%ld-%lx", path, long(::getpid()),
                                salt & 0xFFFFFFul);
    if (n < 0 || size_t(n) >= sizeof temp) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    salt = salt * 6364136223846793005ul + 1442695040888963407ul;
  }
  errno = EEXIST;
  return -1;
}

// Flushes the bytes written to fd to the disk and closes it; false with
// *why set on the first failure. A full disk may only show once the data
// reaches it.
bool finish(int fd, bool ok, int* why) {
  if (ok && syncFailed(fd)) {
    *why = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *why = errno;
    ok = false;
  }
  return ok;
}

// Writes the bytes straight into path (following a link), creating it if
// need be.
bool writeDirectly(const char* path, const void* data, size_t size, int* why) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = errno;
    return false;
  }
  bool ok = writeAll(fd, data, size);
  if (!ok) *why = errno;
  if (::close(fd) != 0 && ok) {
    *why = errno;
    ok = false;
  }
  return ok;
}

}  // namespace

bool writeFileDurably(const char* path, const void* data, size_t size, int* why) {
  // A symbolic link is written through, as opening it would: the file
  // replaced is the one it names, in that file's folder. A link that names
  // nothing yet gets its file made where it points.
  char target[PATH_MAX];
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::realpath(path, target) == nullptr) return writeDirectly(path, data, size, why);
    path = target;
  }
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      *why = EISDIR;
      return false;
    }
    return writeDirectly(path, data, size, why);
  }
  // Beside the file, under a name of this process's own, so that two runs
  // writing the same file at once do not mix.
  char temp[PATH_MAX];
  const int fd = makeTemporary(path, temp);
  if (fd < 0) {
    // A folder that takes no new file (mode 555, say) may still hold a file
    // that can be written: that is written in place, as before there was a
    // temporary file, without the whole-or-nothing guarantee.
    const int cannot = errno;
    if ((cannot == EACCES || cannot == EPERM) && ::access(path, W_OK) == 0) {
      const int in = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
      if (in >= 0) {
        const bool ok = writeAll(in, data, size);
        if (!ok) *why = errno;
        return finish(in, ok, why);
      }
    }
    *why = cannot;
    return false;
  }
  bool ok = writeAll(fd, data, size);
  if (!ok) *why = errno;
  ok = finish(fd, ok, why);
  if (ok && ::rename(temp, path) != 0) {
    *why = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp);
    return false;
  }
  if (!syncFolder(path)) {
    *why = errno;
    return false;
  }
  return true;
}

}  // namespace varleto

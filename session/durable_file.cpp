#include "session/durable_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Flushes the folder that holds path, so that a rename in it lasts.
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
  if (fd < 0) return false;
  const bool ok = !syncFailed(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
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
  const int n = std::snprintf(temp, sizeof temp, "%s.new-%ld", path, long(::getpid()));
  if (n < 0 || size_t(n) >= sizeof temp) {
    *why = ENAMETOOLONG;
    return false;
  }
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = errno;
    return false;
  }
  bool ok = writeAll(fd, data, size);
  if (!ok) *why = errno;
  // A full disk may only show once the data reaches it.
  if (ok && syncFailed(fd)) {
    *why = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *why = errno;
    ok = false;
  }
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

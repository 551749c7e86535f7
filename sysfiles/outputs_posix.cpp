// The outputs of a run on POSIX systems (Linux, emscripten's file
// system): what a writable name is, when two names are one file, and the
// calls RunOutputs::open makes (outputs_common.cpp).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sysfiles/outputs.h"
#include "sysfiles/outputs_system.h"

namespace varleto {

namespace {

// Where a path leads: the real path of its folder and its last name, after
// following symbolic links (also one whose target does not exist yet, which
// writing would create). Two spellings of one file give one string.
std::string resolvedPath(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[4096];
    ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    std::string t(target, size_t(n));
    size_t slash = p.find_last_of('/');
    p = t.front() == '/' || slash == std::string::npos ? t : p.substr(0, slash + 1) + t;
  }
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    dir = p;
    name.clear();
  }
  char real[PATH_MAX];
  if (!::realpath(dir.c_str(), real)) return p;
  std::string out = real;
  if (!name.empty()) out += (out == "/" ? "" : "/") + name;
  return out;
}

}  // namespace

// Whether two paths name one file: the same resolved path, or (for files
// that exist) the same device and inode, which also catches hard links.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b || resolvedPath(a) == resolvedPath(b)) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool checkWritable(const std::string& path, std::string* error, bool* refused) {
  if (refused) *refused = false;
  auto refuse = [&](std::string why) {
    *error = std::move(why);
    if (refused) *refused = true;
    return false;
  };
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = outputs_system::isAFolder(path);
      return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return refuse(outputs_system::fileRefused(path, std::strerror(errno)));
    }
    return true;
  }
  if (errno == ENOTDIR) {
    *error = outputs_system::pathRefused(path, std::strerror(errno));
    return false;
  }
  if (errno != ENOENT) {
    return refuse(outputs_system::pathRefused(path, std::strerror(errno)));
  }
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0) {
    const int why = errno;
    if (why != ENOENT && why != ENOTDIR) {
      return refuse(outputs_system::folderRefused(path, dir, std::strerror(why)));
    }
    *error = outputs_system::folderMissing(path, dir, std::strerror(why));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = outputs_system::notAFolder(path, dir);
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return refuse(outputs_system::folderRefused(path, dir, std::strerror(errno)));
  }
  return true;
}

bool readerGone(int why) {
  return why == EPIPE;
}

FileIdentity identifyOpenFile(int fd) {
  FileIdentity id;
  struct stat st;
  if (::fstat(fd, &st) != 0) return id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.mode = st.st_mode;
  return id;
}

bool oneFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && !S_ISCHR(a.mode) && !S_ISCHR(b.mode) && a.device == b.device &&
         a.inode == b.inode;
}

namespace outputs_system {

bool openUntruncated(const std::string& path, OutputFile* out, std::string* error) {
  int fd = -1;
  for (int tries = 0; tries < 8; ++tries) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->created = true;
      break;
    }
    if (errno != EEXIST) break;
    // There already: opened as it is (it may be gone again by now).
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) break;
  }
  if (fd < 0) {
    *error =
        "cannot create " + path + ": " + std::strerror(errno) + "; choose another file or folder";
    return false;
  }
  out->handle = fd;
  out->id = identifyOpenFile(fd);
  out->disk = S_ISREG(out->id.mode);
  return true;
}

bool checkNotBusy(const OutputFile&, const std::string&, std::string*) {
  // POSIX lets any number of programs hold a file open.
  return true;
}

bool empty(const OutputFile& file, const std::string& path, std::string* error) {
  if (!file.disk || file.created || ::ftruncate(int(file.handle), 0) == 0) return true;
  *error = "cannot empty " + path + ": " + std::strerror(errno) + "; choose another file or folder";
  return false;
}

std::FILE* streamOf(OutputFile* file, const std::string& path, std::string* error) {
  std::FILE* f = ::fdopen(int(file->handle), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  file->streamed = true;
  // Large blocks: a trace line can be tens of kilobytes.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

void giveUp(OutputFile* file, const std::string& path) {
  if (file->handle >= 0 && !file->streamed) ::close(int(file->handle));
  if (file->created) ::unlink(path.c_str());
  *file = OutputFile{};
}

FileIdentity identityOfPath(const std::string& path) {
  FileIdentity id;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    id = identifyOpenFile(fd);
    ::close(fd);
  }
  return id;
}

FileIdentity identityOfStandardOutput() {
  return identifyOpenFile(STDOUT_FILENO);
}

}  // namespace outputs_system

}  // namespace varleto

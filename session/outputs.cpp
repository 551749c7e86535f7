#include "session/outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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
      *error = "cannot write " + path + ": it is a directory, give a file name";
      return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return refuse("cannot write " + path + ": " + std::strerror(errno) + "; choose another file");
    }
    return true;
  }
  if (errno == ENOTDIR) {
    *error = "cannot write " + path + ": " + std::strerror(errno) + "; choose another path";
    return false;
  }
  if (errno != ENOENT) {
    return refuse("cannot write " + path + ": " + std::strerror(errno) + "; choose another path");
  }
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0) {
    std::string why = "cannot write " + path + ": folder " + dir + ": " + std::strerror(errno);
    if (errno != ENOENT && errno != ENOTDIR) return refuse(why + "; choose another folder");
    *error = why + "; create the folder or choose another path";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "cannot write " + path + ": " + dir + " is not a folder; choose another path";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return refuse("cannot write " + path + ": folder " + dir + ": " + std::strerror(errno) +
                  "; choose another folder");
  }
  return true;
}

bool readerGone(std::FILE* stream) {
  (void)stream;
  return errno == EPIPE;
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

namespace {

// An output opened for writing, not yet truncated.
struct Opened {
  int fd = -1;
  bool created = false;  // this run made the file: removed again if refused
  FileIdentity id;
};

bool openUntruncated(const std::string& path, Opened* out, std::string* error) {
  for (int tries = 0; tries < 8; ++tries) {
    out->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out->fd >= 0) {
      out->created = true;
      break;
    }
    if (errno != EEXIST) break;
    // There already: opened as it is (it may be gone again by now).
    out->fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out->fd >= 0 || errno != ENOENT) break;
  }
  if (out->fd < 0) {
    *error =
        "cannot create " + path + ": " + std::strerror(errno) + "; choose another file or folder";
    return false;
  }
  out->id = identifyOpenFile(out->fd);
  return true;
}

// Gives up the outputs of a refused run, removing what it created.
void abandon(Opened* files, const std::string* const* paths, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (files[i].fd < 0) continue;
    ::close(files[i].fd);
    if (files[i].created) ::unlink(paths[i]->c_str());
    files[i].fd = -1;
  }
}

std::FILE* streamOf(int fd) {
  std::FILE* f = ::fdopen(fd, "wb");
  // Large blocks: a trace line can be tens of kilobytes.
  if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

}  // namespace

bool RunOutputs::open(const Options& options, std::string* error, FileIdentity standardOutput) {
  failure_ = 1;
  recordPath_ = options.recordPath;
  tracePath_ = options.tracePath == "-" ? std::string() : options.tracePath;
  // 0: the record, 1: the trace file.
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
  if (toStandardOutput && !standardOutput.known) standardOutput = identifyOpenFile(STDOUT_FILENO);
  FileIdentity replay;
  if (!options.replayPath.empty()) {
    const int fd = ::open(options.replayPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      replay = identifyOpenFile(fd);
      ::close(fd);
    }
  }
  // The names were checked before; these are the files themselves, so that
  // no spelling, link, /dev/stdout or shell redirection makes two outputs,
  // or an output and the replay, one file.
  const std::string clash =
      clashOf(files[0].id, files[1].id, toStandardOutput, standardOutput, replay, options);
  if (!clash.empty()) {
    abandon(files, paths, 2);
    *error = clash;
    failure_ = 2;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (files[i].fd < 0) continue;
    if (S_ISREG(files[i].id.mode) && !files[i].created && ::ftruncate(files[i].fd, 0) != 0) {
      *error = "cannot empty " + *paths[i] + ": " + std::strerror(errno) +
               "; choose another file or folder";
      abandon(files, paths, 2);
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (files[i].fd < 0) continue;
    std::FILE* f = streamOf(files[i].fd);
    if (!f) {
      *error = "cannot write " + *paths[i] + ": " + std::strerror(errno);
      abandon(files, paths, 2);
      return false;
    }
    files[i].fd = -1;
    (i == 0 ? record_ : trace_) = f;
  }
  failure_ = 0;
  return true;
}

}  // namespace varleto

#include "session/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/durable_file.h"
#include "session/replay.h"

namespace varleto {

std::string dataFolder(const char* xdgDataHome, const char* home) {
  std::string base;
  if (xdgDataHome && xdgDataHome[0] == '/') {
    base = xdgDataHome;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/varleto";
}

std::string RecordFile::defaultPath(const char* xdgDataHome, const char* home) {
  const std::string folder = dataFolder(xdgDataHome, home);
  return folder.empty() ? folder : folder + "/record";
}

RecordFile::RecordFile(std::string path, std::FILE* err) : path_(std::move(path)), err_(err) {
  if (path_.empty()) return;
  const size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) folder_ = path_.substr(0, slash);
}

namespace {

enum class Kept { kNone, kValue, kUnreadable, kNotANumber };

// Reads the record kept in path: one decimal number, a line end after it
// allowed. Allocates nothing.
Kept readKept(const char* path, uint64_t* value, int* why) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file, or no folder for it (a file in the folder's place): nothing
    // kept yet. The first save says what is wrong with the folder.
    if (errno == ENOENT || errno == ENOTDIR) return Kept::kNone;
    *why = errno;
    return Kept::kUnreadable;
  }
  // A record is at most ten digits; anything much longer is not one.
  char buf[64];
  size_t n = 0;
  *why = 0;  // a folder in the record's place: reading it fails with EISDIR
  while (!*why && n < sizeof buf) {
    const ssize_t got = ::read(fd, buf + n, sizeof buf - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *why = errno;
    if (got <= 0) break;
    n += size_t(got);
  }
  ::close(fd);
  if (*why) return Kept::kUnreadable;
  std::string_view text(buf, n);
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  if (n == sizeof buf || !parseUnsigned(text, 0xFFFFFFFFull, value)) return Kept::kNotANumber;
  return Kept::kValue;
}

}  // namespace

uint32_t RecordFile::load() {
  if (path_.empty()) return kStartRecord;
  auto ignore = [this](const std::string& why) {
    std::fprintf(err_,
                 "varleto: the kept record %s %s; the record starts at %u and a new record "
                 "replaces the file\n",
                 path_.c_str(), why.c_str(), unsigned(kStartRecord));
    return kStartRecord;
  };
  uint64_t value = 0;
  int why = 0;
  switch (readKept(path_.c_str(), &value, &why)) {
    case Kept::kNone:
      return kStartRecord;
    case Kept::kUnreadable:
      return ignore(std::string("cannot be read (") + std::strerror(why) + ")");
    case Kept::kNotANumber:
      return ignore("does not hold one whole number");
    case Kept::kValue:
      break;
  }
  if (value < kStartRecord) {
    return ignore("holds " + std::to_string(value) + ", below " + std::to_string(kStartRecord));
  }
  return uint32_t(value);
}

bool RecordFile::write(uint32_t record, int* why) {
  // The folders up to the record's, each made if missing.
  char* p = folder_.data();
  for (size_t at = 1; at <= folder_.size(); ++at) {
    if (at < folder_.size() && p[at] != '/') continue;
    const char keep = p[at];  // at the end: the string's own terminating zero
    p[at] = '\0';
    const bool made = ::mkdir(p, 0700) == 0 || errno == EEXIST;
    p[at] = keep;
    if (!made) {
      *why = errno;
      return false;
    }
  }
  // Games in other windows keep their records in the same file: under a
  // lock on its folder, the file is read again and only ever replaced by a larger record,
  // so that a game ending later with less never lowers it.
  const char* folder = !folder_.empty() ? folder_.c_str() : path_[0] == '/' ? "/" : ".";
  const int lock = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) {
    *why = errno;
    return false;
  }
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *why = errno;
      ::close(lock);
      return false;
    }
  }
  uint64_t kept = 0;
  int unread = 0;
  bool ok = true;
  if (readKept(path_.c_str(), &kept, &unread) != Kept::kValue || kept < record) {
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%u\n", unsigned(record));
    ok = writeFileDurably(path_.c_str(), text, size_t(len), why);
  }
  ::close(lock);  // and with it the lock
  return ok;
}

bool RecordFile::save(uint32_t record) {
  int why = 0;
  if (!path_.empty() && write(record, &why)) return true;
  if (!reported_) {
    reported_ = true;
    if (path_.empty()) {
      std::fprintf(err_,
                   "varleto: the record cannot be kept: neither XDG_DATA_HOME nor HOME names "
                   "a folder; set one of them\n");
    } else {
      std::fprintf(err_,
                   "varleto: the record %u cannot be kept in %s (%s); the game plays on, "
                   "check that the folder can be written\n",
                   unsigned(record), path_.c_str(), std::strerror(why));
    }
  }
  return false;
}

}  // namespace varleto

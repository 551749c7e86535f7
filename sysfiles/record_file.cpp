#include "sysfiles/record_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sysfiles/durable_file.h"
#include "sysfiles/kept_number.h"
#include "sysfiles/record_folder.h"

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

const char* noDataFolderReason() {
#ifdef _WIN32
  return "Windows names no application data folder for this user";
#else
  return "neither XDG_DATA_HOME nor HOME names a folder; set one of them";
#endif
}

std::string fileIn(const std::string& folder, const char* name) {
  return folder.empty() ? folder : folder + kPathSeparator + name;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.size();
  while (slash > 0 && !record_folder::isSeparator(path[slash - 1])) --slash;
  return slash > 1 ? path.substr(0, slash - 1) : std::string();
}

std::string RecordFile::defaultPath(const char* xdgDataHome, const char* home) {
  return fileIn(dataFolder(xdgDataHome, home), "record");
}

std::string RecordFile::defaultPath() {
  return fileIn(defaultDataFolder(), "record");
}

RecordFile::RecordFile(std::string path, std::FILE* err)
    : path_(std::move(path)),
      folder_(folderOf(path_)),
      aside_(path_.empty() ? std::string() : path_ + ".unreadable"),
      err_(err) {}

#ifndef _WIN32
const char kPathSeparator = '/';

std::string defaultDataFolder() {
  return dataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

namespace record_folder {

bool isSeparator(char c) {
  return c == '/';
}

int readSmallFile(const char* path, char* buf, size_t size, size_t* got) {
  *got = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int why = 0;
  while (!why && *got < size) {
    const ssize_t n = ::read(fd, buf + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = errno;
    if (n <= 0) break;
    *got += size_t(n);
  }
  ::close(fd);
  return why;
}

int moveAside(const char* from, const char* to) {
  return ::rename(from, to) == 0 ? 0 : errno;
}

int makeFolders(char* p, size_t length) {
  for (size_t at = 1; at <= length; ++at) {
    if (at < length && p[at] != '/') continue;
    const char keep = p[at];  // at the end: the string's own terminating zero
    p[at] = '\0';
    const bool made = ::mkdir(p, 0700) == 0 || errno == EEXIST;
    p[at] = keep;
    if (!made) return errno;
  }
  return 0;
}

// The lock is flock on the folder itself.
int Lock::take(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int why = errno;
      ::close(fd);
      return why;
    }
  }
  handle_ = fd;
  return 0;
}

Lock::~Lock() {
  if (handle_ >= 0) ::close(int(handle_));
}

}  // namespace record_folder
#endif

namespace {

enum class Kept { kNone, kValue, kUnreadable, kNotANumber };

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text of a record file as an editor may have saved it: UTF-8 with or
// without its byte-order mark, or UTF-16 with its mark (Notepad's "Unicode"),
// turned into ASCII in place. False for UTF-16 that is not ASCII.
bool asAscii(char* buf, size_t* n) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(buf[i]); };
  if (*n >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    std::memmove(buf, buf + 3, *n - 3);
    *n -= 3;
    return true;
  }
  const bool little = *n >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = *n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (!little && !big) return true;
  if (*n % 2 != 0) return false;
  size_t out = 0;
  for (size_t at = 2; at < *n; at += 2) {
    const unsigned char low = byte(little ? at : at + 1), high = byte(little ? at + 1 : at);
    if (high != 0 || low == 0 || low >= 0x80) return false;
    buf[out++] = char(low);
  }
  *n = out;
  return true;
}

// Reads the record kept in path: one decimal number, with blanks (spaces,
// tabs, line ends, blank lines) before and after it allowed, in UTF-8 or
// UTF-16 as asAscii reads them. Allocates nothing.
Kept readKept(const char* path, uint64_t* value, int* why) {
  // A record is at most ten digits; anything much longer is not one.
  char buf[128];
  size_t n = 0;
  *why = record_folder::readSmallFile(path, buf, sizeof buf, &n);
  // No file, or no folder for it (a file in the folder's place): nothing
  // kept yet. The first save says what is wrong with the folder.
  if (*why == ENOENT || *why == ENOTDIR) return Kept::kNone;
  if (*why) return Kept::kUnreadable;
  if (n == sizeof buf || !asAscii(buf, &n)) return Kept::kNotANumber;
  std::string_view text(buf, n);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  if (!parseUnsigned(text, 0xFFFFFFFFull, value)) return Kept::kNotANumber;
  return Kept::kValue;
}

}  // namespace

uint32_t RecordFile::load() {
  if (path_.empty()) return kStartRecord;
  auto ignore = [this](const std::string& why, bool keptAside) {
    std::fprintf(err_,
                 "varleto: the kept record %s %s; the record starts at %u and a new record "
                 "replaces the file%s%s\n",
                 path_.c_str(), why.c_str(), unsigned(kStartRecord),
                 keptAside ? ", which is kept as " : "", keptAside ? aside_.c_str() : "");
    return kStartRecord;
  };
  uint64_t value = 0;
  int why = 0;
  switch (readKept(path_.c_str(), &value, &why)) {
    case Kept::kNone:
      return kStartRecord;
    case Kept::kUnreadable:
      return ignore(std::string("cannot be read (") + std::strerror(why) + ")", why != EISDIR);
    case Kept::kNotANumber:
      return ignore("does not hold one whole number", true);
    case Kept::kValue:
      break;
  }
  if (value < kStartRecord) {
    return ignore("holds " + std::to_string(value) + ", below " + std::to_string(kStartRecord),
                  false);
  }
  return uint32_t(value);
}

int keepFile(const std::string& path, std::string& folder, const void* data, size_t size,
             KeepCheck check, const void* context) {
  // The folders up to the file's, each made if missing.
  if (!folder.empty()) {
    if (const int why = record_folder::makeFolders(folder.data(), folder.size())) return why;
  }
  record_folder::Lock lock;
  if (check) {
    const char* locked = !folder.empty() ? folder.c_str() : path[0] == '/' ? "/" : ".";
    if (const int why = lock.take(locked)) return why;
    if (!check(path.c_str(), context)) return 0;
  }
  int why = 0;
  return writeFileDurably(path.c_str(), data, size, &why) ? 0 : why;  // and the lock goes with it
}

bool RecordFile::save(uint32_t record) {
  // Games in other windows keep their records in the same file: under a
  // lock on its folder, the file is read again and only ever replaced by a
  // larger record, so that a game ending later with less never lowers it.
  // A file the game cannot read may hold a record the player wrote: it is
  // kept beside (aside_), never lost to a new record, and never replaced
  // when it cannot be kept.
  struct Keeping {
    uint32_t record;
    const char* aside;
    mutable int failed;  // errno of keeping the unreadable file aside
  };
  auto larger = [](const char* path, const void* context) {
    const auto* keeping = static_cast<const Keeping*>(context);
    uint64_t kept = 0;
    int unread = 0;
    const Kept state = readKept(path, &kept, &unread);
    if (state == Kept::kValue) return kept < keeping->record;
    if (state == Kept::kNotANumber || (state == Kept::kUnreadable && unread != EISDIR)) {
      keeping->failed = record_folder::moveAside(path, keeping->aside);
    }
    return keeping->failed == 0;
  };
  Keeping keeping{record, aside_.c_str(), 0};
  char text[16];
  const int len = std::snprintf(text, sizeof text, "%u\n", unsigned(record));
  int why = path_.empty() ? 0 : keepFile(path_, folder_, text, size_t(len), larger, &keeping);
  if (why == 0) why = keeping.failed;
  if (!path_.empty() && why == 0) return true;
  if (!reported_) {
    reported_ = true;
    if (path_.empty()) {
      std::fprintf(err_, "varleto: the record cannot be kept: %s\n", noDataFolderReason());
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

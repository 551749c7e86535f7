// The record kept between runs: one decimal number in a small file, read
// when a game played from the devices starts and replaced durably (a
// temporary file synced and renamed over it) when a new record is to be
// kept, never by a smaller one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sysfiles/kept_number.h"

namespace varleto {

// The game's own data folder: $XDG_DATA_HOME/varleto, or
// $HOME/.local/share/varleto when XDG_DATA_HOME is unset, empty or not an
// absolute path (its trailing slashes dropped). Empty when neither is an
// absolute path.
std::string dataFolder(const char* xdgDataHome, const char* home);

// The game's data folder on this machine, where the record is kept (and
// whatever else the desktop keeps between runs): dataFolder of
// $XDG_DATA_HOME and $HOME; on Windows "Varleto" in the roaming application
// data folder (the known folder, %APPDATA%). Empty when there is none.
std::string defaultDataFolder();

// The folder separator of this system's paths, to join names with.
extern const char kPathSeparator;

// Why this system gives no data folder, and what to do: one clause for a
// message.
const char* noDataFolderReason();

// name in folder; empty when folder is (no data folder, nothing kept).
std::string fileIn(const std::string& folder, const char* name);
// The folder of a file's path, without its last separator; empty for a
// name in the current folder or right under the root.
std::string folderOf(const std::string& path);

// Keeps a small file of the data folder (the record, the settings): makes
// the folders up to it when missing (folder is folderOf(path), changed while
// it works and given back as it was), then writes size bytes of data to it
// durably. With a check, the write happens under the lock that games in
// other windows wait for, and only when check(path, context) says the file
// does not already hold what it should. 0 or the errno of the failure.
// Allocates nothing.
using KeepCheck = bool (*)(const char* path, const void* context);
int keepFile(const std::string& path, std::string& folder, const void* data, size_t size,
             KeepCheck check = nullptr, const void* context = nullptr);

class RecordFile : public RecordKeeper {
 public:
  // Where the record is kept: "record" in the data folder (dataFolder).
  // Empty when there is no data folder.
  static std::string defaultPath(const char* xdgDataHome, const char* home);
  // "record" in defaultDataFolder(); empty when there is none.
  static std::string defaultPath();

  // Messages go to err, one line each. Nothing is read or written yet.
  RecordFile(std::string path, std::FILE* err);

  // The record kept: kStartRecord when there is no file (silently), or when
  // the file cannot be read, is not one decimal number, or holds less than
  // kStartRecord (one line on err). The number may have blanks and blank
  // lines around it, in UTF-8 (with or without its byte-order mark) or
  // UTF-16 with its mark, as editors save it. Such a file is left as it is
  // until a new record replaces it; one that is not a number (or cannot be
  // read) is then kept beside it as "record.unreadable".
  uint32_t load();

  // Keeps the record: under a lock on the record's folder (creating the
  // folders first), reads the file again and, unless it already holds as much,
  // writes a temporary file and renames it over the record. Allocates
  // nothing.
  // A failure is reported on err once (the first); the game plays on.
  bool save(uint32_t record) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string folder_;  // the record's folder, created when missing
  std::string aside_;   // where a file that is no record is kept
  std::FILE* err_;
  bool reported_ = false;
};

}  // namespace varleto

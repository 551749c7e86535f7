/*
 * Copies a SQLite store to a single file and puts such a file back in its place. Both directions
 * load the database into memory and pass it through sound() before anything is written, so a
 * damaged or foreign file replaces nothing. A backup reads through SQLite's backup interface and
 * can run beside a server; a restore needs the database to itself. Each function returns false
 * with one line in *why.
 */
#include "server/backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sysfiles/durable_file.h"

namespace varleto::server {

namespace {

// Closes the handle on every return. SQLite can hand out a handle even when opening failed, and
// closing a null one does nothing.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

// The handle is null when SQLite could not even allocate it.
std::string message(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

// The copy holds a well-formed store: integrity_check says ok, and it has
// the schema's version.
bool sound(sqlite3* db, const std::string& what, std::string* why) {
  // Stays null if the first prepare fails, and finalizing null does nothing. The same variable
  // then serves the second query.
  sqlite3_stmt* s = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  if (result != "ok") {
    *why = what + " fails SQLite's integrity check: " + (result.empty() ? message(db) : result);
    return false;
  }
  // -1 remains when the table is missing or empty, and is refused like a version newer than this
  // server knows.
  int version = -1;
  if (sqlite3_prepare_v2(db, "SELECT version FROM schema_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    version = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  if (version < 1 || version > kSchemaVersion) {
    *why = what + " is not a store of this server (schema version " + std::to_string(version) + ")";
    return false;
  }
  return true;
}

bool sqliteOnly(const StoreUrl& url, std::string* why) {
  if (url.kind == StoreUrl::kSqlite) return true;
  *why =
      "--backup and --restore are for SQLite stores; for PostgreSQL use pg_dump and "
      "pg_restore (docs/scaling.md)";
  return false;
}

}  // namespace

bool backupStore(const StoreUrl& url, const std::string& file, std::string* why) {
  if (!sqliteOnly(url, why)) return false;
  Db source, copy;
  if (sqlite3_open_v2(url.target.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = "cannot open the database " + url.target + ": " + message(source.db);
    return false;
  }
  sqlite3_busy_timeout(source.db, kStoreSeconds * 1000);
  // The copy lives in memory, so the check and the writing work on one fixed snapshot and hold no
  // lock on the source.
  if (sqlite3_open(":memory:", &copy.db) != SQLITE_OK) {
    *why = "cannot make the copy: " + message(copy.db);
    return false;
  }
  sqlite3_backup* b = sqlite3_backup_init(copy.db, "main", source.db, "main");
  if (!b) {
    *why = "cannot copy the database " + url.target + ": " + message(copy.db);
    return false;
  }
  // All pages in one step: one read transaction, one snapshot.
  int rc;
  for (int tries = 0; (rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED;
       ++tries) {
    // Gives up after 101 sleeps of 50 ms, about 5 s, on top of the time SQLite itself waits on a
    // busy source.
    if (tries > 100) break;
    sqlite3_sleep(50);
  }
  // Finished before rc is looked at, so the backup object is released on failure too.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    *why = "copying the database " + url.target + " failed: " + sqlite3_errstr(rc);
    return false;
  }
  if (!sound(copy.db, "the copy of " + url.target, why)) return false;
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(copy.db, "main", &size, 0);
  if (!bytes) {
    *why = "cannot write out the copy of " + url.target + ": out of memory";
    return false;
  }
  // A file of its own: not marked for a write-ahead log beside it (the
  // server puts the store back in WAL mode when it opens it).
  if (size > 19) bytes[18] = bytes[19] = 1;
  int error = 0;
  // The result is kept in a variable so that SQLite's buffer is freed before either return.
  const bool written = writeFileDurably(file.c_str(), bytes, size_t(size), &error);
  sqlite3_free(bytes);
  if (!written) {
    *why = "cannot write the backup " + file + ": " + std::strerror(error);
    return false;
  }
  return true;
}

bool restoreStore(const StoreUrl& url, const std::string& file, std::string* why) {
  if (!sqliteOnly(url, why)) return false;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read that broke off midway counts as unreadable; part of a database must not go further.
  if (!in.good() && !in.eof()) bytes.clear();
  if (bytes.empty()) {
    *why = "cannot read the backup " + file;
    return false;
  }
  {
    Db check;
    if (sqlite3_open(":memory:", &check.db) != SQLITE_OK) {
      *why = "cannot check the backup: " + message(check.db);
      return false;
    }
    // Allocated by SQLite because FREEONCLOSE hands the buffer over to it, and it is freed there
    // even if deserializing fails. The header is changed only in this copy; bytes keeps what the
    // file held.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
    if (!copy) {
      *why = "cannot check the backup: out of memory";
      return false;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    if (bytes.size() > 19) copy[18] = copy[19] = 1;  // checked in memory, with no log beside it
    if (sqlite3_deserialize(
            check.db, "main", copy, sqlite3_int64(bytes.size()), sqlite3_int64(bytes.size()),
            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK ||
        !sound(check.db, "the backup " + file, why)) {
      // sound() writes its own reason, so why is still empty only when deserializing failed.
      if (why->empty()) *why = "the backup " + file + " is not a SQLite database";
      return false;
    }
  }
  // Only with no server on it: an exclusive lock that any other connection
  // refuses. Closing this connection also folds a write-ahead log left by
  // a server that was killed into the file, which is then replaced whole.
  struct stat st {};
  // With no database there yet, there is nothing to lock and the restore simply creates it.
  if (stat(url.target.c_str(), &st) == 0) {
    Db current;
    if (sqlite3_open_v2(url.target.c_str(), &current.db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(current.db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      *why = "the database " + url.target + " is in use (" + message(current.db) +
             "): stop the server before --restore";
      return false;
    }
  }
  // Removed before the new file is written: SQLite could otherwise apply the old database's log to
  // the restored one. A file that does not exist is fine.
  for (const char* extra : {"-wal", "-shm"}) {
    const std::string path = url.target + extra;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *why = "cannot remove " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  int error = 0;
  if (!writeFileDurably(url.target.c_str(), bytes.data(), bytes.size(), &error)) {
    *why = "cannot write the database " + url.target + ": " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace varleto::server

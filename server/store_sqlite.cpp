// The embedded store: one SQLite file in WAL mode. Writers take the lock at
// the start of their transaction (BEGIN IMMEDIATE), so that two connections
// never deadlock on an upgrade; a busy database is waited for.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store.h"

namespace varleto::server {
namespace {

// Owns one prepared statement. sqlite3_finalize does nothing on a null pointer, so one that was
// never prepared, or was cleared by SqliteStore::close, can be destroyed too.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** out() { return &stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore : public Store {
 public:
  SqliteStore(const std::string& path, SqliteFile* file) : path_(path) {
    // Only the first connection may create the file: a later one that
    // finds none (the file was removed) fails instead of starting an
    // empty store beside the lost one.
    const bool first = file->device == 0 && file->inode == 0;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (first && !folder.empty()) std::filesystem::create_directories(folder, ec);
    if (sqlite3_open_v2(
            path.c_str(), &db_,
            SQLITE_OPEN_READWRITE | (first ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
            nullptr) != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open the database " + path + ": " + why);
    }
    try {
      setUp();
      struct stat st {};
      if (stat(path_.c_str(), &st) != 0) throw StoreError(replaced());
      // The identity is taken after setUp, when the migration has written the file. The first
      // connection stores it in *file; a later one takes it from there, and checkFile then refuses
      // a different file at the same path.
      if (first) {
        file->device = uint64_t(st.st_dev);
        file->inode = uint64_t(st.st_ino);
      }
      device_ = file->device;
      inode_ = file->inode;
      checkFile();
    } catch (...) {
      close();
      throw;
    }
  }

  // The file at the path must still be the store's: one removed or
  // replaced while the server runs would take games that no restart
  // finds. Checked before every call.
  void checkFile() {
    // Looks at the path, not at the open connection: a removed file stays writable through an open
    // descriptor, so SQLite's own calls could still succeed.
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 || uint64_t(st.st_dev) != device_ ||
        uint64_t(st.st_ino) != inode_ || st.st_nlink == 0)
      throw StoreError(replaced());
  }
  std::string replaced() const {
    return "the database " + path_ +
           " was removed or replaced while the server ran; nothing more is stored until it is "
           "put back and the server restarted";
  }

  void setUp() {
    // A database locked by another writer is waited for, within the time a
    // call of the store has.
    sqlite3_busy_timeout(db_, kStoreSeconds * 1000 - 500);
    // WAL: readers never wait for the writer. FULL: a commit is on the disk
    // before it is acknowledged, even if the machine stops.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // This setting belongs to the connection, and SQLite ignores a change of it inside a
    // transaction, so it comes before migrate.
    exec("PRAGMA foreign_keys=ON");
    migrate();
    // Filled by position from kStatements, so both must list the statements in the same order; the
    // assertion compares just the counts. Preparing follows migrate because SQLite compiles a
    // statement against existing tables.
    Statement* const shared[] = {&insertGame_, &insertReplay_, &findGame_,
                                 &rankOf_,     &findReplay_,   &boardAll_,
                                 &boardDaily_, &insertDaily_,  &findDaily_};
    static_assert(std::size(shared) == std::size(kStatements));
    for (size_t i = 0; i < std::size(shared); ++i)
      prepare(shared[i], statementText(Dialect::kSqlite, kStatements[i]));
    prepare(&begin_, "BEGIN IMMEDIATE");
    prepare(&commit_, "COMMIT");
    prepare(&rollback_, "ROLLBACK");
  }

  ~SqliteStore() override { close(); }

  // Runs on the watcher's thread while another thread is inside a call. The connection must stay
  // open meanwhile, which StorePool ensures by holding its mutex.
  void interrupt() override { sqlite3_interrupt(db_); }

  bool add(const Entry& e, std::string_view replay, RankedEntry* out) override {
    checkFile();
    // Outside the try: when the write lock is not obtained within the busy timeout of 2500 ms (3 *
    // 1000 - 500), there is no transaction to roll back.
    run(begin_);
    try {
      Reset r(insertGame_);
      bindText(insertGame_, 1, e.id);
      bindText(insertGame_, 2, e.name);
      bindInt(insertGame_, 3, e.score);
      bindInt(insertGame_, 4, e.phase);
      bindInt(insertGame_, 5, e.ending ? 1 : 0);
      bindInt(insertGame_, 6, int64_t(e.ticks));
      bindInt(insertGame_, 7, e.seed);
      bindInt(insertGame_, 8, e.submitted);
      bindInt(insertGame_, 9, dayOf(e.submitted));
      stepDone(insertGame_);
      // sqlite3_changes tells about the latest finished insert, so it is read before the replay's.
      // Anything but 1 means the id was there already: the stored replay stays and the stored
      // entry is returned.
      const bool added = sqlite3_changes(db_) == 1;
      if (added) {
        Reset r2(insertReplay_);
        bindText(insertReplay_, 1, e.id);
        // With SQLITE_STATIC the bytes are not copied, so replay must stay valid until r2 clears
        // the binding at the end of this block.
        check(sqlite3_bind_blob64(insertReplay_.get(), 2, replay.data(), replay.size(),
                                  SQLITE_STATIC));
        stepDone(insertReplay_);
      }
      std::optional<RankedEntry> found = findRanked(e.id);
      if (!found) throw StoreError("the entry " + e.id + " vanished while it was added");
      run(commit_);
      *out = *found;
      return added;
    } catch (...) {
      // The Reset objects of the try block are gone by now, so no insert is still in progress. The
      // outcome of the rollback is ignored to keep the first error.
      Reset r(rollback_);
      sqlite3_step(rollback_.get());
      throw;
    }
  }

  std::optional<RankedEntry> find(std::string_view id) override {
    checkFile();
    return findRanked(id);
  }

  std::optional<std::string> replay(std::string_view id) override {
    checkFile();
    Reset r(findReplay_);
    bindText(findReplay_, 1, id);
    if (!stepRow(findReplay_)) return std::nullopt;
    // The pointer holds only until the statement is reset; the returned string is built before r
    // does that.
    const void* data = sqlite3_column_blob(findReplay_.get(), 0);
    const int size = sqlite3_column_bytes(findReplay_.get(), 0);
    return std::string(static_cast<const char*>(data), size_t(size));
  }

  std::vector<RankedEntry> board(Board board, int64_t day, int limit) override {
    checkFile();
    std::vector<RankedEntry> out;
    Statement& s = board == Board::kAll ? boardAll_ : boardDaily_;
    Reset r(s);
    if (board == Board::kAll) {
      bindInt(s, 1, limit);
    } else {
      const std::optional<uint32_t> seed = storedDailySeed(day);
      if (!seed) return out;
      bindInt(s, 1, *seed);
      bindInt(s, 2, day);
      bindInt(s, 3, day + 1);
      bindInt(s, 4, limit);
    }
    while (stepRow(s)) out.push_back(RankedEntry{readEntry(s), out.size() + 1});
    return out;
  }

  uint32_t dailySeed(int64_t day, uint32_t candidate) override {
    checkFile();
    {
      Reset r(insertDaily_);
      bindInt(insertDaily_, 1, day);
      bindInt(insertDaily_, 2, candidate);
      stepDone(insertDaily_);
    }
    // The candidate may have lost to a seed stored earlier, for instance by another connection, so
    // the answer is what the table holds.
    const std::optional<uint32_t> seed = storedDailySeed(day);
    if (!seed) throw StoreError("the seed of " + formatDate(day) + " was not stored");
    return *seed;
  }

  std::optional<uint32_t> storedDailySeed(int64_t day) override {
    Reset r(findDaily_);
    bindInt(findDaily_, 1, day);
    if (!stepRow(findDaily_)) return std::nullopt;
    return uint32_t(sqlite3_column_int64(findDaily_.get(), 0));
  }

 private:
  // Resets a statement and its bindings when a use of it ends.
  struct Reset {
    explicit Reset(Statement& s) : s(s) {}
    ~Reset() {
      // A SELECT left on a row would keep its read transaction open and hold back WAL checkpoints.
      // The return code is ignored because it repeats the failure of the last step, already thrown
      // by stepDone or stepRow.
      sqlite3_reset(s.get());
      // A reset alone keeps the bindings; clearing them drops the pointer to the caller's replay.
      sqlite3_clear_bindings(s.get());
    }
    Statement& s;
  };

  // sqlite3_errmsg describes the latest call on the connection, so this must come right after the
  // one that failed.
  [[noreturn]] void failNow(const std::string& what) {
    throw StoreError("the database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }
  void check(int rc) {
    if (rc != SQLITE_OK) failNow("cannot bind a value");
  }
  void exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      const std::string why = msg ? msg : "unknown failure";
      sqlite3_free(msg);
      throw StoreError("the database " + path_ + ": " + why);
    }
  }
  void prepare(Statement* s, const std::string& sql) {
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, s->out(), nullptr) !=
        SQLITE_OK)
      failNow("cannot prepare a statement");
    all_.push_back(s);
  }
  // The statements go before the connection.
  void close() {
    // sqlite3_close refuses while statements are open. The pointers are set to null because the
    // Statement members are destroyed after this and would finalize them a second time.
    for (Statement* s : all_) {
      sqlite3_finalize(s->get());
      *s->out() = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
  }
  void bindText(Statement& s, int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before the step; the length
    // is passed, so no zero byte is needed.
    check(sqlite3_bind_text64(s.get(), i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bindInt(Statement& s, int i, int64_t v) { check(sqlite3_bind_int64(s.get(), i, v)); }
  void stepDone(Statement& s) {
    if (sqlite3_step(s.get()) != SQLITE_DONE) failNow("a statement failed");
  }
  bool stepRow(Statement& s) {
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    failNow("a query failed");
  }
  void run(Statement& s) {
    Reset r(s);
    stepDone(s);
  }

  // Reads by position, in the order of the SELECT lists in kStatements. The texts are copied at
  // once, as their pointers end with the next step or reset; id and name must not be NULL.
  Entry readEntry(Statement& s) {
    sqlite3_stmt* q = s.get();
    Entry e;
    e.id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    e.name = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    e.score = uint32_t(sqlite3_column_int64(q, 2));
    e.phase = uint32_t(sqlite3_column_int64(q, 3));
    e.ending = sqlite3_column_int64(q, 4) != 0;
    e.ticks = uint64_t(sqlite3_column_int64(q, 5));
    e.seed = uint32_t(sqlite3_column_int64(q, 6));
    e.submitted = sqlite3_column_int64(q, 7);
    return e;
  }

  // The entry of an id and its rank on the all-time board.
  std::optional<RankedEntry> findRanked(std::string_view id) {
    RankedEntry out;
    int64_t seq;
    {
      Reset r(findGame_);
      bindText(findGame_, 1, id);
      if (!stepRow(findGame_)) return std::nullopt;
      out.entry = readEntry(findGame_);
      seq = sqlite3_column_int64(findGame_.get(), kEntryColumnCount);
    }
    Reset r(rankOf_);
    bindInt(rankOf_, 1, out.entry.score);
    bindInt(rankOf_, 2, seq);
    if (!stepRow(rankOf_)) failNow("cannot count the rank");
    out.rank = uint64_t(sqlite3_column_int64(rankOf_.get(), 0));
    return out;
  }

  int version() {
    // A local statement, so it is finalized before migrate changes the schema. An empty table, as
    // on a new database, counts as version 0.
    Statement s;
    if (sqlite3_prepare_v2(db_, "SELECT version FROM schema_version", -1, s.out(), nullptr) !=
        SQLITE_OK)
      failNow("cannot read the schema version");
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return sqlite3_column_int(s.get(), 0);
    if (rc == SQLITE_DONE) return 0;
    failNow("cannot read the schema version");
  }

  // Brings the schema to kSchemaVersion in one transaction; a second
  // server starting at the same time waits for the write lock and then
  // finds the work done.
  void migrate() {
    // The write lock comes before the version is read: if two servers start on a new file, the
    // second reads 1 after the first commits and runs no migration.
    exec("BEGIN IMMEDIATE");
    try {
      exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      migrateSchema(version(), Dialect::kSqlite, "the database " + path_,
                    [this](const std::string& sql) { exec(sql.c_str()); });
      exec("COMMIT");
    } catch (...) {
      // Not through exec, which would throw in place of the error being passed on.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::string path_;
  uint64_t device_ = 0, inode_ = 0;
  sqlite3* db_ = nullptr;
  // Points into this object's own members, so the store must not be moved or copied.
  std::vector<Statement*> all_;
  Statement insertGame_, insertReplay_, findGame_, rankOf_, findReplay_, boardAll_, boardDaily_,
      insertDaily_, findDaily_, begin_, commit_, rollback_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, SqliteFile* file) {
  // With no file given, this 0, 0 counts as a first connection, which may create the database. The
  // constructor does not keep the pointer, so a local is enough.
  SqliteFile any;
  return std::make_unique<SqliteStore>(path, file ? file : &any);
}

}  // namespace varleto::server

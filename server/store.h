// Where the board lives: one schema, kept by versioned migrations, on
// SQLite (one server, the default) or PostgreSQL (several servers sharing
// one store). Every statement is prepared; text from clients only ever
// reaches the database as a bound parameter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/entry.h"
#include "server/schema.h"

namespace varleto::server {

// A failure of the database (it cannot be reached, a statement failed); the
// connection it came from is not used again.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Board { kAll, kDaily };

// One connection to the store; used by one thread at a time.
class Store {
 public:
  virtual ~Store() = default;

  // Adds the entry and its replay in one transaction, committed when this
  // returns true; false (and nothing added) when an entry of that id is
  // there already. Either way *out is the stored entry with its rank on the
  // all-time board.
  virtual bool add(const Entry& entry, std::string_view replay, RankedEntry* out) = 0;
  // The entry of an id with its all-time rank.
  virtual std::optional<RankedEntry> find(std::string_view id) = 0;
  // The submitted bytes of an id.
  virtual std::optional<std::string> replay(std::string_view id) = 0;
  // The best entries, best first (higher score; on a tie the earlier
  // submission). The daily board of day D holds the games of D's seed
  // submitted on D or D + 1; it is empty while D has no seed.
  virtual std::vector<RankedEntry> board(Board board, int64_t day, int limit) = 0;
  // The seed of a day: the one stored, or else candidate, stored now. Every
  // connection to the same store gets the same seed for a day.
  virtual uint32_t dailySeed(int64_t day, uint32_t candidate) = 0;
  // The seed of a day if one is stored.
  virtual std::optional<uint32_t> storedDailySeed(int64_t day) = 0;

  // Breaks off what the connection is doing, from another thread: the call
  // in progress fails with a StoreError (and the connection is not used
  // again). For a database that stopped answering.
  virtual void interrupt() = 0;
};

// How long the store may take to answer one call: connecting (libpq's
// connect_timeout), a statement (PostgreSQL's statement_timeout, SQLite's
// busy timeout), and the call as a whole, which StorePool breaks off when
// the database does not answer at all (a stopped server enforces none of
// its own timeouts). A request waits at most about twice this (queued,
// then running) before its 503.
constexpr int kStoreSeconds = 3;

// What a --database URL names: `sqlite:PATH`, or `postgresql://...` (also
// `postgres://...`), as libpq reads it.
struct StoreUrl {
  enum Kind { kSqlite, kPostgres } kind = kSqlite;
  std::string target;  // the path, or the whole URL for libpq
};
// False with *why for a URL of no known kind.
bool parseStoreUrl(std::string_view url, StoreUrl* out, std::string* why);

// Which file a SQLite store is (0, 0 until its first connection): every
// later connection must open that very file.
struct SqliteFile {
  uint64_t device = 0, inode = 0;
};

// Opens a connection, creating or migrating the schema first when it is
// behind. Throws StoreError with one line that says what failed. For
// SQLite, only a connection with no *file yet may create the database.
std::unique_ptr<Store> openStore(const StoreUrl& url, SqliteFile* file);
std::unique_ptr<Store> openSqliteStore(const std::string& path, SqliteFile* file = nullptr);
std::unique_ptr<Store> openPostgresStore(const std::string& url);

// The schema version this server writes.
constexpr int kSchemaVersion = 1;

// The one way both stores bring a schema from `version` to kSchemaVersion,
// inside the transaction the caller holds: each migration of the dialect
// (server/schema.h) from `version` on, the version recorded in
// schema_version after each, all through `exec`. A schema newer than this
// server's is refused with a StoreError that names `database`.
void migrateSchema(int version, Dialect dialect, const std::string& database,
                   const std::function<void(const std::string&)>& exec);

// Connections for many threads: each caller leases one and gives it back;
// one that failed is dropped and the next lease opens a new one. A call
// that runs past kStoreSeconds is broken off (Store::interrupt) and fails.
// The pool also runs store work for the HTTP event threads, on threads of
// its own, so that a slow database holds up only the requests that need it.
class StorePool {
 public:
  using Clock = std::chrono::steady_clock;

  // threads: those that run post()'s work; queueLimit: the work waiting.
  explicit StorePool(StoreUrl url, unsigned threads = 8, size_t queueLimit = 512);
  ~StorePool();  // finishes the work posted, then stops
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // Runs fn with a connection; a StoreError drops that connection and is
  // passed on, and so does a call broken off for its time.
  // For kStoreSeconds after a call was broken off, calls fail at once: a
  // database that stopped answering costs each request no more waiting.
  template <typename Fn>
  auto with(Fn&& fn) {
    if (Clock::now() < stalledUntil()) throw StoreError(stalled());
    std::unique_ptr<Store> store = take();
    Lease lease(*this, store.get());
    auto result = fn(*store);  // on a throw the connection is dropped
    if (lease.end()) throw StoreError(stalled());
    give(std::move(store));
    return result;
  }

  // Runs work on one of the pool's threads; stale is run instead when the
  // work waited past kStoreSeconds for a thread (its client has waited
  // long enough). False when too much work is waiting: neither runs.
  bool post(std::function<void()> work, std::function<void()> stale);

 private:
  // A call in progress, watched for its deadline.
  struct Call {
    Store* store;
    Clock::time_point deadline;
    bool interrupted = false;
  };
  class Lease {
   public:
    Lease(StorePool& pool, Store* store);
    ~Lease();
    // Whether the call was broken off.
    bool end();

   private:
    StorePool& pool_;
    std::list<Call>::iterator call_;
    bool ended_ = false;
  };
  struct Posted {
    std::function<void()> work, stale;
    Clock::time_point posted;
  };

  std::unique_ptr<Store> take();
  void give(std::unique_ptr<Store> store);
  Clock::time_point stalledUntil() {
    return Clock::time_point(Clock::duration(stalledUntil_.load()));
  }
  static std::string stalled();
  void watch();
  void serve();

  StoreUrl url_;
  std::mutex openMutex_;  // SQLite's connections are opened one at a time
  SqliteFile file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Store>> idle_;
  std::list<Call> calls_;
  std::deque<Posted> posted_;
  size_t queueLimit_;
  bool stopping_ = false;
  bool watching_ = true;
  std::atomic<Clock::rep> stalledUntil_{0};
  std::condition_variable changed_;
  std::thread watcher_;
  std::vector<std::thread> threads_;
};

}  // namespace varleto::server

/*
 * Parses database URLs, steps a schema up to the current version and shares connections between
 * threads. A call takes an idle or a new connection, is listed in calls_ by its Lease while it
 * runs, and gives the connection back only if it neither threw nor was interrupted. The watcher
 * thread scans that list and interrupts late calls, while the worker threads run the queued work
 * in posted_. mutex_ guards the lists and the flags; connections are opened outside it, so that a
 * slow connect does not hold up the watcher.
 */
#include "server/store.h"

#include <algorithm>
#include <string>

namespace varleto::server {

bool parseStoreUrl(std::string_view url, StoreUrl* out, std::string* why) {
  if (url.starts_with("sqlite:")) {
    out->kind = StoreUrl::kSqlite;
    out->target = std::string(url.substr(7));
    if (out->target.empty()) {
      *why = "the database URL sqlite: names no file (write sqlite:PATH)";
      return false;
    }
    return true;
  }
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    out->kind = StoreUrl::kPostgres;
    out->target = std::string(url);
    return true;
  }
  *why = "the database URL must start with sqlite: or postgresql://";
  return false;
}

void migrateSchema(int version, Dialect dialect, const std::string& database,
                   const std::function<void(const std::string&)>& exec) {
  if (version > kSchemaVersion)
    throw StoreError(database + " has schema version " + std::to_string(version) +
                     ", newer than this server's " + std::to_string(kSchemaVersion) +
                     "; run a newer varleto-server");
  // A fresh database (version 0) runs migration 0 and records 1; one already at 1 skips the loop.
  // The DELETE keeps schema_version at a single row.
  for (int v = std::max(version, 0); v < kSchemaVersion; ++v) {
    exec(migration(dialect, v));
    exec("DELETE FROM schema_version");
    exec("INSERT INTO schema_version (version) VALUES (" + std::to_string(v + 1) + ")");
  }
}

std::unique_ptr<Store> openStore(const StoreUrl& url, SqliteFile* file) {
  return url.kind == StoreUrl::kSqlite ? openSqliteStore(url.target, file)
                                       : openPostgresStore(url.target);
}

StorePool::StorePool(StoreUrl url, unsigned threads, size_t queueLimit)
    : url_(std::move(url)), queueLimit_(queueLimit) {
  watcher_ = std::thread(&StorePool::watch, this);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(&StorePool::serve, this);
}

StorePool::~StorePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The workers drain the queue while the watcher still runs, so a call that hangs during shutdown
  // is still broken off.
  for (std::thread& t : threads_) t.join();
  {
    std::lock_guard lock(mutex_);
    watching_ = false;
  }
  changed_.notify_all();
  watcher_.join();
}

std::unique_ptr<Store> StorePool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Store> s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  if (url_.kind != StoreUrl::kSqlite) return openStore(url_, &file_);
  // The first SQLite connection fills in file_ and later ones are compared with it, so two
  // openings must not overlap.
  std::lock_guard lock(openMutex_);
  return openStore(url_, &file_);
}

void StorePool::give(std::unique_ptr<Store> store) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(store));
}

std::string StorePool::stalled() {
  return "the database did not answer within " + std::to_string(kStoreSeconds) + " s";
}

StorePool::Lease::Lease(StorePool& pool, Store* store) : pool_(pool) {
  std::lock_guard lock(pool_.mutex_);
  call_ = pool_.calls_.insert(pool_.calls_.end(),
                              Call{store, Clock::now() + std::chrono::seconds(kStoreSeconds)});
}

StorePool::Lease::~Lease() {
  end();
}

// The watcher interrupts under this same mutex, so once the call is off the list the connection
// can be given back or destroyed without a late interrupt reaching it.
bool StorePool::Lease::end() {
  std::lock_guard lock(pool_.mutex_);
  if (ended_) return false;
  ended_ = true;
  const bool interrupted = call_->interrupted;
  pool_.calls_.erase(call_);
  return interrupted;
}

// Breaks off the calls past their deadline, ten times a second.
void StorePool::watch() {
  std::unique_lock lock(mutex_);
  while (watching_) {
    changed_.wait_for(lock, std::chrono::milliseconds(100));
    const Clock::time_point now = Clock::now();
    for (Call& c : calls_) {
      if (!c.interrupted && now > c.deadline) {
        c.interrupted = true;
        c.store->interrupt();
        stalledUntil_ = (now + std::chrono::seconds(kStoreSeconds)).time_since_epoch().count();
      }
    }
  }
}

bool StorePool::post(std::function<void()> work, std::function<void()> stale) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || posted_.size() >= queueLimit_) return false;
    posted_.push_back(Posted{std::move(work), std::move(stale), Clock::now()});
  }
  // Workers and watcher wait on the same condition variable; waking one thread could wake just the
  // watcher and leave the work lying.
  changed_.notify_all();
  return true;
}

void StorePool::serve() {
  for (;;) {
    Posted p;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
      if (posted_.empty()) return;
      p = std::move(posted_.front());
      posted_.pop_front();
    }
    if (Clock::now() - p.posted > std::chrono::seconds(kStoreSeconds))
      p.stale();
    else
      p.work();
  }
}

}  // namespace varleto::server

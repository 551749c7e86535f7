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

void migrateSchema(int version, const char* const (&migrations)[kSchemaVersion],
                   const std::string& database,
                   const std::function<void(const std::string&)>& exec) {
  if (version > kSchemaVersion)
    throw StoreError(database + " has schema version " + std::to_string(version) +
                     ", newer than this server's " + std::to_string(kSchemaVersion) +
                     "; run a newer varleto-server");
  for (int v = std::max(version, 0); v < kSchemaVersion; ++v) {
    exec(migrations[v]);
    exec("DELETE FROM schema_version");
    exec("INSERT INTO schema_version (version) VALUES (" + std::to_string(v + 1) + ")");
  }
}

std::unique_ptr<Store> openStore(const StoreUrl& url) {
  return url.kind == StoreUrl::kSqlite ? openSqliteStore(url.target)
                                       : openPostgresStore(url.target);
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
  return openStore(url_);
}

void StorePool::give(std::unique_ptr<Store> store) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(store));
}

}  // namespace varleto::server

#include "server/store.h"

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

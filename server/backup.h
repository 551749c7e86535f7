// Backups of the SQLite store. --backup copies the store while a server
// serves it (SQLite's online backup API: one consistent snapshot, the
// server's writers never waiting long), checks the copy, and writes it
// through the durable writer (sysfiles/durable_file.h). --restore puts such
// a copy back in place of the store of a stopped server. For PostgreSQL,
// pg_dump and pg_restore (docs/scaling.md).
#pragma once

#include <string>

#include "server/store.h"

namespace varleto::server {

// Each: false with *why (one line).
bool backupStore(const StoreUrl& url, const std::string& file, std::string* why);
bool restoreStore(const StoreUrl& url, const std::string& file, std::string* why);

}  // namespace varleto::server

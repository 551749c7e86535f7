/*
 * Counts what the server does in atomic counters and writes them out as Prometheus text. request()
 * and store() bump their counters and hand the duration to a Histogram, which files it under one
 * bucket; text() later adds the buckets up and takes the label values from the tables here. Those
 * tables are indexed by the enums of the header, so both must change together. No lock is taken: a
 * text shows each number as it was when read, not one common moment.
 */
#include "server/metrics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace varleto::server {

namespace {

// In the order of Route, whose value is the index. A new route goes before kCount in the enum and
// at the same place here.
const char* const kRoutes[] = {"submit", "scores", "daily",  "game",
                               "replay", "site",   "health", "other"};
const char* const kRefusals[] = {"too_large", "unplayable", "rate",  "ticks",
                                 "queue",     "store",      "bodies"};
// Runs beside kRefusals, both indexed by Refusal; kRate and kTicks share 429 and differ by the
// reason label.
const char* const kRefusalStatus[] = {"413", "422", "429", "429", "503", "503", "503"};
const char* const kStoreCalls[] = {"add", "find", "replay", "board", "daily", "ready"};

void append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // vsnprintf returns the length the text would have had, so it is clamped to the 255 characters
  // that fit before the closing zero. A longer text loses its tail, newline included, so what one
  // call formats must stay below 256 characters.
  if (n > 0) out->append(line, size_t(std::min(n, int(sizeof line) - 1)));
}

}  // namespace

// r must be a real route: kCount would index past the table.
const char* routeName(Route r) {
  return kRoutes[size_t(r)];
}

// Files a duration under the first bound it does not exceed, so a bound includes its own value, as
// le means. 0.03 s passes 0.001, 0.005 and 0.01 and lands in bucket 3 (0.05); 7 s passes all eight
// bounds and lands in the last bucket, +Inf.
void Metrics::Histogram::add(double seconds) {
  size_t i = 0;
  while (i < std::size(kBounds) && seconds > kBounds[i]) ++i;
  ++buckets[i];
  ++count;
  // Whole microseconds make the sum an integer addition; text() divides by 1e6 to get seconds
  // back.
  microseconds += uint64_t(seconds * 1e6);
}

void Metrics::request(Route route, unsigned status, double seconds) {
  // A status not in kStatuses, such as 302, runs to the end of the list and takes the extra last
  // slot, "other".
  size_t s = 0;
  while (s < std::size(kStatuses) && kStatuses[s] != status) ++s;
  ++requests_[size_t(route)][s];
  durations_[size_t(route)].add(seconds);
}

void Metrics::store(StoreCall kind, double seconds, bool failed) {
  ++storeCalls_[size_t(kind)];
  if (failed) ++storeFailures_[size_t(kind)];
  storeDurations_[size_t(kind)].add(seconds);
}

std::string Metrics::text(size_t waiting, size_t playing, uint64_t ticksWaiting,
                          uint64_t ticksPlaying) const {
  std::string out;
  out.reserve(16384);
  auto histogram = [&](const char* name, const char* label, const char* value, const Histogram& h) {
    // The buckets are stored apart, while Prometheus expects each le to include the smaller ones:
    // counts of 2, 0, 3 are written as 2, 2, 5.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
      cumulative += h.buckets[i].load();
      if (i < std::size(kBounds))
        append(&out, "%s_bucket{%s=\"%s\",le=\"%g\"} %llu\n", name, label, value, kBounds[i],
               static_cast<unsigned long long>(cumulative));
      else
        append(&out, "%s_bucket{%s=\"%s\",le=\"+Inf\"} %llu\n", name, label, value,
               static_cast<unsigned long long>(cumulative));
    }
    append(&out, "%s_sum{%s=\"%s\"} %.6f\n", name, label, value,
           double(h.microseconds.load()) / 1e6);
    append(&out, "%s_count{%s=\"%s\"} %llu\n", name, label, value,
           static_cast<unsigned long long>(h.count.load()));
  };
  auto family = [&](const char* name, const char* type, const char* help) {
    append(&out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  };
  family("varleto_build_info", "gauge", "The server's version.");
  append(&out, "varleto_build_info{version=\"%s\"} 1\n", VARLETO_VERSION);
  family("varleto_requests_total", "counter", "Requests answered, by route and status.");
  for (size_t r = 0; r < size_t(Route::kCount); ++r)
    for (size_t s = 0; s < kStatusCount; ++s) {
      const uint64_t n = requests_[r][s].load();
      // 8 routes times 18 status slots would be 144 lines; those still at zero are left out.
      if (n == 0) continue;
      if (s < std::size(kStatuses))
        append(&out, "varleto_requests_total{route=\"%s\",status=\"%u\"} %llu\n", kRoutes[r],
               kStatuses[s], static_cast<unsigned long long>(n));
      else
        append(&out, "varleto_requests_total{route=\"%s\",status=\"other\"} %llu\n", kRoutes[r],
               static_cast<unsigned long long>(n));
    }
  family("varleto_request_duration_seconds", "histogram", "Time from a request's head to its end.");
  for (size_t r = 0; r < size_t(Route::kCount); ++r)
    histogram("varleto_request_duration_seconds", "route", kRoutes[r], durations_[r]);
  family("varleto_submissions_refused_total", "counter", "Submissions refused, by reason.");
  for (size_t i = 0; i < size_t(Refusal::kCount); ++i)
    append(&out, "varleto_submissions_refused_total{reason=\"%s\",status=\"%s\"} %llu\n",
           kRefusals[i], kRefusalStatus[i], static_cast<unsigned long long>(refused_[i].load()));
  auto perStoreCall = [&](const char* name, const char* help,
                          const std::atomic<uint64_t>(&counts)[size_t(StoreCall::kCount)]) {
    family(name, "counter", help);
    for (size_t i = 0; i < size_t(StoreCall::kCount); ++i)
      append(&out, "%s{kind=\"%s\"} %llu\n", name, kStoreCalls[i],
             static_cast<unsigned long long>(counts[i].load()));
  };
  auto single = [&](const char* name, const char* type, const char* help, uint64_t value) {
    family(name, type, help);
    append(&out, "%s %llu\n", name, static_cast<unsigned long long>(value));
  };
  perStoreCall("varleto_store_calls_total", "Calls of the store, by kind.", storeCalls_);
  perStoreCall("varleto_store_failures_total", "Calls of the store that failed, by kind.",
               storeFailures_);
  family("varleto_store_call_duration_seconds", "histogram", "Time of a store call, by kind.");
  for (size_t i = 0; i < size_t(StoreCall::kCount); ++i)
    histogram("varleto_store_call_duration_seconds", "kind", kStoreCalls[i], storeDurations_[i]);
  family("varleto_boards_answered_total", "counter",
         "Boards answered, from memory or from the store.");
  append(&out, "varleto_boards_answered_total{from=\"memory\"} %llu\n",
         static_cast<unsigned long long>(boardsFromMemory_.load()));
  append(&out, "varleto_boards_answered_total{from=\"store\"} %llu\n",
         static_cast<unsigned long long>(boardsFromStore_.load()));
  single("varleto_ticks_verified_total", "counter", "Ticks of play verified.",
         ticksVerified_.load());
  // The four gauges of the pool are the caller's numbers, in the shape of VerifyPool::Counts;
  // nothing here keeps them.
  single("varleto_games_waiting", "gauge", "Submissions waiting for a verifier.", waiting);
  single("varleto_games_playing", "gauge", "Submissions being verified.", playing);
  single("varleto_ticks_waiting", "gauge", "Ticks the waiting submissions may play.", ticksWaiting);
  single("varleto_ticks_playing", "gauge", "Ticks the submissions being verified may play.",
         ticksPlaying);
  family("varleto_connections_open", "gauge", "Client connections open.");
  append(&out, "varleto_connections_open %lld\n", static_cast<long long>(connections_.load()));
  return out;
}

}  // namespace varleto::server

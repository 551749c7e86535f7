// The server's lines on standard error (journald takes them), bounded: a
// flood of clients cannot fill a disk through it. At most a number of lines
// a second are written; past it lines are counted, and one line a second
// says how many were dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace varleto::server {

class Log {
 public:
  explicit Log(unsigned perSecond = 200) : perSecond_(perSecond) {}
  // Writes one line (a newline is added), or counts it as dropped.
  void line(const std::string& text);

 private:
  unsigned perSecond_;
  std::mutex mutex_;
  int64_t second_ = 0;
  unsigned written_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace varleto::server

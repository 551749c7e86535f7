// A lingering close. A client refused before its body was read (413, 429,
// 400 ...) is often still sending it; closing a socket with unread bytes
// makes the kernel reset the connection, and the reset can reach the client
// before it has read the refusal. The sockets handed here are read on and
// what comes is dropped, until the client closes its side or a bound is
// reached (bytes or time), and only then closed, as web servers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace varleto::server {

class Linger {
 public:
  // At most sockets at once (more are closed at once), each read for at
  // most bytes and totalMs, and closed when nothing comes for idleMs.
  Linger(size_t sockets, size_t bytes, int64_t totalMs, int64_t idleMs);
  ~Linger();
  Linger(const Linger&) = delete;
  Linger& operator=(const Linger&) = delete;

  // Takes fd (a descriptor of the server's own) and closes it in time.
  void hand(int fd);
  // Sockets lingering now.
  size_t count();

 private:
  struct Entry {
    int64_t deadlineMs;  // the end, however much comes
    int64_t idleMs;      // the end, unless more comes
    size_t left;
  };
  void run();
  void drop(int fd);

  size_t sockets_, bytes_;
  int64_t totalMs_, idleMs_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd that ends the thread
  std::mutex mutex_;
  std::unordered_map<int, Entry> entries_;
  std::thread thread_;
};

}  // namespace varleto::server

/*
 * Holds refused sockets open on a background thread, reading and discarding their input until each
 * may be closed. hand() shuts down sending, registers the socket with epoll and records its
 * limits; run() reads what arrives and closes a socket through drop() when the peer ends, a limit
 * is hit or an error occurs. Both work on entries_ under mutex_, so a socket's registration and
 * its entry change together. The destructor stops the thread first and then closes what is left.
 */
#include "server/linger.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "server/request.h"

namespace varleto::server {

Linger::Linger(size_t sockets, size_t bytes, int64_t totalMs, int64_t idleMs)
    : sockets_(sockets), bytes_(bytes), totalMs_(totalMs), idleMs_(idleMs) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread(&Linger::run, this);
  }
}

Linger::~Linger() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    // Joined before the sockets are closed: from here on the thread no longer touches entries_, so
    // the loop below needs no lock.
    thread_.join();
  }
  for (const auto& [fd, entry] : entries_) close(fd);
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
}

void Linger::hand(int fd) {
  if (fd < 0) return;
  // What the server had to say is on its way: say no more, read on.
  shutdown(fd, SHUT_WR);
  std::lock_guard lock(mutex_);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  // Without a running thread nobody would read the socket, so it is closed at once, as it is when
  // the table is full. The thread may see an event before the entry below exists, but it waits for
  // mutex_ and then finds it.
  if (!thread_.joinable() || entries_.size() >= sockets_ ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close(fd);
    return;
  }
  const int64_t now = nowMs();
  entries_[fd] = Entry{now + totalMs_, now + idleMs_, bytes_};
}

size_t Linger::count() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Linger::drop(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  entries_.erase(fd);
}

void Linger::run() {
  std::vector<char> sink(64 * 1024);
  epoll_event events[64];
  for (;;) {
    // The 100 ms timeout lets the time limits below be checked even when no socket has anything to
    // read.
    const int n = epoll_wait(epoll_, events, 64, 100);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) return;
      const auto it = entries_.find(fd);
      if (it == entries_.end()) continue;
      // Drained, unless the client has closed or the bound is reached.
      bool done = false;
      it->second.idleMs = nowMs() + idleMs_;
      for (;;) {
        const ssize_t got = recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got > 0) {
          // Compared before subtracting, so left cannot wrap below zero: with 100 bytes left, a
          // read of 100 or more ends the socket.
          if (size_t(got) >= it->second.left) {
            done = true;
            break;
          }
          it->second.left -= size_t(got);
          continue;
        }
        // An empty buffer or an interrupted call keeps the socket; epoll reports it again while
        // data remains.
        done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        break;
      }
      if (done) drop(fd);
    }
    const int64_t now = nowMs();
    // Collected first because drop() erases from entries_, which would invalidate the loop's
    // iterator.
    std::vector<int> late;
    for (const auto& [fd, entry] : entries_)
      if (now > entry.deadlineMs || now > entry.idleMs) late.push_back(fd);
    for (int fd : late) drop(fd);
  }
}

}  // namespace varleto::server

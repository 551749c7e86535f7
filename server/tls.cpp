/*
 * Feeds GnuTLS its certificates and joins an answer's head record to the body record that follows.
 * TlsOutput puts itself in as the session's push function, so records reach write, which keeps one
 * after holdNext and otherwise sends it behind whatever is held; flush sends a remainder no later
 * record carried out. TlsKeys checks a pair in full before publishing it through an atomic
 * pointer, which retrieve reads during handshakes. Both find their object through a pointer stored
 * in the session, so attach comes first.
 */
#include "server/tls.h"

#include <gnutls/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varleto::server {

// -VERS-ALL clears the versions NORMAL brings in, so the two added after it are the whole list;
// the order matters.
const char* const kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
const char* const kHstsValue = "max-age=31536000";

namespace {

struct Datum {
  gnutls_datum_t d{nullptr, 0};
  ~Datum() { gnutls_free(d.data); }
};

std::string keyId(gnutls_pubkey_t key) {
  unsigned char id[64];
  size_t size = sizeof id;
  if (gnutls_pubkey_get_key_id(key, 0, id, &size) != 0) return "";
  return std::string(reinterpret_cast<char*>(id), size);
}

// A head's record held no larger than this; a larger one is written at once.
constexpr size_t kMostHeld = 4096;

// The transport pointer carries the descriptor's number, not an address. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE.
ssize_t pushToFd(gnutls_transport_ptr_t fd, const giovec_t* iov, int count) {
  msghdr m{};
  m.msg_iov = reinterpret_cast<iovec*>(const_cast<giovec_t*>(iov));
  m.msg_iovlen = size_t(count);
  return sendmsg(int(reinterpret_cast<intptr_t>(fd)), &m, MSG_NOSIGNAL);
}

}  // namespace

void TlsOutput::attach(gnutls_session_t session, int fd, int libraryFd) {
  session_ = session;
  fd_ = fd;
  libraryFd_ = libraryFd;
  held_.reserve(kMostHeld);
  gnutls_transport_ptr_t in = nullptr, out = nullptr;
  // The set call takes both directions, so the receiving pointer is read first and put back
  // unchanged.
  gnutls_transport_get_ptr2(session, &in, &out);
  gnutls_transport_set_ptr2(session, in, this);
  gnutls_transport_set_vec_push_function(session, &TlsOutput::push);
}

void TlsOutput::detach() {
  if (!session_) return;
  gnutls_transport_ptr_t in = nullptr, out = nullptr;
  gnutls_transport_get_ptr2(session_, &in, &out);
  gnutls_transport_set_ptr2(session_, in,
                            reinterpret_cast<gnutls_transport_ptr_t>(intptr_t(libraryFd_)));
  gnutls_transport_set_vec_push_function(session_, &pushToFd);
  session_ = nullptr;
}

ssize_t TlsOutput::push(gnutls_transport_ptr_t self, const giovec_t* iov, int count) {
  return static_cast<TlsOutput*>(self)->write(iov, count);
}

ssize_t TlsOutput::write(const giovec_t* iov, int count) {
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += iov[i].iov_len;
  if (hold_) {
    // The request covers one record, even when that record turns out too large to hold.
    hold_ = false;
    if (held_.empty() && size <= kMostHeld) {
      for (int i = 0; i < count; ++i)
        held_.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      // Claiming the whole record as sent makes GnuTLS move on, so held_ now has the bytes still
      // owed to the client.
      return ssize_t(size);
    }
  }
  if (held_.empty())
    return pushToFd(reinterpret_cast<gnutls_transport_ptr_t>(intptr_t(fd_)), iov, count);
  // The held head first, then this record.
  iovec parts[17];
  // Buffers past the sixteenth are left out; the smaller return value then reads as a short write.
  const int n = std::min(count, 16);
  parts[0] = {held_.data(), held_.size()};
  for (int i = 0; i < n; ++i) parts[i + 1] = {iov[i].iov_base, iov[i].iov_len};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = size_t(n + 1);
  const ssize_t sent = sendmsg(fd_, &m, MSG_NOSIGNAL);
  if (sent < 0) return -1;
  // On equality the head has gone but nothing of this record, so held_ empties and the retry takes
  // the direct path above.
  if (size_t(sent) <= held_.size()) {
    // Not even the head went: this record is tried again when the socket
    // takes more.
    held_.erase(0, size_t(sent));
    errno = EAGAIN;
    return -1;
  }
  // With 300 bytes held and 900 sent, 600 belong to this record; GnuTLS knows nothing of the other
  // 300.
  const size_t of = size_t(sent) - held_.size();
  held_.clear();
  return ssize_t(of);
}

bool TlsOutput::flush() {
  hold_ = false;
  while (!held_.empty()) {
    const ssize_t sent = send(fd_, held_.data(), held_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    held_.erase(0, size_t(sent));
  }
  return true;
}

TlsKeys::Pair::~Pair() {
  for (gnutls_pcert_st& c : certs) gnutls_pcert_deinit(&c);
  if (key) gnutls_privkey_deinit(key);
}

TlsKeys::~TlsKeys() = default;

bool TlsKeys::load(const std::string& certFile, const std::string& keyFile, std::string* why) {
  Datum certPem, keyPem;
  if (gnutls_load_file(certFile.c_str(), &certPem.d) < 0) {
    *why = "cannot read the certificate " + certFile + " (give a readable PEM file)";
    return false;
  }
  if (gnutls_load_file(keyFile.c_str(), &keyPem.d) < 0) {
    *why = "cannot read the key " + keyFile + " (give a readable PEM file)";
    return false;
  }
  auto pair = std::make_unique<Pair>();
  unsigned count = 16;
  pair->certs.resize(count);
  int rc = gnutls_pcert_list_import_x509_raw(pair->certs.data(), &count, &certPem.d,
                                             GNUTLS_X509_FMT_PEM, 0);
  if (rc < 0 || count == 0) {
    // Emptied so that ~Pair does not deinit entries the import did not fill.
    pair->certs.clear();
    *why = "the certificate " + certFile + " holds no PEM certificate: " + gnutls_strerror(rc);
    return false;
  }
  pair->certs.resize(count);
  if (gnutls_privkey_init(&pair->key) < 0 ||
      (rc = gnutls_privkey_import_x509_raw(pair->key, &keyPem.d, GNUTLS_X509_FMT_PEM, nullptr, 0)) <
          0) {
    *why = "the key " + keyFile +
           " is not a PEM private key without a passphrase: " + gnutls_strerror(rc);
    return false;
  }
  gnutls_pubkey_t fromKey = nullptr;
  std::string keyFromKey;
  if (gnutls_pubkey_init(&fromKey) == 0) {
    if (gnutls_pubkey_import_privkey(fromKey, pair->key, 0, 0) == 0) keyFromKey = keyId(fromKey);
    gnutls_pubkey_deinit(fromKey);
  }
  // The first certificate must be the server's own, with its issuers after it. An empty id means
  // the key could not be read and counts as a mismatch.
  if (keyFromKey.empty() || keyFromKey != keyId(pair->certs[0].pubkey)) {
    *why = "the key " + keyFile + " is not the key of the certificate " + certFile +
           " (give the pair from the same issue)";
    return false;
  }
  std::lock_guard lock(mutex_);
  // Growing the vector moves the unique_ptrs, not the Pairs, so pointers handed out earlier stay
  // good.
  pairs_.push_back(std::move(pair));
  current_ = pairs_.back().get();
  return true;
}

int TlsKeys::retrieve(gnutls_session_t session, const gnutls_datum_t*, int,
                      const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** certs,
                      unsigned int* certCount, gnutls_privkey_t* key) {
  auto* self = static_cast<TlsKeys*>(gnutls_session_get_ptr(session));
  // Loaded once, so chain and key come from the same pair even if load() swaps current_ meanwhile.
  Pair* pair = self ? self->current_.load() : nullptr;
  if (!pair) return -1;
  *certs = pair->certs.data();
  *certCount = unsigned(pair->certs.size());
  *key = pair->key;
  return 0;
}

}  // namespace varleto::server

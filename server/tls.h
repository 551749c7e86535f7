// HTTPS: the certificate chain and key the server presents, read from PEM
// files at start and again on SIGHUP (a renewed certificate, as certbot's
// renewal hook asks) without stopping: connections open go on, new ones get
// the new pair. A pair that cannot be read, or whose key is not the
// certificate's, is refused: at start the server does not start, on SIGHUP
// the pair in use is kept.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varleto::server {

// What a connection over TLS writes to its socket. libmicrohttpd sends an
// answer's head and its body as two records, each in a system call of its
// own, the head pushed out alone in a packet of its own when the answer is
// larger than one: twice the packets of plain HTTP, and the client woken
// twice. The head's record is held here instead and written with the
// body's first record, in one call and one packet (as nginx writes its
// answers). The server says when a body follows (holdNext); whatever is
// held is written when the answer ends at the latest (flush).
class TlsOutput {
 public:
  // Writes the session's records through this object, to fd (the client's
  // socket); attach once the session exists, detach before this object
  // goes (the session may outlive it): the library's fd is written
  // directly from then on.
  void attach(gnutls_session_t session, int fd, int libraryFd);
  void detach();
  // The next record written is an answer's head and its body follows.
  void holdNext() {
    if (session_) hold_ = true;
  }
  // Writes what is held, if anything; false when the socket would not take
  // all of it now (the connection cannot go on: the library believes it
  // sent).
  bool flush();

 private:
  static ssize_t push(gnutls_transport_ptr_t self, const giovec_t* iov, int count);
  ssize_t write(const giovec_t* iov, int count);
  gnutls_session_t session_ = nullptr;
  int fd_ = -1, libraryFd_ = -1;
  bool hold_ = false;
  std::string held_;
};

// TLS 1.2 and 1.3 only, GnuTLS's normal ciphers.
extern const char* const kTlsPriorities;
// Strict-Transport-Security on every answer over TLS: a year.
extern const char* const kHstsValue;

class TlsKeys {
 public:
  TlsKeys() = default;
  ~TlsKeys();
  TlsKeys(const TlsKeys&) = delete;
  TlsKeys& operator=(const TlsKeys&) = delete;

  // Reads the pair and makes it the one presented; false with *why (one
  // line) and the pair in use kept.
  bool load(const std::string& certFile, const std::string& keyFile, std::string* why);

  // Makes a new TLS session ask this object for its certificate.
  void attach(gnutls_session_t session) { gnutls_session_set_ptr(session, this); }

  // GnuTLS's callback for the certificate of a handshake (the library's
  // MHD_OPTION_HTTPS_CERT_CALLBACK).
  static int retrieve(gnutls_session_t session, const gnutls_datum_t* caNames, int caCount,
                      const gnutls_pk_algorithm_t* algorithms, int algorithmCount,
                      gnutls_pcert_st** certs, unsigned int* certCount, gnutls_privkey_t* key);

 private:
  struct Pair {
    std::vector<gnutls_pcert_st> certs;
    gnutls_privkey_t key = nullptr;
    ~Pair();
  };
  std::mutex mutex_;
  // Every pair loaded stays until the end: a handshake begun with one may
  // still be using it when the next is loaded (a renewal a few times a
  // year costs a few kilobytes).
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::atomic<Pair*> current_{nullptr};
};

}  // namespace varleto::server

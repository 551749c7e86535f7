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

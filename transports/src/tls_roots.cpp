#include "tls_roots.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <vector>

namespace rr::net {
namespace {

// Detached WebSocket workers may still use the TLS library while the process
// exits; keep its exit handler from freeing what they use. Has no effect
// when something else in the process initialised OpenSSL first.
const bool kInitialised = [] {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                   nullptr);
  return true;
}();

std::vector<X509*> read_pem(std::string_view pem) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return certs;
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(c);
  BIO_free(bio);
  return certs;
}

// Parsed once per process and kept for its whole life: detached WebSocket
// workers may still verify a chain while the process is exiting.
const std::vector<X509*>& builtin_roots() {
  static const std::vector<X509*>* roots = new std::vector<X509*>(read_pem(builtin_root_pem()));
  return *roots;
}

}  // namespace

X509_STORE* new_root_store(std::string_view extra_pem) {
  std::vector<X509*> extra;
  if (!extra_pem.empty()) {
    extra = read_pem(extra_pem);
    if (extra.empty()) return nullptr;
  }
  X509_STORE* store = X509_STORE_new();
  if (store != nullptr) {
    for (X509* c : builtin_roots()) X509_STORE_add_cert(store, c);
    for (X509* c : extra) X509_STORE_add_cert(store, c);
  }
  for (X509* c : extra) X509_free(c);
  return store;
}

}  // namespace rr::net

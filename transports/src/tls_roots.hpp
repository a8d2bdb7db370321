#pragma once
// The trusted roots of both clients: a bundle of public root certificates
// compiled into the library, never the system store.
#include <openssl/x509.h>

#include <cstddef>
#include <string_view>

namespace rr::net {

// The embedded PEM bundle and the number of certificates in it.
std::string_view builtin_root_pem();
std::size_t builtin_root_count();

// A new store with the built-in roots and the certificates of `extra_pem`
// (empty in production); nullptr when `extra_pem` holds no readable
// certificate. The caller owns the reference.
X509_STORE* new_root_store(std::string_view extra_pem);

}  // namespace rr::net

#pragma once
// P-256 keys for tests: generated keys written as PEM in the forms key tools
// use, and OpenSSL's own verifier of an r || s signature.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "rr/crypto.hpp"

namespace rr::fixtures {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class Form { Pkcs8, Sec1, Pkcs8Encrypted, Sec1Encrypted };

// The key as a PEM document; the encrypted forms use the password "secret".
std::string pem_of(EVP_PKEY* key, Form form);

// One P-256 key, generated once per process, as a PEM document.
std::string p256_pem(Form form = Form::Pkcs8);

// OpenSSL's verifier over the DER form of r || s (64 bytes), under the
// uncompressed public point.
bool verifies(const Bytes& public_point, std::string_view message, const Bytes& rs);

}  // namespace rr::fixtures

#pragma once
// P-256 keys for tests: generated keys written as PEM in the forms key tools
// use, and OpenSSL's own verifiers of an r || s and of an Ed25519 signature.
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

// OpenSSL's verifier of an Ed25519 signature (64 bytes) under a raw 32-byte public key.
bool ed25519_verifies(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace rr::fixtures

#pragma once
// JSON web tokens as venues sign them: HS512 under a shared secret, and ES256
// under a P-256 key with deterministic nonces, so a token is a function of
// its inputs (nothing random to leak the key through a weak generator).
#include <string>
#include <string_view>

#include "rr/crypto.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

// The private scalar of a P-256 key, 32 big-endian bytes, held in a wiping
// buffer. Read from an unencrypted PEM document: PKCS#8 ("PRIVATE KEY") or
// SEC1 ("EC PRIVATE KEY", optionally after an "EC PARAMETERS" block).
class EcP256Key {
 public:
  // InvalidCredentials "invalid EC private key" for anything else: encrypted
  // documents (never prompting for a password), other curves, other algorithms,
  // bad base64 or structure.
  static Result<EcP256Key> from_pem(std::string_view pem);
  // From the raw scalar (32 bytes, 1 <= d < n); for known-answer tests.
  static Result<EcP256Key> from_scalar(std::string_view d);

  // ECDSA over SHA-256 of `message`: r then s, 32 big-endian bytes each.
  // A failure inside OpenSSL throws the Fault "signature operation failed".
  Bytes sign(std::string_view message) const;
  // The uncompressed public point (0x04 || X || Y), for verifiers.
  Bytes public_point() const;

 private:
  SecretString d_;
};

// The RFC 6979 nonce k for P-256 and SHA-256, given the scalar and the
// message digest (32 bytes each). Exposed for the known-answer tests.
Bytes rfc6979_nonce_p256(std::string_view d, std::string_view digest);

// base64url(header) "." base64url(claims), both unpadded.
std::string jwt_signing_input(std::string_view header_json, std::string_view claims_json);
// The whole token: signing input "." base64url(HMAC-SHA512 under the secret's bytes).
std::string jwt_hs512(std::string_view header_json, std::string_view claims_json, std::string_view secret);
// The same under a key prepared from the secret's bytes (HmacHash::Sha512).
std::string jwt_hs512(std::string_view header_json, std::string_view claims_json, const HmacKey& key);
// The whole token: signing input "." base64url(r || s).
std::string jwt_es256(std::string_view header_json, std::string_view claims_json, const EcP256Key& key);

}  // namespace rr

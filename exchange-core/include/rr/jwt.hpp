#pragma once
// JSON web tokens as venues sign them: HS512 under a shared secret, ES256
// under a P-256 key with deterministic nonces, and EdDSA under an Ed25519 key
// (deterministic by design), so a token is a function of its inputs (nothing
// random to leak the key through a weak generator).
#include <memory>
#include <string>
#include <string_view>
#include <variant>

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

  // What signing needs, built once per key: the group and the scalar in the
  // form its arithmetic takes, wiped when the last copy of the key goes.
  // Signatures only read it, so one key signs from any number of threads.
  struct Prepared;

 private:
  SecretString d_;
  std::shared_ptr<const Prepared> prepared_;
};

// The 32-byte seed of an Ed25519 key (RFC 8032), held in a wiping buffer.
class Ed25519Key {
 public:
  // From an unencrypted PKCS#8 PEM document ("PRIVATE KEY"), or from the
  // standard base64 text of the seed (32 bytes) or of the seed followed by
  // its public key (64 bytes, the form key services hand out; the public half
  // must be the seed's). InvalidCredentials "invalid Ed25519 private key"
  // for anything else.
  static Result<Ed25519Key> from_text(std::string_view text);
  static Result<Ed25519Key> from_seed(std::string_view seed);

  // The 64-byte signature of `message`. A failure inside OpenSSL throws the
  // Fault "signature operation failed".
  Bytes sign(std::string_view message) const;
  // The 32-byte public key, for verifiers.
  Bytes public_key() const;

  // The library's key, built once (building it derives the public key, as
  // costly as a signature), shared by copies and read by every signature.
  struct Prepared;

 private:
  SecretString seed_;
  std::shared_ptr<const Prepared> prepared_;
};

// The key a token is signed with, of whichever kind the caller holds: a P-256
// key (ES256) or an Ed25519 key (EdDSA).
class JwtKey {
 public:
  // A PEM document holding a P-256 or an Ed25519 key, or the base64 text of
  // an Ed25519 key; InvalidCredentials "invalid private key" for anything
  // else (other curves and algorithms, encrypted documents, bad encodings).
  static Result<JwtKey> from_text(std::string_view text);
  explicit JwtKey(EcP256Key key) : key_(std::move(key)) {}
  explicit JwtKey(Ed25519Key key) : key_(std::move(key)) {}

  // The header's "alg": "ES256" or "EdDSA".
  std::string_view alg() const;
  // The whole token over the header and claims (the header names alg()).
  std::string sign(std::string_view header_json, std::string_view claims_json) const;

 private:
  std::variant<EcP256Key, Ed25519Key> key_;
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
// The whole token: signing input "." base64url(Ed25519 signature).
std::string jwt_eddsa(std::string_view header_json, std::string_view claims_json, const Ed25519Key& key);

}  // namespace rr

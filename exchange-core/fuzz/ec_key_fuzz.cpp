// Arbitrary text as a private key (a PEM document, or the base64 text of an
// Ed25519 key): refused or read, never a crash or leak; a key that reads signs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rr/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem(reinterpret_cast<const char*>(data), size);
  rr::Result<rr::EcP256Key> key = rr::EcP256Key::from_pem(pem);
  if (key.ok()) (void)key->sign(pem);
  rr::Result<rr::JwtKey> any = rr::JwtKey::from_text(pem);
  if (any.ok()) (void)any->sign("{}", "{}");
  return 0;
}

// Arbitrary text as a PEM private key: refused or read, never a crash or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rr/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem(reinterpret_cast<const char*>(data), size);
  rr::Result<rr::EcP256Key> key = rr::EcP256Key::from_pem(pem);
  if (key.ok()) (void)key->sign(pem);
  return 0;
}

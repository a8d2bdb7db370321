#pragma once
// Signatures, digests and the codecs requests are signed and encoded with.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rr/result.hpp"

namespace rr {

using Bytes = std::string;  // raw bytes

Bytes hmac_sha256(std::string_view key, std::string_view message);
Bytes hmac_sha512(std::string_view key, std::string_view message);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha512_hex(std::string_view key, std::string_view message);
// Secret is trimmed and decoded as strict standard base64; a bad secret gives
// InvalidCredentials "api secret must be valid base64".
Result<std::string> hmac_sha512_base64(std::string_view secret, std::string_view message);

Bytes sha256_digest(std::string_view message);
std::string sha256_hex(std::string_view message);
Bytes sha512_digest(std::string_view message);
std::string sha512_hex(std::string_view message);
// The same hex kept on the stack, for a digest that is only a part of a
// signed text.
using Sha512Hex = std::array<char, 128>;
Sha512Hex sha512_hex_array(std::string_view message);

enum class Base64 : uint8_t { Standard, UrlSafeNoPad };
std::string base64_encode(std::string_view bytes, Base64 variant = Base64::Standard);
// Strict: standard alphabet, canonical padding present. nullopt when invalid.
std::optional<Bytes> base64_decode(std::string_view text);
std::string hex_encode(std::string_view bytes);  // lower case
// Unreserved A-Z a-z 0-9 - . _ ~ kept; everything else %XX upper case.
std::string percent_encode(std::string_view text);
// The same bytes written from `to`, which has room for three per byte of
// `text`; returns the end.
char* percent_encode_into(char* to, std::string_view text);

enum class HmacHash : uint8_t { Sha256, Sha512 };

// An HMAC key prepared once: the digest states after the inner and the outer
// padded key, so a signature hashes only the message and the inner tag. Each
// signature works on its own copy of the states, so one key signs from any
// number of threads at once. The states are the secret in another form:
// nothing shows or compares them, and they and every copy are wiped when freed.
class HmacKey {
 public:
  HmacKey(HmacHash hash, std::string_view key);
  HmacKey(HmacKey&& other) noexcept;
  HmacKey& operator=(HmacKey&& other) noexcept;
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  ~HmacKey();

  // The tag of the parts written one after the other.
  Bytes sign(std::initializer_list<std::string_view> parts) const;
  std::string sign_hex(std::initializer_list<std::string_view> parts) const;  // lower case
  std::string sign_base64(std::initializer_list<std::string_view> parts, Base64 variant = Base64::Standard) const;

  struct States;

 private:
  const States& states() const;

  std::unique_ptr<States> states_;
};

// The key a base64 secret stands for, read as hmac_sha512_base64 reads it,
// prepared; none when the secret is not valid base64.
std::optional<HmacKey> prepared_base64_key(HmacHash hash, std::string_view secret);

}  // namespace rr

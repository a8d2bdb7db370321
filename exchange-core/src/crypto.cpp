#include "rr/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>

#include "rr/fault.hpp"
#include "rr/records.hpp"
#include "rr/text.hpp"

namespace rr {

namespace {

// Fetched once; the implementations are immutable and shared across threads.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
const EVP_MD* digest_algorithm(bool sha512) {
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* sha512_md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return sha512 ? sha512_md : sha256;
}

[[noreturn]] void signing_failed() { throw Fault("signature operation failed"); }

// OpenSSL wants a non-null pointer even for empty input.
const unsigned char* bytes_of(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

// A keyless context with its digest chosen, one per thread and digest: a
// copy of it is keyed per signature, which spares resolving the digest by
// name each time and keeps no key past the call.
EVP_MAC_CTX* hmac_template(bool sha512) {
  struct Template {
    EVP_MAC_CTX* ctx = nullptr;
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;
    explicit Template(bool sha512) {
      EVP_MAC* mac = hmac_algorithm();
      if (!mac) return;
      ctx = EVP_MAC_CTX_new(mac);
      if (!ctx) return;
      char digest_name[8];
      std::string_view name = sha512 ? "SHA512" : "SHA256";
      name.copy(digest_name, name.size());
      digest_name[name.size()] = 0;
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                             OSSL_PARAM_construct_end()};
      if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
      }
    }
    ~Template() { EVP_MAC_CTX_free(ctx); }
  };
  thread_local Template sha256_template(false);
  thread_local Template sha512_template(true);
  return sha512 ? sha512_template.ctx : sha256_template.ctx;
}

Bytes hmac(bool sha512, std::string_view key, std::string_view message) {
  EVP_MAC_CTX* keyless = hmac_template(sha512);
  if (!keyless) signing_failed();
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_dup(keyless), &EVP_MAC_CTX_free);
  if (!ctx) signing_failed();
  if (EVP_MAC_init(ctx.get(), bytes_of(key), key.size(), nullptr) != 1) signing_failed();
  if (EVP_MAC_update(ctx.get(), bytes_of(message), message.size()) != 1) signing_failed();
  Bytes out(sha512 ? 64 : 32, '\0');
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, out.size()) != 1 ||
      len != out.size()) {
    signing_failed();
  }
  return out;
}

Bytes digest(bool sha512, std::string_view message) {
  const EVP_MD* md = digest_algorithm(sha512);
  if (!md) signing_failed();
  Bytes out(sha512 ? 64 : 32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(bytes_of(message), message.size(), reinterpret_cast<unsigned char*>(out.data()), &len, md, nullptr) !=
          1 ||
      len != out.size()) {
    signing_failed();
  }
  return out;
}

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool decode_base64_into(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      // A data character after padding is not canonical.
      if (padding > 0) return false;
      v[k] = base64_value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    // Bits that padding leaves unused must be zero.
    if (padding == 1 && (v[2] & 0x3) != 0) return false;
    if (padding == 2 && (v[1] & 0xF) != 0) return false;
    out += char(n >> 16 & 0xFF);
    if (padding < 2) out += char(n >> 8 & 0xFF);
    if (padding < 1) out += char(n & 0xFF);
  }
  return true;
}

}  // namespace

Bytes hmac_sha256(std::string_view key, std::string_view message) { return hmac(false, key, message); }
Bytes hmac_sha512(std::string_view key, std::string_view message) { return hmac(true, key, message); }
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  return hex_encode(hmac_sha256(key, message));
}
std::string hmac_sha512_hex(std::string_view key, std::string_view message) {
  return hex_encode(hmac_sha512(key, message));
}

Result<std::string> hmac_sha512_base64(std::string_view secret, std::string_view message) {
  const std::string_view text = trim_unicode_white_space(secret);
  // The decoded key is a copy of the secret: it is written once into a buffer
  // that never moves and becomes a secret itself, wiped when released.
  Bytes buffer;
  buffer.reserve(std::max<size_t>(text.size() / 4 * 3, 32));
  const bool valid = decode_base64_into(text, buffer);
  const SecretString key = SecretString::adopt(std::move(buffer));
  if (!valid) return ExchangeError::invalid_credentials("api secret must be valid base64");
  return base64_encode(hmac_sha512(key.view(), message));
}

Bytes sha256_digest(std::string_view message) { return digest(false, message); }
std::string sha256_hex(std::string_view message) { return hex_encode(digest(false, message)); }
Bytes sha512_digest(std::string_view message) { return digest(true, message); }
std::string sha512_hex(std::string_view message) { return hex_encode(digest(true, message)); }

std::string base64_encode(std::string_view bytes, Base64 variant) {
  const char* alphabet = variant == Base64::Standard ? kStdAlphabet : kUrlAlphabet;
  const bool pad = variant == Base64::Standard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = b(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  if (!decode_base64_into(text, out)) return std::nullopt;
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[c >> 4];
    out[2 * i + 1] = kDigits[c & 15];
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace rr

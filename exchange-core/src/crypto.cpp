#include "rr/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "rr/fault.hpp"
#include "rr/records.hpp"
#include "rr/text.hpp"

namespace rr {

namespace {

// Fetched once; the implementations are immutable and shared across threads.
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

// One digest context per thread, initialised afresh for every hash.
EVP_MD_CTX* digest_context() {
  struct Holder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Holder holder;
  if (!holder.ctx) signing_failed();
  return holder.ctx;
}

void hash_parts(EVP_MD_CTX* ctx, const EVP_MD* md, std::string_view first, std::string_view second,
                unsigned char* out) {
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, bytes_of(first), first.size()) != 1 ||
      EVP_DigestUpdate(ctx, bytes_of(second), second.size()) != 1 || EVP_DigestFinal_ex(ctx, out, &len) != 1)
    signing_failed();
}

void absorb(EVP_MD_CTX* ctx, std::string_view part) {
  if (EVP_DigestUpdate(ctx, bytes_of(part), part.size()) != 1) signing_failed();
}

size_t block_size(bool sha512) { return sha512 ? 128 : 64; }

// The key padded to a block (hashed first when longer), as RFC 2104 writes
// it, on the caller's stack and wiped when it goes.
struct KeyPad {
  std::array<unsigned char, 128> bytes{};
  size_t block;
  KeyPad(EVP_MD_CTX* ctx, const EVP_MD* md, bool sha512, std::string_view key) : block(block_size(sha512)) {
    if (key.size() > block)
      hash_parts(ctx, md, key, {}, bytes.data());
    else
      std::copy(key.begin(), key.end(), bytes.begin());
  }
  KeyPad(const KeyPad&) = delete;
  KeyPad& operator=(const KeyPad&) = delete;
  ~KeyPad() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  void flip(unsigned char mask) {
    for (size_t i = 0; i < block; ++i) bytes[i] ^= mask;
  }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), block}; }
};

// A tag on the stack (the inner one between the two hashes of a signature,
// or a signed passphrase), wiped when it goes.
struct Tag {
  std::array<unsigned char, 64> bytes{};
  unsigned int size = 0;
  Tag() = default;
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;
  ~Tag() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), size}; }
};

// HMAC over the thread's digest context: a keyed MAC context per signature
// cost several times the hashing itself.
Bytes hmac(bool sha512, std::string_view key, std::string_view message) {
  const EVP_MD* md = digest_algorithm(sha512);
  if (!md) signing_failed();
  EVP_MD_CTX* ctx = digest_context();
  KeyPad pad(ctx, md, sha512, key);
  Tag inner;
  inner.size = sha512 ? 64 : 32;
  pad.flip(0x36);
  hash_parts(ctx, md, pad.text(), message, inner.bytes.data());
  pad.flip(0x36 ^ 0x5c);
  Bytes out(inner.size, '\0');
  hash_parts(ctx, md, pad.text(), inner.text(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A digest context that has taken in one padded key.
EVP_MD_CTX* keyed_state(const EVP_MD* md, std::string_view pad) {
  ContextPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) signing_failed();
  absorb(ctx.get(), pad);
  return ctx.release();
}

// Over the thread's context too: a one-shot EVP_Digest makes and frees one.
Bytes digest(bool sha512, std::string_view message) {
  const EVP_MD* md = digest_algorithm(sha512);
  if (!md) signing_failed();
  Bytes out(sha512 ? 64 : 32, '\0');
  hash_parts(digest_context(), md, message, {}, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// One signature from the prepared states, over the thread's context.
void keyed_sign(const EVP_MD_CTX* inner_state, const EVP_MD_CTX* outer_state,
                std::initializer_list<std::string_view> parts, Tag& out) {
  if (!inner_state || !outer_state) signing_failed();
  EVP_MD_CTX* ctx = digest_context();
  // The thread's context holds a keyed state until the message is in: a
  // failure half way must not leave it there.
  struct Wipe {
    EVP_MD_CTX* ctx;
    bool done = false;
    explicit Wipe(EVP_MD_CTX* context) : ctx(context) {}
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;
    ~Wipe() {
      if (!done) EVP_MD_CTX_reset(ctx);
    }
  } wipe(ctx);
  Tag inner;
  if (EVP_MD_CTX_copy_ex(ctx, inner_state) != 1) signing_failed();
  for (const std::string_view part : parts) absorb(ctx, part);
  if (EVP_DigestFinal_ex(ctx, inner.bytes.data(), &inner.size) != 1) signing_failed();
  if (EVP_MD_CTX_copy_ex(ctx, outer_state) != 1) signing_failed();
  absorb(ctx, inner.text());
  if (EVP_DigestFinal_ex(ctx, out.bytes.data(), &out.size) != 1) signing_failed();
  wipe.done = true;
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

HmacKey::HmacKey(HmacHash hash, std::string_view key) {
  const bool sha512 = hash == HmacHash::Sha512;
  const EVP_MD* md = digest_algorithm(sha512);
  if (!md) signing_failed();
  KeyPad pad(digest_context(), md, sha512, key);
  pad.flip(0x36);
  ContextPtr inner(keyed_state(md, pad.text()), &EVP_MD_CTX_free);
  pad.flip(0x36 ^ 0x5c);
  outer_ = keyed_state(md, pad.text());
  inner_ = inner.release();
}

HmacKey::HmacKey(HmacKey&& other) noexcept
    : inner_(std::exchange(other.inner_, nullptr)), outer_(std::exchange(other.outer_, nullptr)) {}

HmacKey& HmacKey::operator=(HmacKey&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(inner_);
    EVP_MD_CTX_free(outer_);
    inner_ = std::exchange(other.inner_, nullptr);
    outer_ = std::exchange(other.outer_, nullptr);
  }
  return *this;
}

// Freeing a context wipes its state.
HmacKey::~HmacKey() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
}

Bytes HmacKey::sign(std::initializer_list<std::string_view> parts) const {
  Tag tag;
  keyed_sign(inner_, outer_, parts, tag);
  return Bytes(tag.text());
}

std::string HmacKey::sign_hex(std::initializer_list<std::string_view> parts) const {
  Tag tag;
  keyed_sign(inner_, outer_, parts, tag);
  return hex_encode(tag.text());
}

std::string HmacKey::sign_base64(std::initializer_list<std::string_view> parts, Base64 variant) const {
  Tag tag;
  keyed_sign(inner_, outer_, parts, tag);
  return base64_encode(tag.text(), variant);
}

namespace {

// The decoded key is a copy of the secret: it is written once into a buffer
// that never moves and becomes a secret itself, wiped when released.
SecretString decoded_secret(std::string_view secret, bool& valid) {
  const std::string_view text = trim_unicode_white_space(secret);
  Bytes buffer;
  buffer.reserve(std::max<size_t>(text.size() / 4 * 3, 32));
  valid = decode_base64_into(text, buffer);
  return SecretString::adopt(std::move(buffer));
}

}  // namespace

Result<std::string> hmac_sha512_base64(std::string_view secret, std::string_view message) {
  bool valid = false;
  const SecretString key = decoded_secret(secret, valid);
  if (!valid) return ExchangeError::invalid_credentials("api secret must be valid base64");
  return base64_encode(hmac_sha512(key.view(), message));
}

std::optional<HmacKey> prepared_base64_key(HmacHash hash, std::string_view secret) {
  bool valid = false;
  const SecretString key = decoded_secret(secret, valid);
  if (!valid) return std::nullopt;
  return HmacKey(hash, key.view());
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
  // Both digits of a byte in one look-up: a signed request hex-encodes a
  // digest or two, and a digit at a time was a visible part of its cost.
  static constexpr auto kPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (size_t i = 0; i < 256; ++i) {
      pairs[2 * i] = kDigits[i >> 4];
      pairs[2 * i + 1] = kDigits[i & 15];
    }
    return pairs;
  }();
  std::string out(bytes.size() * 2, '\0');
  char* to = out.data();
  for (const char ch : bytes) {
    std::memcpy(to, &kPairs[2 * static_cast<unsigned char>(ch)], 2);
    to += 2;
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

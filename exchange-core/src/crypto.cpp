// The SHA block functions the EVP layer itself calls, used directly: a
// signature then copies a prepared state as a plain struct, where the EVP
// copy frees, wipes and allocates a context each time. OpenSSL 3 marks these
// deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "rr/crypto.hpp"

#include <openssl/sha.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "rr/fault.hpp"
#include "rr/records.hpp"
#include "rr/text.hpp"

namespace rr {

namespace {

[[noreturn]] void signing_failed() { throw Fault("signature operation failed"); }

// One SHA-256 or SHA-512 state.
//
// A hash is ended here rather than by the library's final call: the padding
// is written on the stack and hashed by update, and the digest read from the
// state words. The final call clears its block with a slow-starting string
// store and hashes the last block in a call of its own, a good part of a
// short signature's hashing; a message and its padding given together go to
// the block function in one call.
struct ShaState {
  union {
    SHA256_CTX narrow;
    SHA512_CTX wide;
  };
  bool sha512;

  // The most padding ends a message with: a block and the length field.
  static constexpr size_t kMaxPadding = 128 + 16;

  explicit ShaState(bool wide_hash) : sha512(wide_hash) {
    if ((sha512 ? SHA512_Init(&wide) : SHA256_Init(&narrow)) != 1) signing_failed();
  }
  void update(std::string_view part) {
    if (part.empty()) return;
    if ((sha512 ? SHA512_Update(&wide, part.data(), part.size()) : SHA256_Update(&narrow, part.data(), part.size())) !=
        1)
      signing_failed();
  }
  size_t size() const { return sha512 ? 64 : 32; }
  size_t block() const { return sha512 ? 128 : 64; }
  // Bytes hashed so far (the library counts bits; a message here is far
  // below 2^61 bytes, so SHA-512's high count word stays zero).
  uint64_t hashed() const { return sha512 ? uint64_t(wide.Nl) >> 3 : (uint64_t(narrow.Nh) << 32 | narrow.Nl) >> 3; }

  // The padding that ends a message of `length` bytes, written at `to`
  // (room for kMaxPadding, all of it written); its size.
  size_t padding(uint64_t length, unsigned char* to) const {
    const size_t field = sha512 ? 16 : 8;
    const size_t rest = size_t(length & (block() - 1));
    const size_t n = (rest + 1 + field <= block() ? block() : 2 * block()) - rest;
    // Cleared by plain stores, written out: the compiler turns a clear of
    // this size, or a loop of stores, into a string store slow to start.
#if defined(__SSE2__)
    [to]<size_t... K>(std::index_sequence<K...>) {
      (_mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * K), _mm_setzero_si128()), ...);
    }
    (std::make_index_sequence<kMaxPadding / 16>{});
#else
    std::memset(to, 0, kMaxPadding);
#endif
    to[0] = 0x80;
    const uint64_t bits = length << 3;
    for (size_t k = 0; k < 8; ++k) to[n - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
    return n;
  }
  // Writes the digest, 64 or 32 bytes, from the state words.
  void digest(unsigned char* out) const {
    if (sha512) {
      for (size_t i = 0; i < 8; ++i) {
        const uint64_t word = __builtin_bswap64(uint64_t(wide.h[i]));
        std::memcpy(out + 8 * i, &word, 8);
      }
    } else {
      for (size_t i = 0; i < 8; ++i) {
        const uint32_t word = __builtin_bswap32(uint32_t(narrow.h[i]));
        std::memcpy(out + 4 * i, &word, 4);
      }
    }
  }
  // Ends the hash after what was given to update; writes 64 or 32 bytes.
  void finish(unsigned char* out) {
    std::array<unsigned char, kMaxPadding> pad;
    const size_t n = padding(hashed(), pad.data());
    update(std::string_view(reinterpret_cast<const char*>(pad.data()), n));
    digest(out);
  }
  // Hashes `parts` as one text and ends the hash. Where they are short
  // together they are copied with their padding and hashed by one update
  // (each update has its own bookkeeping and copy into the block). The copy
  // is wiped like the states, as a part may be a credential (a signed
  // passphrase; Bybit signs its API key).
  void finish(std::initializer_list<std::string_view> parts, unsigned char* out) {
    std::array<char, 640> joined;
    size_t total = 0;
    for (const std::string_view part : parts) total += part.size();
    if (total + kMaxPadding > joined.size()) {
      for (const std::string_view part : parts) update(part);
      finish(out);
      return;
    }
    char* to = joined.data();
    for (const std::string_view part : parts) to = copy_text(to, part);
    const size_t n = total + padding(hashed() + total, reinterpret_cast<unsigned char*>(to));
    update(std::string_view(joined.data(), n));
    secure_zero(joined.data(), n);
    digest(out);
  }
};

// A tag on the stack (the inner one between the two hashes of a signature,
// or a signed passphrase), wiped when it goes.
struct Tag {
  std::array<unsigned char, 64> bytes{};
  unsigned int size = 0;
  Tag() = default;
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;
  ~Tag() { secure_zero(bytes.data(), bytes.size()); }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), size}; }
};

}  // namespace

// The states after the inner and the outer padded key (RFC 2104).
struct HmacKey::States {
  ShaState inner;
  ShaState outer;

  States(bool sha512, std::string_view key) : inner(sha512), outer(sha512) {
    // The key padded to a block (hashed first when longer), wiped when done.
    std::array<unsigned char, 128> pad{};
    const size_t block = inner.block();
    if (key.size() > block) {
      ShaState hashed(sha512);
      hashed.update(key);
      hashed.finish(pad.data());
      secure_zero(&hashed, sizeof hashed);
    } else {
      std::copy(key.begin(), key.end(), pad.begin());
    }
    const auto padded = [&](unsigned char mask) {
      for (size_t i = 0; i < block; ++i) pad[i] ^= mask;
      return std::string_view(reinterpret_cast<const char*>(pad.data()), block);
    };
    inner.update(padded(0x36));
    outer.update(padded(0x36 ^ 0x5c));
    secure_zero(pad.data(), pad.size());
  }
  States(const States&) = delete;
  States& operator=(const States&) = delete;
  ~States() { secure_zero(this, sizeof *this); }

  // One signature, over a copy of the states that is wiped before it goes.
  void sign(std::initializer_list<std::string_view> parts, Tag& out) const {
    struct Scratch {
      ShaState state;
      Tag inner_tag;
      explicit Scratch(const ShaState& from) : state(from) {}
      Scratch(const Scratch&) = delete;
      Scratch& operator=(const Scratch&) = delete;
      ~Scratch() { secure_zero(&state, sizeof state); }
    } scratch(inner);
    scratch.inner_tag.size = unsigned(scratch.state.size());
    scratch.state.finish(parts, scratch.inner_tag.bytes.data());
    scratch.state = outer;
    out.size = unsigned(scratch.state.size());
    scratch.state.finish({scratch.inner_tag.text()}, out.bytes.data());
  }
};

namespace {

Bytes hmac(bool sha512, std::string_view key, std::string_view message) {
  const HmacKey::States states(sha512, key);
  Tag tag;
  states.sign({message}, tag);
  return Bytes(tag.text());
}

Bytes digest(bool sha512, std::string_view message) {
  ShaState state(sha512);
  Bytes out(state.size(), '\0');
  state.finish({message}, reinterpret_cast<unsigned char*>(out.data()));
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

HmacKey::HmacKey(HmacHash hash, std::string_view key)
    : states_(std::make_unique<States>(hash == HmacHash::Sha512, key)) {}

HmacKey::HmacKey(HmacKey&& other) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&& other) noexcept = default;
HmacKey::~HmacKey() = default;

Bytes HmacKey::sign(std::initializer_list<std::string_view> parts) const {
  Tag tag;
  states().sign(parts, tag);
  return Bytes(tag.text());
}

std::string HmacKey::sign_hex(std::initializer_list<std::string_view> parts) const {
  Tag tag;
  states().sign(parts, tag);
  return hex_encode(tag.text());
}

std::string HmacKey::sign_base64(std::initializer_list<std::string_view> parts, Base64 variant) const {
  Tag tag;
  states().sign(parts, tag);
  return base64_encode(tag.text(), variant);
}

const HmacKey::States& HmacKey::states() const {
  if (!states_) signing_failed();
  return *states_;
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
Bytes sha512_digest(std::string_view message) { return digest(true, message); }

std::string base64_encode(std::string_view bytes, Base64 variant) {
  const char* alphabet = variant == Base64::Standard ? kStdAlphabet : kUrlAlphabet;
  const bool pad = variant == Base64::Standard;
  const size_t rest = bytes.size() % 3;
  const size_t whole = bytes.size() - rest;
  std::string out(whole / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* to = out.data();
  const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (size_t i = 0; i < whole; i += 3, to += 4) {
    const uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    to[0] = alphabet[v >> 18 & 63];
    to[1] = alphabet[v >> 12 & 63];
    to[2] = alphabet[v >> 6 & 63];
    to[3] = alphabet[v & 63];
  }
  if (rest != 0) {
    const uint32_t v = b(whole) << 16 | (rest == 2 ? b(whole + 1) << 8 : 0);
    to[0] = alphabet[v >> 18 & 63];
    to[1] = alphabet[v >> 12 & 63];
    if (rest == 2) to[2] = alphabet[v >> 6 & 63];
    if (pad) {
      if (rest == 1) to[2] = '=';
      to[3] = '=';
    }
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  if (!decode_base64_into(text, out)) return std::nullopt;
  return out;
}

namespace {

// Lower-case hex of `bytes` into `to` (twice their size).
void hex_into(std::string_view bytes, char* to) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed request hex-encodes a digest or two.
  const __m128i low_nibbles = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i past_nine = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), past_nine);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero_char), letters);
  };
  for (; i + 16 <= bytes.size(); i += 16, to += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low_nibbles);
    const __m128i low = _mm_and_si128(x, low_nibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), digits(_mm_unpackhi_epi8(high, low)));
  }
#endif
  static constexpr char kDigits[] = "0123456789abcdef";
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    *to++ = kDigits[c >> 4];
    *to++ = kDigits[c & 15];
  }
}

std::string hex_of(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_into(bytes, out.data());
  return out;
}

// The digest's hex straight from the stack: no text of raw bytes between.
void digest_hex_into(bool sha512, std::string_view message, char* to) {
  ShaState state(sha512);
  std::array<unsigned char, 64> raw{};
  state.finish({message}, raw.data());
  hex_into(std::string_view(reinterpret_cast<const char*>(raw.data()), state.size()), to);
}

std::string digest_hex(bool sha512, std::string_view message) {
  std::string out(sha512 ? 128 : 64, '\0');
  digest_hex_into(sha512, message, out.data());
  return out;
}

}  // namespace

std::string hex_encode(std::string_view bytes) { return hex_of(bytes); }
std::string sha256_hex(std::string_view message) { return digest_hex(false, message); }
std::string sha512_hex(std::string_view message) { return digest_hex(true, message); }
Sha512Hex sha512_hex_array(std::string_view message) {
  Sha512Hex out;
  digest_hex_into(true, message, out.data());
  return out;
}

char* percent_encode_into(char* to, std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      *to++ = ch;
    } else {
      *to++ = '%';
      *to++ = kDigits[c >> 4];
      *to++ = kDigits[c & 15];
    }
  }
  return to;
}

std::string percent_encode(std::string_view text) {
  std::string out(text.size() * 3, '\0');
  out.resize(size_t(percent_encode_into(out.data(), text) - out.data()));
  return out;
}

}  // namespace rr

#include "rr/jwt.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "rr/fault.hpp"

namespace rr {

namespace {

constexpr size_t kScalarBytes = 32;
constexpr std::string_view kInvalidKey = "invalid EC private key";

// The order n of the P-256 group, big-endian.
constexpr std::array<unsigned char, kScalarBytes> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

[[noreturn]] void signing_failed() { throw Fault("signature operation failed"); }

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Bytes OpenSSL handed out (PEM name, header, DER), wiped before release.
struct PemParts {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemParts() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data) OPENSSL_clear_free(data, size_t(length));
  }
};

const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool in_scalar_range(const unsigned char* k) {
  static constexpr std::array<unsigned char, kScalarBytes> kZero{};
  return std::memcmp(k, kZero.data(), kScalarBytes) != 0 && std::memcmp(k, kOrder.data(), kScalarBytes) < 0;
}

Group p256() {
  Group g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!g) signing_failed();
  return g;
}

Bn bn_from(std::string_view bytes, bool secret) {
  Bn b(secret ? BN_secure_new() : BN_new());
  if (!b || !BN_bin2bn(ubytes(bytes), int(bytes.size()), b.get())) signing_failed();
  if (secret) BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}

// ---- arithmetic modulo the order -------------------------------------------------
//
// A signature's sums and products modulo n in Montgomery form over four
// 64-bit words, and the nonce's inverse. The library's general inverse, in
// its constant-time form, costs more than the rest of a signature together;
// here the inverse is taken of k times a random blind b, which is as random
// as b whatever k is, by the quick binary method whose time follows its
// input, and multiplied by b again: k^-1 is one number, so the signature is
// the same whatever b was drawn.

// A number below n, least significant word first.
using Limbs = std::array<uint64_t, 4>;
using Wide = unsigned __int128;

constexpr Limbs kN = {0xF3B9CAC2FC632551, 0xBCE6FAADA7179E84, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000};

// -n^-1 modulo 2^64, by Newton's iteration (each step doubles the bits).
constexpr uint64_t kN0 = [] {
  uint64_t inverse = kN[0];
  for (int i = 0; i < 5; ++i) inverse *= 2 - kN[0] * inverse;
  return 0 - inverse;
}();

// x, with a carry word above it (0 or 1), less n unless that is negative;
// x + carry * 2^256 < 2n. Both differences are computed and one kept by mask.
constexpr Limbs reduce_once(const Limbs& x, uint64_t carry) {
  Limbs less{};
  uint64_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(x[i]) - kN[i] - borrow;
    less[i] = uint64_t(v);
    borrow = uint64_t(v >> 64) & 1;
  }
  const uint64_t keep = 0 - uint64_t(carry < borrow);
  Limbs out{};
  for (size_t i = 0; i < 4; ++i) out[i] = (x[i] & keep) | (less[i] & ~keep);
  return out;
}

constexpr Limbs add_mod(const Limbs& a, const Limbs& b) {
  Limbs sum{};
  uint64_t carry = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(a[i]) + b[i] + carry;
    sum[i] = uint64_t(v);
    carry = uint64_t(v >> 64);
  }
  return reduce_once(sum, carry);
}

// a * b / 2^256 modulo n (word-by-word Montgomery product); a, b < n.
constexpr Limbs mont_mul(const Limbs& a, const Limbs& b) {
  std::array<uint64_t, 6> t{};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < 4; ++j) {
      const Wide v = Wide(a[j]) * b[i] + t[j] + carry;
      t[j] = uint64_t(v);
      carry = uint64_t(v >> 64);
    }
    Wide v = Wide(t[4]) + carry;
    t[4] = uint64_t(v);
    t[5] = uint64_t(v >> 64);
    const uint64_t m = t[0] * kN0;
    v = Wide(m) * kN[0] + t[0];
    carry = uint64_t(v >> 64);
    for (size_t j = 1; j < 4; ++j) {
      v = Wide(m) * kN[j] + t[j] + carry;
      t[j - 1] = uint64_t(v);
      carry = uint64_t(v >> 64);
    }
    v = Wide(t[4]) + carry;
    t[3] = uint64_t(v);
    t[4] = t[5] + uint64_t(v >> 64);
  }
  return reduce_once({t[0], t[1], t[2], t[3]}, t[4]);
}

// 2^512 mod n, which takes a number into Montgomery form: 2^256 mod n
// (that is 2^256 - n, as n > 2^255) doubled 256 times.
constexpr Limbs kR2 = [] {
  Limbs x{};
  uint64_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(0) - kN[i] - borrow;
    x[i] = uint64_t(v);
    borrow = uint64_t(v >> 64) & 1;
  }
  for (int i = 0; i < 256; ++i) x = add_mod(x, x);
  return x;
}();
constexpr Limbs kOne = {1, 0, 0, 0};
static_assert(mont_mul(mont_mul(kOne, kR2), kOne) == kOne, "the Montgomery constants of the P-256 order");

Limbs load(const unsigned char* big_endian) {
  Limbs out{};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t word = 0;
    std::memcpy(&word, big_endian + 8 * (3 - i), 8);
    out[i] = __builtin_bswap64(word);
  }
  return out;
}

void store(const Limbs& x, unsigned char* big_endian) {
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t word = __builtin_bswap64(x[i]);
    std::memcpy(big_endian + 8 * (3 - i), &word, 8);
  }
}

bool is_zero(const Limbs& x) { return (x[0] | x[1] | x[2] | x[3]) == 0; }

bool is_one(const Limbs& x) { return ((x[0] ^ 1) | x[1] | x[2] | x[3]) == 0; }

bool is_below(const Limbs& a, const Limbs& b) {
  for (size_t i = 4; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// a - b where a >= b.
void subtract(Limbs& a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(a[i]) - b[i] - borrow;
    a[i] = uint64_t(v);
    borrow = uint64_t(v >> 64) & 1;
  }
}

// (a - b) mod n for a, b < n: the difference, with n added back where it
// went below zero (the carry out of that sum cancels the borrow).
Limbs subtract_mod(const Limbs& a, const Limbs& b) {
  Limbs out = a;
  uint64_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(out[i]) - b[i] - borrow;
    out[i] = uint64_t(v);
    borrow = uint64_t(v >> 64) & 1;
  }
  if (borrow != 0) {
    uint64_t carry = 0;
    for (size_t i = 0; i < 4; ++i) {
      const Wide v = Wide(out[i]) + kN[i] + carry;
      out[i] = uint64_t(v);
      carry = uint64_t(v >> 64);
    }
  }
  return out;
}

// x / 2^bits modulo n, 0 < bits < 64: x plus the multiple of n that clears
// its low bits, shifted down; below n again.
void halve_mod(Limbs& x, unsigned bits) {
  const uint64_t m = x[0] * kN0 & ((uint64_t(1) << bits) - 1);
  std::array<uint64_t, 5> w{};
  uint64_t carry = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Wide v = Wide(m) * kN[i] + x[i] + carry;
    w[i] = uint64_t(v);
    carry = uint64_t(v >> 64);
  }
  w[4] = carry;
  for (size_t i = 0; i < 4; ++i) x[i] = w[i] >> bits | w[i + 1] << (64 - bits);
}

// Takes the factors of two out of u (not zero), and as many halves out of x.
void strip_twos(Limbs& u, Limbs& x) {
  while (u[0] == 0) {
    u = {u[1], u[2], u[3], 0};
    halve_mod(x, 32);
    halve_mod(x, 32);
  }
  const auto bits = unsigned(__builtin_ctzll(u[0]));
  if (bits == 0) return;
  for (size_t i = 0; i < 3; ++i) u[i] = u[i] >> bits | u[i + 1] << (64 - bits);
  u[3] >>= bits;
  halve_mod(x, bits);
}

// a^-1 modulo n for 0 < a < n, by the binary extended method. Its time and branches follow a: only a
// blinded value is given to it.
Limbs inverse_of_blinded(const Limbs& a) {
  // x1 a = u and x2 a = v modulo n throughout; wiped when done.
  struct State {
    Limbs u, v = kN, x1 = kOne, x2{};
    explicit State(const Limbs& start) : u(start) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { secure_zero(this, sizeof *this); }
  } state(a);
  Limbs& u = state.u;
  Limbs& v = state.v;
  Limbs& x1 = state.x1;
  Limbs& x2 = state.x2;
  strip_twos(u, x1);
  for (;;) {
    if (is_one(u)) return x1;
    if (is_one(v)) return x2;
    // Both odd: the difference is even and goes on losing its twos.
    if (is_below(u, v)) {
      subtract(v, u);
      x2 = subtract_mod(x2, x1);
      strip_twos(v, x2);
    } else {
      subtract(u, v);
      x1 = subtract_mod(x1, x2);
      strip_twos(u, x1);
    }
  }
}

// A uniformly drawn number in [1, n), from the library's private generator.
Limbs random_blind() {
  for (;;) {
    std::array<unsigned char, kScalarBytes> bytes{};
    if (RAND_priv_bytes(bytes.data(), int(bytes.size())) != 1) signing_failed();
    const Limbs b = load(bytes.data());
    secure_zero(bytes.data(), bytes.size());
    if (!is_zero(b) && is_below(b, kN)) return b;
  }
}

// k^-1 mod n, in Montgomery form, for k in [1, n).
Limbs inverse_mod(const Limbs& k) {
  struct Scratch {
    Limbs b{}, blinded{}, inverse{};
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { secure_zero(this, sizeof *this); }
  } s;
  s.b = random_blind();
  // Products of plain numbers: (x y / R) R^2 / R = x y.
  s.blinded = mont_mul(mont_mul(k, s.b), kR2);
  s.inverse = inverse_of_blinded(s.blinded);
  // (k b)^-1 b = k^-1, then into Montgomery form.
  return mont_mul(mont_mul(mont_mul(s.inverse, s.b), kR2), kR2);
}

// The deterministic nonce sequence of RFC 6979, section 3.2, for a 256-bit
// order and HMAC-SHA256: each call gives the next candidate.
class NonceSequence {
 public:
  NonceSequence(std::string_view d, std::string_view digest) : k_(kScalarBytes, '\0'), v_(kScalarBytes, '\x01') {
    // bits2octets: the digest reduced once modulo n (it is below 2n).
    std::array<unsigned char, kScalarBytes> h{};
    std::memcpy(h.data(), digest.data(), kScalarBytes);
    if (std::memcmp(h.data(), kOrder.data(), kScalarBytes) >= 0) {
      int borrow = 0;
      for (int i = int(kScalarBytes) - 1; i >= 0; --i) {
        int diff = int(h[size_t(i)]) - int(kOrder[size_t(i)]) - borrow;
        borrow = diff < 0;
        h[size_t(i)] = (unsigned char)(diff + (borrow ? 256 : 0));
      }
    }
    std::string_view reduced(reinterpret_cast<const char*>(h.data()), h.size());
    step('\x00', d, reduced);
    step('\x01', d, reduced);
    secure_zero(h.data(), h.size());
  }
  ~NonceSequence() {
    secure_zero(k_.data(), k_.size());
    secure_zero(v_.data(), v_.size());
  }
  NonceSequence(const NonceSequence&) = delete;
  NonceSequence& operator=(const NonceSequence&) = delete;

  // A candidate in [1, n); the caller calls again if it cannot use it.
  SecretString next() {
    for (;;) {
      if (started_) {
        replace(k_, hmac_sha256(k_, v_ + '\x00'));
        replace(v_, hmac_sha256(k_, v_));
      }
      started_ = true;
      replace(v_, hmac_sha256(k_, v_));
      if (in_scalar_range(ubytes(v_))) return SecretString(v_);
    }
  }

 private:
  static void replace(std::string& slot, std::string fresh) {
    secure_zero(slot.data(), slot.size());
    slot.swap(fresh);
    secure_zero(fresh.data(), fresh.size());
  }
  void step(char marker, std::string_view d, std::string_view h) {
    std::string input = v_;
    input += marker;
    input.append(d);
    input.append(h);
    replace(k_, hmac_sha256(k_, input));
    secure_zero(input.data(), input.size());
    replace(v_, hmac_sha256(k_, v_));
  }

  std::string k_;
  std::string v_;
  bool started_ = false;
};

Result<EcP256Key> invalid_key() { return ExchangeError::invalid_credentials(std::string(kInvalidKey)); }

// The 32-byte scalar of a P-256 key, or empty.
SecretString scalar_of(EVP_PKEY* pkey) {
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) return {};
  char curve[64] = {0};
  size_t curve_len = 0;
  if (EVP_PKEY_get_group_name(pkey, curve, sizeof curve, &curve_len) != 1) return {};
  if (std::string_view(curve, curve_len) != "prime256v1") return {};
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1 || !raw) return {};
  Bn d(raw);
  std::array<unsigned char, kScalarBytes> bytes{};
  if (BN_bn2binpad(d.get(), bytes.data(), int(bytes.size())) != int(kScalarBytes)) return {};
  SecretString out(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  secure_zero(bytes.data(), bytes.size());
  return out;
}

// The first private key of a PEM document: PKCS#8 ("PRIVATE KEY", any
// algorithm) or SEC1 ("EC PRIVATE KEY"); none for anything else.
Pkey read_private_pem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return {};
  for (;;) {
    PemParts parts;
    if (PEM_read_bio(bio.get(), &parts.name, &parts.header, &parts.data, &parts.length) != 1) break;
    std::string_view name(parts.name ? parts.name : "");
    // Tools write the curve's parameters ahead of a SEC1 key.
    if (name == "EC PARAMETERS") continue;
    // An encrypted key would need a password; it is refused, never prompted for.
    if (parts.header && parts.header[0] != '\0') break;
    const unsigned char* p = parts.data;
    Pkey pkey;
    if (name == "PRIVATE KEY") {
      std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, parts.length));
      if (info && p == parts.data + parts.length) pkey.reset(EVP_PKCS82PKEY(info.get()));
    } else if (name == "EC PRIVATE KEY") {
      pkey.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, parts.length));
      if (pkey && p != parts.data + parts.length) pkey.reset();
    }
    ERR_clear_error();
    return pkey;
  }
  ERR_clear_error();
  return {};
}

constexpr size_t kEd25519Bytes = 32;

Result<Ed25519Key> invalid_ed25519_key() { return ExchangeError::invalid_credentials("invalid Ed25519 private key"); }

// The seed of an Ed25519 key, or empty.
SecretString seed_of(EVP_PKEY* pkey) {
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519) return {};
  std::array<unsigned char, kEd25519Bytes> bytes{};
  size_t length = bytes.size();
  SecretString out;
  if (EVP_PKEY_get_raw_private_key(pkey, bytes.data(), &length) == 1 && length == kEd25519Bytes)
    out = SecretString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  secure_zero(bytes.data(), bytes.size());
  return out;
}

Pkey ed25519_pkey(std::string_view seed) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, ubytes(seed), seed.size()));
  if (!pkey) signing_failed();
  return pkey;
}

bool pem_text(std::string_view text) { return text.find("-----BEGIN") != std::string_view::npos; }

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

Result<EcP256Key> EcP256Key::from_pem(std::string_view pem) {
  Pkey pkey = read_private_pem(pem);
  if (!pkey) return invalid_key();
  SecretString d = scalar_of(pkey.get());
  ERR_clear_error();
  if (d.size() != kScalarBytes) return invalid_key();
  return from_scalar(d.view());
}

struct EcP256Key::Prepared {
  Group group = p256();
  Limbs d{};  // the scalar in Montgomery form

  explicit Prepared(std::string_view scalar) {
    std::array<unsigned char, kScalarBytes> bytes{};
    std::memcpy(bytes.data(), scalar.data(), kScalarBytes);
    Limbs plain = load(bytes.data());
    d = mont_mul(plain, kR2);
    secure_zero(plain.data(), sizeof plain);
    secure_zero(bytes.data(), bytes.size());
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { secure_zero(d.data(), sizeof d); }
};

Result<EcP256Key> EcP256Key::from_scalar(std::string_view d) {
  if (d.size() != kScalarBytes || !in_scalar_range(ubytes(d))) return invalid_key();
  EcP256Key key;
  key.d_ = SecretString(d);
  key.prepared_ = std::make_shared<const Prepared>(d);
  return key;
}

Bytes rfc6979_nonce_p256(std::string_view d, std::string_view digest) {
  if (d.size() != kScalarBytes || digest.size() != kScalarBytes) signing_failed();
  NonceSequence nonces(d, digest);
  return nonces.next().str();
}

Bytes EcP256Key::sign(std::string_view message) const {
  if (!prepared_) signing_failed();
  const Prepared& prepared = *prepared_;
  const EC_GROUP* group = prepared.group.get();
  const Bytes digest = sha256_digest(message);
  // The digest as a number modulo n (it is below 2n), in Montgomery form.
  const Limbs z = mont_mul(reduce_once(load(ubytes(digest)), 0), kR2);
  BnCtx ctx(BN_CTX_new());
  Point point(EC_POINT_new(group));
  Bn x(BN_new());
  if (!ctx || !point || !x) signing_failed();
  NonceSequence nonces(d_.view(), digest);
  for (;;) {
    SecretString k_bytes = nonces.next();
    Bn k = bn_from(k_bytes.view(), true);
    std::array<unsigned char, kScalarBytes> x_bytes{};
    if (EC_POINT_mul(group, point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, point.get(), x.get(), nullptr, ctx.get()) != 1 ||
        BN_bn2binpad(x.get(), x_bytes.data(), int(x_bytes.size())) != int(kScalarBytes)) {
      signing_failed();
    }
    // r = x mod n; x < p < 2n.
    const Limbs r = reduce_once(load(x_bytes.data()), 0);
    if (is_zero(r)) continue;
    // s = k^-1 (z + r d) mod n
    struct Secrets {
      Limbs k_inverse{}, sum{};
      Secrets() = default;
      Secrets(const Secrets&) = delete;
      Secrets& operator=(const Secrets&) = delete;
      ~Secrets() { secure_zero(this, sizeof *this); }
    } secrets;
    secrets.k_inverse = load(ubytes(k_bytes.view()));
    secrets.k_inverse = inverse_mod(secrets.k_inverse);
    secrets.sum = add_mod(z, mont_mul(mont_mul(r, kR2), prepared.d));
    const Limbs s = mont_mul(mont_mul(secrets.sum, secrets.k_inverse), kOne);
    if (is_zero(s)) continue;
    Bytes out(2 * kScalarBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    store(r, o);
    store(s, o + kScalarBytes);
    return out;
  }
}

Bytes EcP256Key::public_point() const {
  if (!prepared_) signing_failed();
  const EC_GROUP* group = prepared_->group.get();
  BnCtx ctx(BN_CTX_secure_new());
  Bn d = bn_from(d_.view(), true);
  Point point(EC_POINT_new(group));
  if (!ctx || !point || EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    signing_failed();
  }
  Bytes out(1 + 2 * kScalarBytes, '\0');
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), ctx.get()) != out.size()) {
    signing_failed();
  }
  return out;
}

struct Ed25519Key::Prepared {
  Pkey pkey;
};

Result<Ed25519Key> Ed25519Key::from_seed(std::string_view seed) {
  if (seed.size() != kEd25519Bytes) return invalid_ed25519_key();
  Ed25519Key key;
  key.seed_ = SecretString(seed);
  key.prepared_ = std::make_shared<const Prepared>(Prepared{ed25519_pkey(seed)});
  return key;
}

Result<Ed25519Key> Ed25519Key::from_text(std::string_view text) {
  if (pem_text(text)) {
    Pkey pkey = read_private_pem(text);
    SecretString seed = pkey ? seed_of(pkey.get()) : SecretString();
    if (seed.size() != kEd25519Bytes) return invalid_ed25519_key();
    return from_seed(seed.view());
  }
  std::optional<Bytes> raw = base64_decode(trimmed(text));
  if (!raw) return invalid_ed25519_key();
  const SecretString bytes = SecretString::adopt(std::move(*raw));
  if (bytes.size() != kEd25519Bytes && bytes.size() != 2 * kEd25519Bytes) return invalid_ed25519_key();
  RR_TRY(Ed25519Key key, from_seed(bytes.view().substr(0, kEd25519Bytes)));
  // A public half that is not the seed's means a damaged or mismatched key.
  if (bytes.size() == 2 * kEd25519Bytes && key.public_key() != bytes.view().substr(kEd25519Bytes))
    return invalid_ed25519_key();
  return key;
}

Bytes Ed25519Key::sign(std::string_view message) const {
  if (!prepared_) signing_failed();
  EVP_PKEY* pkey = prepared_->pkey.get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Bytes out(64, '\0');
  size_t length = out.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, ubytes(message),
                     message.size()) != 1 ||
      length != out.size()) {
    signing_failed();
  }
  return out;
}

Bytes Ed25519Key::public_key() const {
  if (!prepared_) signing_failed();
  Bytes out(kEd25519Bytes, '\0');
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(prepared_->pkey.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != out.size()) {
    signing_failed();
  }
  return out;
}

Result<JwtKey> JwtKey::from_text(std::string_view text) {
  auto refused = [] { return ExchangeError::invalid_credentials("invalid private key"); };
  if (pem_text(text)) {
    Pkey pkey = read_private_pem(text);
    if (!pkey) return refused();
    if (EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_ED25519) {
      SecretString seed = seed_of(pkey.get());
      Result<Ed25519Key> key = Ed25519Key::from_seed(seed.view());
      if (!key.ok()) return refused();
      return JwtKey(std::move(*key));
    }
    SecretString d = scalar_of(pkey.get());
    ERR_clear_error();
    Result<EcP256Key> key = EcP256Key::from_scalar(d.view());
    if (!key.ok()) return refused();
    return JwtKey(std::move(*key));
  }
  Result<Ed25519Key> key = Ed25519Key::from_text(text);
  if (!key.ok()) return refused();
  return JwtKey(std::move(*key));
}

std::string_view JwtKey::alg() const { return std::holds_alternative<EcP256Key>(key_) ? "ES256" : "EdDSA"; }

std::string JwtKey::sign(std::string_view header_json, std::string_view claims_json) const {
  if (const auto* ec = std::get_if<EcP256Key>(&key_)) return jwt_es256(header_json, claims_json, *ec);
  return jwt_eddsa(header_json, claims_json, std::get<Ed25519Key>(key_));
}

std::string jwt_signing_input(std::string_view header_json, std::string_view claims_json) {
  std::string out = base64_encode(header_json, Base64::UrlSafeNoPad);
  out += '.';
  out += base64_encode(claims_json, Base64::UrlSafeNoPad);
  return out;
}

std::string jwt_hs512(std::string_view header_json, std::string_view claims_json, std::string_view secret) {
  std::string token = jwt_signing_input(header_json, claims_json);
  Bytes tag = hmac_sha512(secret, token);
  token += '.';
  token += base64_encode(tag, Base64::UrlSafeNoPad);
  return token;
}

std::string jwt_hs512(std::string_view header_json, std::string_view claims_json, const HmacKey& key) {
  std::string token = jwt_signing_input(header_json, claims_json);
  const std::string tag = key.sign_base64({token}, Base64::UrlSafeNoPad);
  token += '.';
  token += tag;
  return token;
}

namespace {

// The signing input, ".", and the key's signature of it in unpadded base64url.
template <class Key>
std::string signed_token(std::string_view header_json, std::string_view claims_json, const Key& key) {
  std::string token = jwt_signing_input(header_json, claims_json);
  Bytes signature = key.sign(token);
  token += '.';
  token += base64_encode(signature, Base64::UrlSafeNoPad);
  return token;
}

}  // namespace

std::string jwt_es256(std::string_view header_json, std::string_view claims_json, const EcP256Key& key) {
  return signed_token(header_json, claims_json, key);
}

std::string jwt_eddsa(std::string_view header_json, std::string_view claims_json, const Ed25519Key& key) {
  return signed_token(header_json, claims_json, key);
}

}  // namespace rr

#include "rr/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ec_keys.hpp"

namespace rr {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string upper_hex(std::string_view bytes) {
  std::string h = hex_encode(bytes);
  for (char& c : h) c = char(std::toupper((unsigned char)c));
  return h;
}

// The Ed25519 seed of RFC 8032, section 7.1, TEST 1, in base64.
constexpr std::string_view kEdTextForThreads = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";

// The P-256 key of RFC 6979, appendix A.2.5.
constexpr std::string_view kRfcKey = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

TEST(Es256, Rfc6979KnownAnswers) {
  struct Case {
    std::string_view message, k, r, s;
  } cases[] = {
      {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  Result<EcP256Key> key = EcP256Key::from_scalar(unhex(kRfcKey));
  ASSERT_TRUE(key.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    EXPECT_EQ(upper_hex(rfc6979_nonce_p256(unhex(kRfcKey), sha256_digest(c.message))), c.k);
    Bytes sig = key->sign(c.message);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(upper_hex(sig.substr(0, 32)), c.r);
    EXPECT_EQ(upper_hex(sig.substr(32)), c.s);
  }
}

// r || s the textbook way, with the library's general arithmetic: the same
// nonce, R = kG, r = x(R) mod n, s = k^-1 (z + r d) mod n.
Bytes reference_es256(std::string_view d, std::string_view message) {
  const Bytes digest = sha256_digest(message);
  const Bytes k_bytes = rfc6979_nonce_p256(d, digest);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  const BIGNUM* n = EC_GROUP_get0_order(group);
  const auto bn = [](std::string_view bytes) {
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr);
  };
  BIGNUM *k = bn(k_bytes), *dn = bn(d), *z = bn(digest), *x = BN_new(), *r = BN_new(), *s = BN_new();
  EC_POINT* point = EC_POINT_new(group);
  EC_POINT_mul(group, point, k, nullptr, nullptr, ctx);
  EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx);
  BN_nnmod(r, x, n, ctx);
  BN_mod_mul(s, r, dn, n, ctx);
  BN_mod_add(s, s, z, n, ctx);
  BN_mod_inverse(k, k, n, ctx);
  BN_mod_mul(s, s, k, n, ctx);
  Bytes out(64, '\0');
  BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
  for (BIGNUM* b : {k, dn, z, x, r, s}) BN_free(b);
  EC_POINT_free(point);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
  return out;
}

TEST(Es256, EverySignatureIsTheTextbookOne) {
  // Scalars at both ends of the range and across it, messages of every length
  // up to a few blocks.
  std::vector<std::string> scalars = {unhex(kRfcKey),
                                      std::string(31, '\0') + '\x01',
                                      std::string(31, '\0') + '\x02',
                                      unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550"),
                                      unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC63254F"),
                                      unhex("8000000000000000000000000000000000000000000000000000000000000000")};
  for (int i = 0; i < 10; ++i) {
    std::string random(32, '\0');
    ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32), 1);
    scalars.push_back(random);
  }
  for (const std::string& d : scalars) {
    Result<EcP256Key> key = EcP256Key::from_scalar(d);
    ASSERT_TRUE(key.ok()) << hex_encode(d);
    const EcP256Key copy = *key;
    for (size_t length = 0; length < 200; length += 13) {
      std::string message(length, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(message.data()), int(length));
      const Bytes signature = (length % 2 == 0 ? *key : copy).sign(message);
      ASSERT_EQ(hex_encode(signature), hex_encode(reference_es256(d, message)))
          << "key " << hex_encode(d) << " message " << hex_encode(message);
    }
  }
}

using fixtures::Form;
using fixtures::pem_of;
using fixtures::Pkey;
using fixtures::verifies;

TEST(Es256, BothPemFormsGiveTheSameKey) {
  Pkey generated(EVP_EC_gen("P-256"));
  ASSERT_TRUE(generated);
  Result<EcP256Key> pkcs8 = EcP256Key::from_pem(pem_of(generated.get(), Form::Pkcs8));
  std::string sec1_pem = pem_of(generated.get(), Form::Sec1);
  ASSERT_NE(sec1_pem.find("BEGIN EC PRIVATE KEY"), std::string::npos);
  Result<EcP256Key> sec1 = EcP256Key::from_pem(sec1_pem);
  ASSERT_TRUE(pkcs8.ok()) << pkcs8.error().to_string();
  ASSERT_TRUE(sec1.ok()) << sec1.error().to_string();
  EXPECT_EQ(pkcs8->sign("message"), sec1->sign("message"));
  EXPECT_EQ(pkcs8->public_point(), sec1->public_point());
  // The curve parameters that key tools write first are skipped.
  Result<EcP256Key> with_params =
      EcP256Key::from_pem("-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" + sec1_pem);
  ASSERT_TRUE(with_params.ok());
  EXPECT_EQ(with_params->sign("m"), sec1->sign("m"));
  EXPECT_TRUE(verifies(pkcs8->public_point(), "message", pkcs8->sign("message")));
  EXPECT_FALSE(verifies(pkcs8->public_point(), "massage", pkcs8->sign("message")));
}

TEST(Es256, RefusesEverythingButAPlainP256Key) {
  Pkey p256(EVP_EC_gen("P-256"));
  Pkey p384(EVP_EC_gen("P-384"));
  Pkey rsa(EVP_RSA_gen(1024));
  ASSERT_TRUE(p256 && p384 && rsa);
  std::string good = pem_of(p256.get(), Form::Pkcs8);
  std::string body = good.substr(good.find('\n') + 1);
  const std::string inputs[] = {
      pem_of(p256.get(), Form::Pkcs8Encrypted),
      pem_of(p256.get(), Form::Sec1Encrypted),
      pem_of(p384.get(), Form::Pkcs8),
      pem_of(p384.get(), Form::Sec1),
      pem_of(rsa.get(), Form::Pkcs8),
      pem_of(rsa.get(), Form::Sec1),
      "",
      "not a key",
      "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\n" + body,
      good.substr(0, good.size() / 2),
  };
  for (const std::string& pem : inputs) {
    Result<EcP256Key> key = EcP256Key::from_pem(pem);
    ASSERT_FALSE(key.ok()) << pem;
    EXPECT_EQ(key.error().to_string(), "invalid credentials: invalid EC private key");
  }
  EXPECT_FALSE(EcP256Key::from_scalar(std::string(32, '\0')).ok());
  EXPECT_FALSE(EcP256Key::from_scalar(std::string(32, '\xff')).ok());
}

TEST(Jwt, Es256TokenVerifiesAndIsDeterministic) {
  Result<EcP256Key> key = EcP256Key::from_scalar(unhex(kRfcKey));
  ASSERT_TRUE(key.ok());
  std::string header = R"({"alg":"ES256","kid":"k","typ":"JWT"})";
  std::string claims = R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"k"})";
  std::string token = jwt_es256(header, claims, *key);
  EXPECT_EQ(token, jwt_es256(header, claims, *key));
  size_t dot2 = token.rfind('.');
  std::string input = token.substr(0, dot2);
  EXPECT_EQ(input, jwt_signing_input(header, claims));
  std::string signature = token.substr(dot2 + 1);
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_EQ(signature.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(input.find('='), std::string::npos);
  EXPECT_TRUE(verifies(key->public_point(), input, key->sign(input)));
}

TEST(Jwt, OneKeySignsFromManyThreadsAtOnce) {
  Result<JwtKey> ec = JwtKey::from_text(fixtures::p256_pem(Form::Pkcs8));
  Result<JwtKey> ed = JwtKey::from_text(kEdTextForThreads);
  ASSERT_TRUE(ec.ok() && ed.ok());
  for (const JwtKey* key : {&*ec, &*ed}) {
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(key->sign(R"({"typ":"JWT"})", std::to_string(i)));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < 4; ++round)
          for (int i = 0; i < 16; ++i)
            if (key->sign(R"({"typ":"JWT"})", std::to_string(i)) != expected[size_t(i)]) ++mismatches;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << key->alg();
  }
}

// ---- Ed25519 ------------------------------------------------------------------------

// RFC 8032, section 7.1, TEST 1 and TEST 2: secret key, public key, message, signature.
constexpr std::string_view kEdSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kEdPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The base64 text of seed || public key, the form Coinbase hands out ("32-byte seed (often stored with a 64-byte
// expanded form)", docs.cdp.coinbase.com "CDP API Keys").
constexpr std::string_view kEdText =
    "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==";

using fixtures::ed25519_verifies;

TEST(Ed25519, Rfc8032KnownAnswers) {
  Result<Ed25519Key> key = Ed25519Key::from_seed(unhex(kEdSeed));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex_encode(key->public_key()), kEdPublic);
  EXPECT_EQ(
      hex_encode(key->sign("")),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
      "be24655141438e7a100b");
  Result<Ed25519Key> second =
      Ed25519Key::from_seed(unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(hex_encode(second->sign(unhex("72"))),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4"
            "302aeeb00d291612bb0c00");
}

TEST(Ed25519, EveryFormOfTheKeyReadsAsTheSameKey) {
  const std::string pem = [] {
    Pkey generated(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(unhex(kEdSeed).data()), 32));
    return pem_of(generated.get(), Form::Pkcs8);
  }();
  ASSERT_NE(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  const std::string seed_only = base64_encode(unhex(kEdSeed));
  for (const std::string& text : {std::string(kEdText), std::string(kEdText) + "\n", seed_only, pem}) {
    Result<Ed25519Key> key = Ed25519Key::from_text(text);
    ASSERT_TRUE(key.ok()) << text << ": " << key.error().to_string();
    EXPECT_EQ(hex_encode(key->public_key()), kEdPublic) << text;
  }
  // A public half that is not the seed's, the wrong length, bad base64, another algorithm: refused.
  std::string mismatched = unhex(kEdSeed) + unhex(kEdSeed);
  Pkey p256(EVP_EC_gen("P-256"));
  const std::string refused[] = {base64_encode(mismatched),
                                 base64_encode(std::string(31, 'x')),
                                 base64_encode(std::string(48, 'x')),
                                 "!!!!",
                                 "",
                                 pem_of(p256.get(), Form::Pkcs8)};
  for (const std::string& text : refused) {
    Result<Ed25519Key> key = Ed25519Key::from_text(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().to_string(), "invalid credentials: invalid Ed25519 private key");
  }
}

TEST(Jwt, EachKindOfKeySignsItsOwnAlgorithm) {
  const std::string header = R"({"alg":"EdDSA","kid":"k","typ":"JWT"})";
  const std::string claims = R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"k"})";
  Result<JwtKey> ed = JwtKey::from_text(kEdText);
  ASSERT_TRUE(ed.ok()) << ed.error().to_string();
  EXPECT_EQ(ed->alg(), "EdDSA");
  const std::string token = ed->sign(header, claims);
  const size_t dot = token.rfind('.');
  EXPECT_EQ(token.substr(0, dot), jwt_signing_input(header, claims));
  std::string standard = token.substr(dot + 1);
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4 != 0) standard += '=';
  std::optional<Bytes> signature = base64_decode(standard);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->size(), 64u);
  EXPECT_TRUE(ed25519_verifies(unhex(kEdPublic), token.substr(0, dot), *signature));
  EXPECT_FALSE(ed25519_verifies(unhex(kEdPublic), token.substr(0, dot) + "x", *signature));

  Result<JwtKey> ec = JwtKey::from_text(fixtures::p256_pem(Form::Sec1));
  ASSERT_TRUE(ec.ok()) << ec.error().to_string();
  EXPECT_EQ(ec->alg(), "ES256");
  Result<EcP256Key> same = EcP256Key::from_pem(fixtures::p256_pem(Form::Sec1));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(ec->sign(header, claims), jwt_es256(header, claims, *same));

  Pkey p384(EVP_EC_gen("P-384"));
  Pkey rsa(EVP_RSA_gen(1024));
  for (const std::string& text : {pem_of(p384.get(), Form::Pkcs8), pem_of(rsa.get(), Form::Pkcs8),
                                  fixtures::p256_pem(Form::Pkcs8Encrypted), std::string("not a key")}) {
    Result<JwtKey> key = JwtKey::from_text(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().to_string(), "invalid credentials: invalid private key");
  }
}

TEST(Jwt, Hs512MatchesAnIndependentHmac) {
  std::string header = R"({"alg":"HS512","typ":"JWT"})";
  std::string claims = R"({"access_key":"a","nonce":"n"})";
  std::string token = jwt_hs512(header, claims, "s3cret");
  // eyJ... is base64url of '{"'.
  std::string input = "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJhY2Nlc3Nfa2V5IjoiYSIsIm5vbmNlIjoibiJ9";
  ASSERT_EQ(token.substr(0, input.size() + 1), input + ".");
  unsigned char tag[64];
  unsigned int len = 0;
  HMAC(EVP_sha512(), "s3cret", 6, reinterpret_cast<const unsigned char*>(input.data()), input.size(), tag, &len);
  EXPECT_EQ(token.substr(input.size() + 1),
            base64_encode(std::string_view(reinterpret_cast<const char*>(tag), len), Base64::UrlSafeNoPad));
  EXPECT_EQ(jwt_hs512(header, claims, HmacKey(HmacHash::Sha512, "s3cret")), token);
}

}  // namespace
}  // namespace rr

/*
 * Checks hashing, HMAC, base64, hex and percent encoding against published vectors, against
 * OpenSSL called directly, and against one another. The RFC 4231 table feeds both the one-shot
 * HMAC functions and the prepared HmacKey, which ties the two forms to the same constants. With
 * the one-shot functions pinned that way, later tests use them as the expected value for keys and
 * messages the table lacks. The wiping test depends on order: it clears a shared list, installs an
 * observer that fills it, runs the calls, removes the observer and then reads the list.
 */
#include "rr/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rr/records.hpp"

namespace rr {
namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Key of case 4: the bytes 0x01 to 0x19 in order.
std::string bytes_1_to_25() {
  std::string k;
  for (int i = 1; i <= 25; ++i) k += char(i);
  return k;
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is truncated and checked below).
struct HmacVector {
  // The tags are lowercase hex, 64 and 128 characters long, because they are compared with hex
  // text rather than raw bytes.
  std::string key, data, sha256, sha512;
};

std::vector<HmacVector> rfc4231() {
  // 131 bytes is longer than the block of either hash (64 for SHA-256, 128 for SHA-512), so the
  // last two entries take the path that hashes the key first in both.
  const std::string big_key = repeat('\xaa', 131);
  return {
      {repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
       "02e696c203a126854"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4"
       "b636e070a38bce737"},
      {repeat('\xaa', 20), repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942"
       "674278859e13292fb"},
      {bytes_1_to_25(), repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2"
       "de2adebeb10a298dd"},
      {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0ae"
       "c8b915a985d786598"},
      {big_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446"
       "065c97440fa8c6a58"},
  };
}

// Raw tags go through hex_encode and are compared separately from the _hex functions, so a failure
// in one pair alone points at the encoding rather than the HMAC.
TEST(CryptoHmac, Rfc4231Vectors) {
  for (const auto& v : rfc4231()) {
    const Bytes tag256 = hmac_sha256(v.key, v.data);
    const Bytes tag512 = hmac_sha512(v.key, v.data);
    EXPECT_EQ(tag256.size(), 32u);
    EXPECT_EQ(tag512.size(), 64u);
    EXPECT_EQ(hex_encode(tag256), v.sha256) << v.data;
    EXPECT_EQ(hex_encode(tag512), v.sha512) << v.data;
    EXPECT_EQ(hmac_sha256_hex(v.key, v.data), v.sha256);
    EXPECT_EQ(hmac_sha512_hex(v.key, v.data), v.sha512);
  }
  // Case 5: the tags truncated to 128 bits.
  EXPECT_EQ(hmac_sha256_hex(repeat('\x0c', 20), "Test With Truncation").substr(0, 32),
            "a3b6167473100ee06e0c796c2955552b");
  // Two hex characters make a byte, so the first 32 characters are the 128 bits that are kept.
  EXPECT_EQ(hmac_sha512_hex(repeat('\x0c', 20), "Test With Truncation").substr(0, 32),
            "415fad6271580a531d4179bc891d87a6");
}

TEST(CryptoHmac, EmptyKeyAndMessageAndEmbeddedNul) {
  EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // The explicit length 3 keeps the NUL and the byte after it; built from the literal alone, both
  // strings would be just "k". Code that stopped at the NUL would give equal tags here.
  EXPECT_NE(hmac_sha256(std::string("k\0a", 3), "m"), hmac_sha256(std::string("k\0b", 3), "m"));
  EXPECT_NE(hmac_sha256("k", std::string("m\0a", 3)), hmac_sha256("k", std::string("m\0b", 3)));
}

// The prepared key must give the one-shot tag byte for byte: keys below, at
// and above each block size (the longer ones are hashed first), and the
// RFC 4231 vectors through both.
TEST(CryptoHmacKey, SignsAsTheOneShotForm) {
  for (const auto& v : rfc4231()) {
    EXPECT_EQ(HmacKey(HmacHash::Sha256, v.key).sign_hex({v.data}), v.sha256) << v.data;
    EXPECT_EQ(HmacKey(HmacHash::Sha512, v.key).sign_hex({v.data}), v.sha512) << v.data;
  }
  // 165 bytes, more than one block of either hash. The split into parts further down cuts it at 5,
  // right after "POST\n", and at 135, inside the run of 'e'.
  const std::string message = "POST\n/api/v4/spot/orders\n\n" + repeat('e', 128) + "\n1700000000";
  for (const size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
    std::string key;
    // The step of 7 varies the bytes and also yields a zero one: i = 73 gives 512, which is 0 as a
    // char, so the keys of 127 bytes and more contain a NUL.
    for (size_t i = 0; i < length; ++i) key += char(i * 7 + 1);
    // Both keys are built once and sign several messages, so a signature that altered the prepared
    // state would spoil the next comparison.
    const HmacKey k256(HmacHash::Sha256, key), k512(HmacHash::Sha512, key);
    for (const std::string& m : {std::string(), message, repeat('m', 1000)}) {
      EXPECT_EQ(k256.sign({m}), hmac_sha256(key, m)) << length << " " << m.size();
      EXPECT_EQ(k512.sign({m}), hmac_sha512(key, m)) << length << " " << m.size();
    }
    EXPECT_EQ(k256.sign_base64({message}), base64_encode(hmac_sha256(key, message))) << length;
    EXPECT_EQ(k512.sign_hex({message}), hmac_sha512_hex(key, message)) << length;
    // Parts are signed as the text they make together.
    EXPECT_EQ(k512.sign({message.substr(0, 5), "", message.substr(5, 130), message.substr(135)}),
              hmac_sha512(key, message));
  }
}

// Signing leaves the thread's context fit for the one-shot forms and digests
// in between, and a moved key signs as before.
TEST(CryptoHmacKey, InterleavesWithOneShotsAndMoves) {
  HmacKey key(HmacHash::Sha512, "secret");
  const Bytes expected = hmac_sha512("secret", "m");
  EXPECT_EQ(key.sign({"m"}), expected);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(key.sign({"m"}), expected);
  EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  HmacKey moved(std::move(key));
  EXPECT_EQ(moved.sign({"m"}), expected);
  HmacKey other(HmacHash::Sha256, "other");
  // The target was made for SHA-256 and must now give a 64-byte SHA-512 tag, so move assignment
  // has to carry over the choice of hash along with the key.
  other = std::move(moved);
  EXPECT_EQ(other.sign({"m"}), expected);
}

// One key shared by several threads, each signing its own messages at once.
TEST(CryptoHmacKey, SignsFromSeveralThreadsAtOnce) {
  const std::string secret = repeat('s', 48);
  for (const HmacHash hash : {HmacHash::Sha256, HmacHash::Sha512}) {
    const HmacKey key(hash, secret);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // One counter per thread: no two threads write the same element, and the vector is read after
    // the joins, so no lock is needed.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while earlier threads run. The
      // references stay valid since the threads are joined before the loop body ends.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string message = "thread " + std::to_string(t) + " round " + std::to_string(i % 17);
          // The one-shot call runs on the same thread as the shared key's signature, so the two
          // forms also alternate under load.
          const Bytes expected = hash == HmacHash::Sha512 ? hmac_sha512(secret, message) : hmac_sha256(secret, message);
          if (key.sign({message}) != expected) ++wrong[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  }
}

TEST(CryptoDigest, Sha256AndSha512) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256_digest("abc")), sha256_hex("abc"));
  EXPECT_EQ(sha256_digest("").size(), 32u);
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
            "643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(sha512_digest("abc").size(), 64u);
}

// Digests and tags against the library's own one-shot forms, for every
// message length around the places the padding changes shape (a length
// field that no longer fits the last block, a whole block, the longest text
// hashed with its padding in one update and the first one past it), whole
// and in parts.
TEST(CryptoDigest, EveryLengthAsTheLibraryHashesIt) {
  const std::string key = "library-reference-key";
  std::string text;
  // 31 is odd, so 256 consecutive bytes take every value once before the pattern repeats.
  for (size_t i = 0; i < 1200; ++i) text += char(i * 31 + 7);
  std::vector<size_t> lengths;
  // Up to 260 covers four SHA-256 blocks and two SHA-512 blocks. SHA-256 padding needs at least 9
  // bytes, so 55 bytes still fit one block and 56 do not; for SHA-512 it needs 17, which puts the
  // same step between 111 and 112.
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n = 480; n <= 520; ++n) lengths.push_back(n);
  lengths.push_back(1200);
  // Computes the expected value with OpenSSL: wide selects SHA-512, keyed selects HMAC. A library
  // failure returns empty Bytes, which cannot equal a 32- or 64-byte result and so shows up as a
  // mismatch.
  const auto reference = [](bool wide, std::string_view k, std::string_view m, bool keyed) {
    unsigned char out[64];
    unsigned int size = 0;
    const EVP_MD* md = wide ? EVP_sha512() : EVP_sha256();
    const auto* data = reinterpret_cast<const unsigned char*>(m.data());
    if (keyed) {
      if (HMAC(md, k.data(), int(k.size()), data, m.size(), out, &size) == nullptr) return Bytes();
    } else if (EVP_Digest(data, m.size(), out, &size, md, nullptr) != 1) {
      return Bytes();
    }
    return Bytes(reinterpret_cast<const char*>(out), size);
  };
  const HmacKey k256(HmacHash::Sha256, key), k512(HmacHash::Sha512, key);
  for (const size_t n : lengths) {
    const std::string_view m = std::string_view(text).substr(0, n);
    EXPECT_EQ(sha256_digest(m), reference(false, "", m, false)) << n;
    EXPECT_EQ(sha512_digest(m), reference(true, "", m, false)) << n;
    EXPECT_EQ(hmac_sha256(key, m), reference(false, key, m, true)) << n;
    EXPECT_EQ(hmac_sha512(key, m), reference(true, key, m, true)) << n;
    // The cut moves with the length. At n = 200 it is 66, so the first part ends just past a
    // 64-byte block; below n = 3 it is 0 and the first part is empty.
    const size_t cut = n / 3;
    EXPECT_EQ(k256.sign({m.substr(0, cut), m.substr(cut)}), reference(false, key, m, true)) << n;
    EXPECT_EQ(k512.sign({m.substr(0, cut), "", m.substr(cut)}), reference(true, key, m, true)) << n;
  }
}

TEST(CryptoHmac, Sha512Base64Secret) {
  // Secret "secret-key-bytes" in base64; the expected tag was computed independently.
  const char* expected = "bTIH3/RDU5/LnwmEMAXrNqFypTwVkWRFHCHRND8YNfwuw/6Dwtsi2/3Gey2wZRpG1muTXDPqGfSguLNjFHkUkA==";
  // White space around the secret is ignored, including the UTF-8 no-break space (C2 A0). That
  // literal is split in two because the hex escape would otherwise swallow the "c2" that follows
  // it.
  for (const char* secret : {"c2CtohR1SKrtcH5hcJOygr==", "  c2CtohR1SKrtcH5hcJOygr==\n",
                             "\xc2\xa0"
                             "c2CtohR1SKrtcH5hcJOygr==\t"}) {
    auto r = hmac_sha512_base64(secret, "GET/api/v1/orders");
    ASSERT_TRUE(r.ok()) << secret;
    EXPECT_EQ(*r, expected);
  }
  // In order: no padding, one '=' too few, a character outside the alphabet, unused low bits that
  // are not zero ('x' is 49 where 'w' is 48), a space inside the text, and one '=' too many.
  for (const char* bad : {"c2VjcmV0LWtleS1ieXRlcw", "c2VjcmV0LWtleS1ieXRlcw=", "c2VjcmV0LWtleS1ieXRlc*==",
                          "c2VjcmV0LWtleS1ieXRlcx==", "c2Vj cmV0LWtleS1ieXRlcw==", "c2CtohR1SKrtcH5hcJOygr==="}) {
    auto r = hmac_sha512_base64(bad, "m");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().to_string(), "invalid credentials: api secret must be valid base64");
  }
}

TEST(CryptoHmacKey, PreparedFromABase64Secret) {
  for (const char* secret : {"c2CtohR1SKrtcH5hcJOygr==", " c2CtohR1SKrtcH5hcJOygr==\n"}) {
    const std::optional<HmacKey> key = prepared_base64_key(HmacHash::Sha512, secret);
    ASSERT_TRUE(key.has_value()) << secret;
    // Dereferencing the one-shot result relies on this secret being accepted, as the test above
    // asserts for the plain form.
    EXPECT_EQ(key->sign_base64({"GET/api/v1/orders"}), *hmac_sha512_base64(secret, "GET/api/v1/orders"));
  }
  EXPECT_FALSE(prepared_base64_key(HmacHash::Sha512, "c2VjcmV0LWtleS1ieXRlcw").has_value());
}

// The decoded key of a base64 secret lives in one buffer, wiped when the call ends.
std::vector<std::pair<size_t, bool>> g_decoded_wipes;

// Called with a buffer about to be given up. It checks the whole capacity, not just the held
// bytes, so the wipe must come before this call. A plain function pointer carries no state, hence
// the list outside the function.
void record_wipe(const char* buffer, size_t held, size_t capacity) {
  bool zeroed = true;
  for (size_t i = 0; i < capacity; ++i) zeroed = zeroed && buffer[i] == 0;
  g_decoded_wipes.emplace_back(held, zeroed);
}

TEST(CryptoHmac, TheDecodedKeyIsWipedOnEveryPath) {
  g_decoded_wipes.clear();
  set_wipe_observer(&record_wipe);
  // 48 bytes once decoded; the second text fails to decode after 45 of them.
  const std::string secret(64, 'A');
  ASSERT_TRUE(hmac_sha512_base64(secret, "m").ok());
  // The 60 leading characters decode to 45 bytes before the '*' stops the decoder, so the failing
  // path also has key bytes to wipe.
  ASSERT_FALSE(hmac_sha512_base64(secret.substr(0, 60) + "AA*=", "m").ok());
  set_wipe_observer(nullptr);
  std::vector<std::pair<size_t, bool>> held;
  // Wipes of buffers that held nothing are left out. What remains must be exactly one wipe for
  // each of the two calls, in call order.
  for (const auto& wipe : g_decoded_wipes)
    if (wipe.first > 0) held.push_back(wipe);
  EXPECT_EQ(held, (std::vector<std::pair<size_t, bool>>{{48, true}, {45, true}}));
}

TEST(CryptoBase64, EncodeBothVariants) {
  struct Case {
    const char *in, *standard, *url;
  };
  // Lengths 0 to 6 go through each padding form. The last entry splits into the six-bit values 62,
  // 63, 63, 62, the two places where the alphabets differ.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.standard);
    EXPECT_EQ(base64_encode(c.in, Base64::Standard), c.standard);
    EXPECT_EQ(base64_encode(c.in, Base64::UrlSafeNoPad), c.url);
    auto back = base64_decode(c.standard);
    ASSERT_TRUE(back.has_value()) << c.standard;
    EXPECT_EQ(*back, c.in);
  }
}

TEST(CryptoBase64, DecodeIsStrict) {
  // "Zh==" and "Zm9=" fail because their unused low bits are set. "Zm9v\n" fails because nothing
  // is trimmed here, unlike in the functions that take a base64 secret.
  for (const char* bad :
       {"Zg", "Zg=", "Zg===", "Z===", "====", "Zh==", "Zm9=", "Zm8=Zm8=", "Zm 8", "-__-", "Zm9v\n", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base64_decode("AAAA"), std::string(3, '\0'));
}

TEST(CryptoText, HexAndPercentEncoding) {
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(hex_encode(""), "");
  // Every byte value, in runs long enough for the wide path and with a short tail.
  std::string all;
  std::string expected;
  for (int i = 0; i < 256 + 7; ++i) {
    // 37 is odd, so the first 256 steps give each byte value once; the 7 extra steps make 263
    // bytes, a length that is no multiple of 8.
    const int b = (i * 37) % 256;
    all += char(b);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    expected += pair;
  }
  EXPECT_EQ(hex_encode(all), expected);
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // A space becomes %20 rather than '+', and a literal '+' is escaped as %2B.
  EXPECT_EQ(percent_encode("a b&c=d/e?f+g%"), "a%20b%26c%3Dd%2Fe%3Ff%2Bg%25");
  // Escaping works on bytes, so the two UTF-8 bytes of one letter give two escapes, in uppercase
  // where hex_encode writes lowercase.
  EXPECT_EQ(percent_encode("caf\xc3\xa9"), "caf%C3%A9");
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_encode("{\"a\":1}"), "%7B%22a%22%3A1%7D");
}

}  // namespace
}  // namespace rr

#pragma once
// Upbit tests: an adapter on the recording transport (and, when asked, the
// scripted connector) with a frozen clock and numbered token nonces, and
// readers for the web token a request carries.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/upbit/upbit.hpp"

namespace rr::fixtures {

inline constexpr int64_t kUpbitNow = 1700000000000;

struct UpbitOptions {
  MarketKind market = MarketKind::Spot;
  bool credentials = true;  // key "access", secret "secret" unless given
  bool connector = false;   // attach the scripted connector
  std::string api_key = "access";
  std::string api_secret = "secret";
};

struct UpbitHarness {
  std::shared_ptr<TransportScript> script;
  std::shared_ptr<FakeWsHub> hub;
  std::unique_ptr<upbit::Upbit> adapter;
  std::shared_ptr<int64_t> now;  // the adapter's clock

  upbit::Upbit* operator->() const { return adapter.get(); }
  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  std::size_t sent() const { return script->requests.size(); }
};

// Nonces "nonce-1", "nonce-2", ... in the order requests are signed.
inline UpbitHarness make_upbit(UpbitOptions o = {}) {
  auto [transport, script] = make_fake_transport();
  TransportConfig config;
  config.market = o.market;
  std::optional<Credentials> credentials;
  if (o.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString(o.api_key);
    credentials->api_secret = SecretString(o.api_secret);
  }
  UpbitHarness h{script, nullptr,
                 std::make_unique<upbit::Upbit>(std::move(transport), config, std::move(credentials)),
                 std::make_shared<int64_t>(kUpbitNow)};
  h->set_clock([now = h.now] { return *now; });
  h->set_uuid_source([n = std::make_shared<int>(0)] { return "nonce-" + std::to_string(++*n); });
  if (o.connector) {
    auto fake = make_fake_ws();
    h.hub = fake.hub;
    h->set_ws_connector(std::move(fake.connector));
  }
  return h;
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ---- independent oracles ------------------------------------------------------------

inline std::string base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4 != 0) standard += '=';
  std::string out(standard.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(standard.data()), int(standard.size()));
  EXPECT_GE(n, 0) << text;
  out.resize(size_t(std::max(n, 0)) - (standard.size() - text.size()));
  return out;
}

inline std::string base64url_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

inline std::string sha512_hex_oracle(std::string_view text) {
  unsigned char digest[64];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

inline std::string hs512_oracle(std::string_view key, std::string_view message) {
  unsigned char tag[64];
  unsigned int length = 0;
  HMAC(EVP_sha512(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &length);
  return std::string(reinterpret_cast<const char*>(tag), length);
}

// A token split into its decoded header and claims, with its tag checked
// against the oracle under `secret`.
struct DecodedToken {
  std::string header;
  std::string claims;
  bool tag_matches = false;
};

inline DecodedToken decode_token(std::string_view token, std::string_view secret = "secret") {
  DecodedToken out;
  const size_t first = token.find('.');
  const size_t second = token.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    ADD_FAILURE() << "not a token: " << token;
    return out;
  }
  out.header = base64url_decode(token.substr(0, first));
  out.claims = base64url_decode(token.substr(first + 1, second - first - 1));
  out.tag_matches = base64url_encode(hs512_oracle(secret, token.substr(0, second))) == token.substr(second + 1);
  return out;
}

// The token of a sent request's "Authorization: Bearer ..." header.
inline DecodedToken request_token(const HttpRequest& request, std::string_view secret = "secret") {
  const std::optional<std::string> bearer = header_value(request.headers, "Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) {
    ADD_FAILURE() << "no bearer token";
    return {};
  }
  return decode_token(std::string_view(*bearer).substr(7), secret);
}

// The claims a token carries for this nonce and unencoded query text.
inline std::string expected_claims(std::string_view nonce, std::string_view query, std::string_view key = "access") {
  std::string claims = R"({"access_key":")" + std::string(key) + R"(","nonce":")" + std::string(nonce) + '"';
  if (!query.empty()) claims += R"(,"query_hash":")" + sha512_hex_oracle(query) + R"(","query_hash_alg":"SHA512")";
  return claims + "}";
}

}  // namespace rr::fixtures

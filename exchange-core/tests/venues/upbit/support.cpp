#include "venues/upbit/support.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace rr::fixtures {

UpbitHarness make_upbit(const UpbitOptions& options) { return make_upbit_with_clock(options).h; }

UpbitWithClock make_upbit_with_clock(const UpbitOptions& options) {
  VenueSetup setup{.market = options.market, .ws = options.connector};
  if (options.credentials) setup.credentials = credentials(options.api_key, options.api_secret);
  UpbitWithClock out{make_venue<upbit::Upbit>(std::move(setup)), std::make_shared<int64_t>(kNow)};
  out.h->state().clock = [now = out.now] { return *now; };
  out.h->set_uuid_source([n = std::make_shared<int>(0)] { return "nonce-" + std::to_string(++*n); });
  return out;
}

std::string base64url_decode(std::string_view text) {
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

std::string base64url_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string sha512_hex_oracle(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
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

std::string hs512_oracle(std::string_view key, std::string_view message) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha512(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &length);
  return std::string(reinterpret_cast<const char*>(tag), length);
}

DecodedToken decode_token(std::string_view token, std::string_view secret) {
  DecodedToken out;
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) {
    ADD_FAILURE() << "not a token: " << token;
    return out;
  }
  out.header = base64url_decode(token.substr(0, first));
  out.claims = base64url_decode(token.substr(first + 1, second - first - 1));
  out.tag_matches = base64url_encode(hs512_oracle(secret, token.substr(0, second))) == token.substr(second + 1);
  return out;
}

DecodedToken request_token(const HttpRequest& request, std::string_view secret) {
  const std::optional<std::string> bearer = header_value(request.headers, "Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) {
    ADD_FAILURE() << "no bearer token";
    return {};
  }
  return decode_token(std::string_view(*bearer).substr(7), secret);
}

std::string expected_claims(std::string_view nonce, std::string_view query, std::string_view key) {
  std::string claims = R"({"access_key":")" + std::string(key) + R"(","nonce":")" + std::string(nonce) + '"';
  if (!query.empty()) claims += R"(,"query_hash":")" + sha512_hex_oracle(query) + R"(","query_hash_alg":"SHA512")";
  return claims + "}";
}

}  // namespace rr::fixtures

#pragma once
// An HTX adapter on the recording fake transport (and, when asked, the
// scripted fake connector) with its clock frozen, plus an HMAC oracle that
// does not go through the library's own signing code.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/htx/htx.hpp"

namespace rr::htx::testing {

// 2024-01-05T03:04:05.123 UTC
inline constexpr int64_t kNow = 1704423845123;
inline constexpr std::string_view kTimestamp = "2024-01-05T03%3A04%3A05";

struct Setup {
  MarketKind market = MarketKind::Spot;
  bool credentials = true;
  std::string key = "key";
  std::string secret = "secret";
  bool ws = false;
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::unique_ptr<Htx> htx;
  Htx* operator->() const { return htx.get(); }

  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  std::size_t sent() const { return script->requests.size(); }
  // The path of request i, without host and query.
  std::string path(std::size_t i) const {
    std::string_view url = request(i).url;
    url.remove_prefix(url.find("://") + 3);
    url.remove_prefix(url.find('/'));
    return std::string(url.substr(0, url.find('?')));
  }
  std::string body(std::size_t i) const { return request(i).body.value_or(""); }
};

// A reply wait on a clock that only the wait's own sleeps move.
inline toolkit::ReplyWait fake_wait(int64_t timeout_ms = 100) {
  auto now = std::make_shared<int64_t>(0);
  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(timeout_ms);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  return wait;
}

inline Harness make(Setup setup = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  std::optional<Credentials> credentials;
  if (setup.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString(setup.key);
    credentials->api_secret = SecretString(setup.secret);
  }
  Harness h{script, nullptr, std::make_unique<Htx>(std::move(transport), setup.market, std::move(credentials))};
  h->set_clock(fixtures::fixed_clock(kNow));
  if (setup.ws) {
    auto [connector, hub] = fixtures::make_fake_ws();
    h->set_ws_connector(std::move(connector));
    h->set_reply_wait(fake_wait());
    h.hub = hub;
  }
  return h;
}

// Base64 of HMAC-SHA256, straight from OpenSSL.
inline std::string oracle_signature(std::string_view secret, std::string_view prehash) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(prehash.data()),
       prehash.size(), tag, &length);
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, tag, int(length));
  return std::string(reinterpret_cast<const char*>(text), size_t(written));
}

// "%XX" for every byte outside A-Z a-z 0-9 - . _ ~, written out here apart
// from the library's encoder.
inline std::string oracle_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

inline std::string ok(std::string_view data) { return R"({"status":"ok","data":)" + std::string(data) + "}"; }

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }

inline Symbol btc() { return Symbol::make("BTC", "USDT"); }

inline const std::string kCoinMRefusal =
    "exchange error (code unsupported): HTX: coin-margined (inverse) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

}  // namespace rr::htx::testing

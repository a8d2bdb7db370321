#include "venues/htx/support.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

namespace rr::fixtures {

HtxHarness make_htx(const HtxOptions& options) {
  VenueSetup setup{.market = options.market, .ws = options.ws, .clock_ms = kHtxNow};
  if (options.credentials) setup.credentials = credentials(options.key, options.secret);
  HtxHarness h = make_venue<htx::Htx>(std::move(setup));
  if (options.ws) h->set_reply_wait(instant_wait());
  return h;
}

std::string hmac_oracle(std::string_view secret, std::string_view prehash) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(prehash.data()),
       prehash.size(), tag, &length);
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, tag, int(length));
  return std::string(reinterpret_cast<const char*>(text), size_t(written));
}

std::string percent_oracle(std::string_view text) {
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

std::string htx_ok(std::string_view data) { return R"({"status":"ok","data":)" + std::string(data) + "}"; }

}  // namespace rr::fixtures

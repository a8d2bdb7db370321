// Credential values and web tokens never reach an error text, whatever the
// venue echoes back.
#include "rr/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ec_keys.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"

namespace rr {
namespace {

constexpr std::string_view kKey = "echoed-key-7f3a";
constexpr std::string_view kPhrase = "echoed-phrase-91c";
constexpr std::string_view kSecret = "c2VjcmV0LXNlY3JldA==";

Credentials credentials() {
  Credentials c;
  c.api_key = SecretString(kKey);
  c.api_secret = SecretString(kSecret);
  c.passphrase = SecretString(kPhrase);
  c.private_key = SecretString(fixtures::p256_pem());
  return c;
}

TEST(Redaction, CredentialValuesAndWebTokensLeaveTheText) {
  const Redactor redactor(credentials());
  const std::string jwt = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJrIn0.c2lnbmF0dXJl-_x";
  const std::pair<std::string, std::string> cases[] = {
      {"bad sign; OK-ACCESS-KEY: " + std::string(kKey) + ", OK-ACCESS-PASSPHRASE: " + std::string(kPhrase),
       "bad sign; OK-ACCESS-KEY: [redacted], OK-ACCESS-PASSPHRASE: [redacted]"},
      {std::string(kPhrase) + std::string(kPhrase) + std::string(kSecret), "[redacted][redacted][redacted]"},
      {"Authorization: Bearer " + jwt + " rejected", "Authorization: Bearer [redacted] rejected"},
      // Shaped like the start of a token, but no token.
      {"eyJ alone, eyJabc.def and e.yJ", "eyJ alone, eyJabc.def and e.yJ"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& [in, out] : cases) {
    ExchangeError error = ExchangeError::exchange(in, in);
    redactor.apply(error);
    EXPECT_EQ(error.message, out);
    EXPECT_EQ(error.code, out);
  }
}

// Each venue behind its forwarder, its error reply echoing every credential.
TEST(Redaction, NoVenueErrorCarriesACredential) {
  const std::string echo = "{\"code\":\"50113\",\"msg\":\"echo " + std::string(kKey) + " " + std::string(kPhrase) +
                           " " + std::string(kSecret) + "\",\"retCode\":10003,\"retMsg\":\"echo " + std::string(kKey) +
                           " " + std::string(kPhrase) + "\"}";
  for (const VenueEntry& entry : kVenues) {
    if (entry.build == nullptr) continue;
    auto [transport, script] = fixtures::make_fake_transport();
    for (int i = 0; i < 8; ++i) script->reply(400, echo);
    TransportConfig config;
    BoxedAdapter boxed = build_redacted(
        entry, AdapterParts{std::move(transport), fixtures::make_fake_ws().connector, config, credentials()},
        Surface::Exchange);
    Result<std::vector<Balance>> balances = std::get<std::unique_ptr<Exchange>>(boxed)->balances();
    ASSERT_FALSE(balances.ok()) << entry.name;
    const std::string text = balances.error().to_string();
    for (std::string_view value : {kKey, kPhrase, kSecret}) EXPECT_EQ(text.find(value), std::string::npos) << text;
    if (entry.name == "okx") {
      EXPECT_NE(text.find("echo [redacted] [redacted] [redacted]"), std::string::npos) << text;
    }
  }
}

// Every interface keeps its adapter's answers, errors cleaned.
TEST(Redaction, EverySurfaceIsForwarded) {
  const VenueEntry* okx = find_venue("okx");
  ASSERT_NE(okx, nullptr);
  const std::string echo = "{\"code\":\"50000\",\"msg\":\"" + std::string(kKey) + "\",\"data\":[]}";
  for (Surface surface : {Surface::Exchange, Surface::AdvancedOrders, Surface::UserData, Surface::Derivatives}) {
    auto [transport, script] = fixtures::make_fake_transport();
    for (int i = 0; i < 8; ++i) script->reply(400, echo);
    TransportConfig config;
    config.market = MarketKind::UsdMFutures;
    BoxedAdapter boxed = build_redacted(
        *okx, AdapterParts{std::move(transport), fixtures::make_fake_ws().connector, config, credentials()}, surface);
    ASSERT_EQ(boxed.index(), size_t(surface));
    const Symbol btc = Symbol::make("BTC", "USDT");
    std::string text;
    switch (surface) {
      case Surface::Exchange: text = std::get<0>(boxed)->cancel_order(btc, "1").error().to_string(); break;
      case Surface::AdvancedOrders: text = std::get<1>(boxed)->cancel_batch(btc, {"1", "2"}).error().to_string(); break;
      case Surface::UserData: text = std::get<2>(boxed)->ticker(btc).error().to_string(); break;
      case Surface::Derivatives: text = std::get<3>(boxed)->positions(btc).error().to_string(); break;
      case Surface::WsExecution: break;
    }
    EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace rr

// Credential values and web tokens never reach an error text, whatever the
// venue echoes back.
#include "rr/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rr/log.hpp"
#include "rr/secrets.hpp"
#include "support/ec_keys.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "support/log_capture.hpp"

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

std::string redacted(std::string text) {
  redact_secrets(text);
  return text;
}

// A short credential is a value where it stands as one, and no part of a
// longer word around it.
TEST(Redaction, AShortCredentialIsTakenOutWhereItStandsAsAValueOnly) {
  Credentials c;
  c.api_key = SecretString("k");
  c.api_secret = SecretString("sec");
  c.passphrase = SecretString("pp");
  const Redactor redactor(c);
  // Another adapter's credentials are no part of this one's errors.
  Credentials others;
  others.api_key = SecretString("key");
  others.api_secret = SecretString("private");
  const Redactor other(others);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"exchange error (code unsupported)", "exchange error (code unsupported)"},
      {"invalid EC private key", "invalid EC private key"},
      {"pp_code k-1 kpp", "pp_code k-1 kpp"},
      {R"({"apiKey":"k","sign":"sec","passphrase":"pp"})",
       R"({"apiKey":"[redacted]","sign":"[redacted]","passphrase":"[redacted]"})"},
      {"GET /x?apiKey=k&sign=sec&passphrase=pp", "GET /x?apiKey=[redacted]&sign=[redacted]&passphrase=[redacted]"},
      {"Authorization: Bearer k\r\nOK-ACCESS-PASSPHRASE: pp",
       "Authorization: Bearer [redacted]\r\nOK-ACCESS-PASSPHRASE: [redacted]"},
      {"bad key k, phrase pp.", "bad key [redacted], phrase [redacted]."},
      {"k", "[redacted]"},
  };
  for (const auto& [in, out] : cases) {
    std::string text(in);
    redactor.apply(text);
    EXPECT_EQ(text, out);
  }
}

// A venue writes a value back escaped as its JSON or its query wants it.
TEST(Redaction, ASecretIsFoundInTheFormsAVenueEchoesItIn) {
  SecretHold hold;
  hold.keep(R"(a+b/c"d)");
  hold.keep("long+secret/of=twenty");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(plain a+b/c"d here)", "plain [redacted] here"},
      {R"({"secret":"a+b/c\"d"})", R"({"secret":"[redacted]"})"},
      {R"({"secret":"a+b\/c\"d"})", R"({"secret":"[redacted]"})"},
      {"secret=a%2Bb%2Fc%22d&x=1", "secret=[redacted]&x=1"},
      // A long one inside a longer word is still no coincidence.
      {"xlong+secret/of=twentyx, long%2Bsecret%2Fof%3Dtwenty", "x[redacted]x, [redacted]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redacted(std::string(in)), out);
}

// A token fetched from the venue is a secret for as long as its holder lives;
// the newest ones are kept, the oldest let go.
TEST(Redaction, FetchedTokensAreKnownWhileTheirHolderLives) {
  const std::string text = "This listenKey does not exist: lk0";
  {
    SecretHold hold;
    hold.keep_token("lk0");
    EXPECT_EQ(redacted(text), "This listenKey does not exist: [redacted]");
    for (size_t i = 1; i <= kKeptTokens; ++i) hold.keep_token("lk" + std::to_string(i));
    EXPECT_EQ(redacted(text), text);
    EXPECT_EQ(redacted("lk1 lk16"), "[redacted] [redacted]");
    SecretHold moved = std::move(hold);
    EXPECT_EQ(redacted("lk16"), "[redacted]");
  }
  EXPECT_EQ(redacted("lk16"), "lk16");
}

// An owner keeps each value once (an adapter's state and its redactor keep
// the same credentials): a value it keeps as a credential stays for the
// owner's life, also where it came as a token first or comes as one later.
TEST(Redaction, AValueKeptAsACredentialOutlivesTheTokens) {
  SecretHold hold;
  hold.keep_token("first-token");
  hold.keep("first-token");
  hold.keep("kept-key");
  hold.keep_token("kept-key");
  SecretHold same_owner;
  {
    const SharedSecrets shared(hold);
    same_owner = SecretHold();
  }
  same_owner.keep("kept-key");
  for (size_t i = 0; i <= kKeptTokens; ++i) hold.keep_token("t" + std::to_string(i));
  EXPECT_EQ(redacted("first-token kept-key t0 t1 t16"), "[redacted] [redacted] t0 [redacted] [redacted]");
  // The redactions after a change see it.
  hold.keep_token("later-token");
  EXPECT_EQ(redacted("t1 later-token"), "t1 [redacted]");
  same_owner = SecretHold();
  EXPECT_EQ(redacted("kept-key"), "[redacted]");
}

// A log record may carry the venue's text: its message and text fields are
// cleaned as an error text is; counts and flags are left alone.
TEST(Redaction, LogRecordsCarryNoSecret) {
  fixtures::LogCapture logs;
  SecretHold hold;
  hold.keep("pp");
  hold.keep_token("tok-9b2e");
  log::emit(log::Level::Warn, log::kWsutilTarget, "refused pp",
            {{"error", std::string(R"({"passphrase":"pp","token":"tok-9b2e"} unsupported)")}, {"n", uint32_t(7)}});
  EXPECT_EQ(
      logs.lines(log::kWsutilTarget),
      (std::vector<std::string>{
          R"(WARN "refused [redacted]" error="{"passphrase":"[redacted]","token":"[redacted]"} unsupported" n=7u32)"}));
}

// Each venue's fetched stream token, echoed in a failure that follows its
// fetch, stays out of the error the caller sees.
TEST(Redaction, AVenueTokenEchoedInAFailureIsTakenOut) {
  struct Case {
    std::string_view venue;
    MarketKind market;
    std::string reply;
  };
  const Case cases[] = {
      {"binance", MarketKind::UsdMFutures, R"({"listenKey":"lk7f3a"})"},
      {"kraken", MarketKind::Spot, R"({"error":[],"result":{"token":"lk7f3a","expires":900}})"},
      {"kucoin", MarketKind::Spot,
       R"({"code":"200000","data":{"token":"lk7f3a","instanceServers":[{"endpoint":"wss://ws.test","encrypt":true,)"
       R"("protocol":"websocket","pingInterval":18000,"pingTimeout":10000}]}})"},
  };
  for (const Case& c : cases) {
    auto [transport, script] = fixtures::make_fake_transport();
    script->reply(200, c.reply);
    auto [connector, hub] = fixtures::make_fake_ws();
    hub->fail_every_connect = true;
    hub->connect_error = ExchangeError::network("This listenKey does not exist: lk7f3a");
    TransportConfig config;
    config.market = c.market;
    BoxedAdapter boxed = build_redacted(*find_venue(c.venue),
                                        AdapterParts{std::move(transport), std::move(connector), config, credentials()},
                                        Surface::UserData);
    Status subscribed = std::get<std::unique_ptr<UserData>>(boxed)->subscribe_user_data();
    ASSERT_FALSE(subscribed.ok()) << c.venue;
    EXPECT_EQ(subscribed.error().to_string(), "network error: This listenKey does not exist: [redacted]") << c.venue;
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

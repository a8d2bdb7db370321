// Gate derivatives: leverage and what the adapter remembers of it.
#include <gtest/gtest.h>

#include "venues/gate/gate_harness.hpp"

namespace rr::gate_test {
namespace {

const Symbol kBtc = Symbol::make("BTC", "USDT");

TEST(GateLeverage, RememberedOnlyOnceTheVenueAccepts) {
  auto h = make({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(h->leverage(), 1u);
  h.script->reply(200, R"({"leverage":"10"})");
  ASSERT_TRUE(h->set_leverage(kBtc, 10).ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Post);
  EXPECT_EQ(h.script->last().url,
            "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?leverage=10");
  EXPECT_FALSE(h.script->last().body.has_value());
  EXPECT_EQ(h->leverage(), 10u);

  // A refused change leaves the remembered value.
  h.script->reply(400, R"({"label":"INVALID_PARAM_VALUE","message":"too high"})");
  EXPECT_EQ(error_text(h->set_leverage(kBtc, 500)), "exchange error (code INVALID_PARAM_VALUE): too high");
  EXPECT_EQ(h->leverage(), 10u);

  // 0 is sent as given (cross margin) and remembered as 1.
  h.script->reply(200, "{}");
  ASSERT_TRUE(h->set_leverage(kBtc, 0).ok());
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?leverage=0");
  EXPECT_EQ(h->leverage(), 1u);
}

}  // namespace
}  // namespace rr::gate_test

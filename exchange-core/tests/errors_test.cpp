#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rr/candles.hpp"
#include "rr/error.hpp"

namespace rr {
namespace {

using namespace std::string_literals;

TEST(ErrorsText, AllFifteenVariants) {
  struct Case {
    ExchangeError error;
    const char* text;
    int index;
  };
  const Case cases[] = {
      {ExchangeError::unsupported_exchange("ftx"), "unsupported exchange: ftx", 0},
      {ExchangeError::invalid_symbol("BTC-"), "invalid symbol: BTC-", 1},
      {ExchangeError::invalid_credentials("api secret must be valid base64"),
       "invalid credentials: api secret must be valid base64", 2},
      {ExchangeError::invalid_order("quantity must be positive"), "invalid order: quantity must be positive", 3},
      {ExchangeError::filter_violation("LOT_SIZE"), "order violates exchange filter: LOT_SIZE", 4},
      {ExchangeError::authentication_failed("bad key"), "authentication failed: bad key", 5},
      {ExchangeError::insufficient_balance(), "insufficient balance", 6},
      {ExchangeError::rate_limited(), "rate limited", 7},
      {ExchangeError::order_rejected("-2010", "Order would trigger immediately."),
       "order rejected by exchange (code -2010): Order would trigger immediately.", 8},
      {ExchangeError::exchange("503", "oops \"quoted\""), "exchange error (code 503): oops \"quoted\"", 9},
      {ExchangeError::not_found("no open position for BTC/USDT"), "not found: no open position for BTC/USDT", 10},
      {ExchangeError::timeout(), "request timed out", 11},
      {ExchangeError::not_connected(), "not connected", 12},
      {ExchangeError::network("connection reset"), "network error: connection reset", 13},
      {ExchangeError::deserialization("missing field `x`"), "deserialization error: missing field `x`", 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(int(c.error.kind), c.index) << c.text;
  }
  EXPECT_STREQ(ExchangeError::rate_limited().kind_name(), "RateLimited");
  EXPECT_STREQ(ExchangeError::exchange("", "").kind_name(), "Exchange");
}

TEST(ErrorsText, EmptyPayloadsStillPrintTheirSeparators) {
  EXPECT_EQ(ExchangeError::exchange("", "").to_string(), "exchange error (code ): ");
  EXPECT_EQ(ExchangeError::network("").to_string(), "network error: ");
}

// A venue's text reaches logs through the error: it cannot forge a line or
// grow without bound, and what is already escaped stays as it was.
TEST(ErrorsText, VenueTextsAreEscapedAndCut) {
  struct Case {
    ExchangeError error;
    std::string text;
  };
  const std::string big(5 << 20, 'x');
  const std::string cut_text = std::string(1024, 'x') + "...[cut: 5242880 bytes in all]";
  // A cut never splits a code point: the three bytes of the euro sign go whole or not at all.
  const std::string euros = std::string(1022, 'e') + "\xe2\x82\xac" + "tail";
  const Case cases[] = {
      {ExchangeError::exchange("1", "line\nfake: INFO ok\r\x1b[2J\0end\tx"s),
       "exchange error (code 1): line\\nfake: INFO ok\\r\\u{1b}[2J\\0end\\tx"},
      {ExchangeError::exchange("1", std::string("bad \xff byte")), "exchange error (code 1): bad \\u{fffd} byte"},
      // A body is decoded with U+FFFD in place of bytes that are not UTF-8: shown as those bytes are.
      {ExchangeError::exchange("1", "bad \xef\xbf\xbd byte"), "exchange error (code 1): bad \\u{fffd} byte"},
      {ExchangeError::deserialization("unknown status \"\xef\xbf\xbd\""),
       "deserialization error: unknown status \"\\u{fffd}\""},
      {ExchangeError::order_rejected("a\nb", "m"), "order rejected by exchange (code a\\nb): m"},
      {ExchangeError::deserialization("invalid decimal \"1\\n\": x"),
       "deserialization error: invalid decimal \"1\\n\": x"},
      {ExchangeError::exchange("1", "caf\xc3\xa9 \xe2\x82\xac"), "exchange error (code 1): caf\xc3\xa9 \xe2\x82\xac"},
      {ExchangeError::exchange("1", big), "exchange error (code 1): " + cut_text},
      {ExchangeError::exchange(big, "m"), "exchange error (code " + cut_text + "): m"},
      {ExchangeError::authentication_failed(big), "authentication failed: " + cut_text},
      {ExchangeError::network(std::string(1024, 'x')), "network error: " + std::string(1024, 'x')},
      {ExchangeError::network(euros),
       "network error: " + std::string(1022, 'e') + "...[cut: " + std::to_string(euros.size()) + " bytes in all]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.error.message.substr(0, 40);
}

TEST(ErrorsText, RetryAfterOneDecimalRoundedFromTheExactValue) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {{2, 0}, "rate limited (retry after 2.0s)"},
      {{1, 500000000}, "rate limited (retry after 1.5s)"},
      {Duration::from_millis(40), "rate limited (retry after 0.0s)"},
      {Duration::from_millis(50), "rate limited (retry after 0.1s)"},    // 0.05 is stored slightly above
      {Duration::from_millis(950), "rate limited (retry after 0.9s)"},   // 0.95 is stored slightly below
      {Duration::from_millis(1250), "rate limited (retry after 1.2s)"},  // exact tie: to even
      {Duration::from_millis(1350), "rate limited (retry after 1.4s)"},
      {{0, 0}, "rate limited (retry after 0.0s)"},
      {{0, 1}, "rate limited (retry after 0.0s)"},
      {{86400, 999999999}, "rate limited (retry after 86401.0s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExchangeError::rate_limited(c.d).to_string(), c.text);
}

// ---- candle check -----------------------------------------------------------

TEST(ErrorsCandle, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double o, h, l, c, v;
    const char* failure;  // nullptr: passes
  };
  const Case cases[] = {
      {1, 2, 0.5, 1.5, 10, nullptr},
      {1, 1, 1, 1, -0.0, nullptr},
      {1, 1, 1, 1, 0, nullptr},
      {1, 1, 1, 1, -1, "volume must be non-negative"},
      {1, nan, 1, 1, -1, "open, high, low, close must all be finite"},
      {-inf, 1, 1, 1, 1, "open, high, low, close must all be finite"},
      {1, 1, 1, inf, 1, "open, high, low, close must all be finite"},
      {1, 1, 1, 1, inf, "volume must be finite"},
      {1, 1, 1, 1, nan, "volume must be finite"},
      {12, 10, 11, 10.5, 1, "high must be >= low"},
      {12, 10, 9, 10, 1, "high must be >= open and >= close"},
      {10, 10, 9, 11, 1, "high must be >= open and >= close"},
      {8, 10, 9, 10, 1, "low must be <= open and <= close"},
      {9.5, 10, 9, 8.5, 1, "low must be <= open and <= close"},
  };
  for (const auto& c : cases) {
    auto r = candle_validate(c.o, c.h, c.l, c.c, c.v, 99);
    if (!c.failure) {
      ASSERT_TRUE(std::holds_alternative<Candle>(r));
      const Candle& candle = std::get<Candle>(r);
      EXPECT_EQ(candle.open, c.o);
      EXPECT_EQ(candle.close, c.c);
      EXPECT_EQ(candle.timestamp, 99);
    } else {
      ASSERT_TRUE(std::holds_alternative<AnalyticsError>(r)) << c.failure;
      EXPECT_EQ(std::get<AnalyticsError>(r).check, c.failure);
      EXPECT_EQ(std::get<AnalyticsError>(r).to_string(), std::string("invalid candle: ") + c.failure);
    }
  }
}

TEST(ErrorsCandle, CheckedCandleFoldsIntoDeserialization) {
  auto bad = checked_candle(12, 10, 11, 10.5, 1, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(bad.error().to_string(), "deserialization error: invalid candle: high must be >= low");
  auto good = checked_candle(1, 2, 0.5, 1.5, 3, -7);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, (Candle{1, 2, 0.5, 1.5, 3, -7}));
}

}  // namespace
}  // namespace rr

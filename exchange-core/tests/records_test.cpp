#include "rr/records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace rr {
namespace {

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

// ---- debug text forms -------------------------------------------------------

TEST(RecordsDebug, BookSnapshotEventPrintsByteForByte) {
  OrderBookSnapshot book;
  book.symbol = btc_usdt();
  book.last_update_id = 7;
  book.bids = {BookLevel{dec("100.5"), dec("2")}};
  book.timestamp = 5;
  EXPECT_EQ(debug(Event{book}),
            "BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, last_update_id: 7, "
            "bids: [BookLevel { price: 100.5, quantity: 2 }], asks: [], timestamp: 5 })");
}

// Long books are written in pieces: every level, widest decimals included,
// reads as it does alone.
TEST(RecordsDebug, LongBookLevelsPrintAsSingleLevelsDo) {
  BookDelta d;
  d.symbol = btc_usdt();
  std::string levels;
  const Decimal widest = *Decimal::from_parts(Decimal::kMaxMantissa, 28, true);
  for (int i = 0; i < 400; ++i) {
    const BookLevel level{i % 7 == 0 ? widest : dec(std::to_string(i) + ".25"), dec("0.00" + std::to_string(i))};
    d.asks.push_back(level);
    levels += (i ? ", " : "") + debug(level);
  }
  EXPECT_EQ(debug(Event{d}),
            "BookDelta(BookDelta { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, "
            "first_update_id: 0, final_update_id: 0, bids: [], asks: [" +
                levels + "], timestamp: 0 })");
}

TEST(RecordsDebug, PayloadFreeAndNamedFieldVariants) {
  EXPECT_EQ(debug(Event{DisconnectedEvent{}}), "Disconnected");
  EXPECT_EQ(debug(Event{ReconnectedEvent{}}), "Reconnected");
  EXPECT_EQ(debug(Event{SubscribedEvent{"trades"}}), "Subscribed { channel: \"trades\" }");
  EXPECT_EQ(debug(Event{std::vector<Balance>{}}), "BalanceUpdate([])");
  EXPECT_EQ(debug(Event{std::vector<Balance>{{"BTC", dec("1.50"), dec("0")}, {"USDT", dec("-2"), dec("0.000")}}}),
            "BalanceUpdate([Balance { asset: \"BTC\", free: 1.50, locked: 0 }, "
            "Balance { asset: \"USDT\", free: -2, locked: 0.000 }])");
}

TEST(RecordsDebug, OrderShowsOptionalsEnumsAndScale) {
  Order o;
  o.id = "42";
  o.client_order_id = "my\"id";
  o.symbol = btc_usdt();
  o.side = Side::Sell;
  o.order_type = OrderType::StopLimit;
  o.status = OrderStatus::PartiallyFilled;
  o.quantity = dec("1.50");
  o.filled_quantity = dec("0.5");
  o.price = dec("100");
  EXPECT_EQ(debug(Event{o}),
            "OrderUpdate(Order { id: \"42\", client_order_id: Some(\"my\\\"id\"), symbol: Symbol { base: \"BTC\", "
            "quote: \"USDT\" }, side: Sell, order_type: StopLimit, status: PartiallyFilled, quantity: 1.50, "
            "filled_quantity: 0.5, price: Some(100), average_price: None })");
}

TEST(RecordsDebug, OtherRecordsAndDerivativesEvents) {
  OrderRequest r;
  r.symbol = btc_usdt();
  r.quantity = dec("1");
  r.stop_price = dec("9.5");
  EXPECT_EQ(debug(r),
            "OrderRequest { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, side: Buy, order_type: Market, "
            "quantity: 1, price: None, stop_price: Some(9.5), time_in_force: Gtc, client_order_id: None, "
            "reduce_only: false, post_only: false, stp: None }");

  const Symbol s = Symbol::make("ETH", "USDT");
  EXPECT_EQ(debug(Event{DerivativesEvent{FundingRate{s, dec("0.0001"), dec("3000"), -1}}}),
            "Derivatives(Funding(FundingRate { symbol: Symbol { base: \"ETH\", quote: \"USDT\" }, rate: 0.0001, "
            "mark_price: 3000, timestamp: -1 }))");
  EXPECT_EQ(debug(DerivativesEvent{Liquidation{s, Side::Sell, dec("1"), dec("2"), 3}}),
            "Liquidation(Liquidation { symbol: Symbol { base: \"ETH\", quote: \"USDT\" }, side: Sell, price: 1, "
            "quantity: 2, timestamp: 3 })");

  Position p{s, PositionSide::Short, dec("1"), dec("2"), dec("3"), dec("10"), dec("-0.5"), MarginMode::Isolated};
  EXPECT_EQ(debug(p),
            "Position { symbol: Symbol { base: \"ETH\", quote: \"USDT\" }, side: Short, quantity: 1, entry_price: 2, "
            "mark_price: 3, leverage: 10, unrealized_pnl: -0.5, margin_mode: Isolated }");

  BookDelta d{s, 1, 2, {}, {BookLevel{dec("1"), dec("0")}}, 9};
  EXPECT_EQ(debug(Event{d}),
            "BookDelta(BookDelta { symbol: Symbol { base: \"ETH\", quote: \"USDT\" }, first_update_id: 1, "
            "final_update_id: 2, bids: [], asks: [BookLevel { price: 1, quantity: 0 }], timestamp: 9 })");
}

TEST(RecordsDebug, CandleDoublesKeepAFraction) {
  Candle c{1.0, 2.5, 0.1, 1e-7, 0.0, 17};
  EXPECT_EQ(debug(c), "Candle { open: 1.0, high: 2.5, low: 0.1, close: 1e-07, volume: 0.0, timestamp: 17 }");
  Candle n{-3.0, 0, 0, 0, 0, 0};
  EXPECT_EQ(debug(n).substr(0, 19), "Candle { open: -3.0");
}

TEST(RecordsDebug, TextEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"\x01\x1f", "\"\\u{1}\\u{1f}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},         // C1 control
      {"\xc2\x9f", "\"\\u{9f}\""},         // last C1 control
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable non-ASCII stays raw
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       "\"a\\u{fffd}b\""},  // invalid byte
      {"\xe2\x82"
       "A",
       "\"\\u{fffd}A\""},                                   // truncated sequence: one replacement
      {"\xed\xa0\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},  // encoded surrogate
      {"\xe2\x82", "\"\\u{fffd}\""},                        // truncated at the end
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out) << c.out;
}

// Whatever cannot be seen, or turns the text around, is shown as its code point.
TEST(RecordsDebug, InvisibleAndDirectionCharactersAreEscaped) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"BTC\u202eUSDT", "\"BTC\\u{202e}USDT\""},       // right-to-left override
      {"a\u2028b\u2029", "\"a\\u{2028}b\\u{2029}\""},  // line and paragraph separators
      {"\ufeff\u200b\u00ad\u200d\u2066", "\"\\u{feff}\\u{200b}\\u{ad}\\u{200d}\\u{2066}\""},  // format
      {"\u00a0\u2007\u3000", "\"\\u{a0}\\u{2007}\\u{3000}\""},               // spaces other than the ASCII one
      {"\ue000\U000f0000\U0010fffd", "\"\\u{e000}\\u{f0000}\\u{10fffd}\""},  // private use
      {"\u0378\ufdd0\uffff\U0010ffff\U000e0000", "\"\\u{378}\\u{fdd0}\\u{ffff}\\u{10ffff}\\u{e0000}\""},
      {"\U000e0001", "\"\\u{e0001}\""},  // language tag
      // Printable: kept as they are.
      {"a b", "\"a b\""},
      {"e\u0301 \u65e5\u672c \u0627\u0644", "\"e\u0301 \u65e5\u672c \u0627\u0644\""},
      {"\U0001f600\u00bf\u20ac\ufffd\U0001fbf9", "\"\U0001f600\u00bf\u20ac\ufffd\U0001fbf9\""},
      {"\U000e0100\u00ae", "\"\U000e0100\u00ae\""},  // variation selector, registered sign
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out) << c.out;
}

TEST(RecordsEnums, NumericOrderAndTexts) {
  static_assert(sizeof(MarketKind) == 1 && sizeof(OrderStatus) == 1);
  static_assert(int(OrderStatus::Expired) == 5 && int(MarketKind::Margin) == 3 && int(OrderType::StopLimit) == 3);
  EXPECT_EQ(text(MarketKind::Spot), "the spot market");
  EXPECT_EQ(text(MarketKind::UsdMFutures), "USD-margined (linear) futures");
  EXPECT_EQ(text(MarketKind::CoinMFutures), "coin-margined (inverse) futures");
  EXPECT_EQ(text(MarketKind::Margin), "the margin market");
  EXPECT_EQ(debug_name(MarketKind::UsdMFutures), "UsdMFutures");
  EXPECT_EQ(text(OrderType::StopMarket), "stop_market");
  EXPECT_EQ(text(TimeInForce::Fok), "FOK");
  EXPECT_EQ(debug_name(TimeInForce::Fok), "Fok");
  EXPECT_EQ(text(SelfTradePrevention::ExpireBoth), "expire_both");
  EXPECT_EQ(text(OrderStatus::PartiallyFilled), "partially_filled");
  EXPECT_EQ(text(OrderStatus::Canceled), "canceled");
  EXPECT_EQ(text(PositionMode::OneWay), "one_way");
  EXPECT_EQ(debug_name(PositionMode::OneWay), "OneWay");
  EXPECT_TRUE(is_priced(OrderType::StopLimit) && !is_priced(OrderType::StopMarket));
  EXPECT_TRUE(is_trigger(OrderType::StopMarket) && !is_trigger(OrderType::Limit));
}

// ---- Symbol -----------------------------------------------------------------

TEST(RecordsSymbol, MakeUpperCasesAsciiOnly) {
  EXPECT_EQ(Symbol::make("btc", "usdt").display(), "BTC/USDT");
  const Symbol s = Symbol::make("bTc1", "");
  EXPECT_EQ(s.base, "BTC1");
  EXPECT_EQ(s.quote, "");
  EXPECT_EQ(Symbol::make("\xc3\xa9th", " x ").base, "\xc3\xa9TH");  // é kept, no trimming
  EXPECT_EQ(Symbol::make("a", " x ").quote, " X ");
}

TEST(RecordsSymbol, ParseTable) {
  struct Case {
    const char* in;
    const char* base;  // nullptr: InvalidSymbol
    const char* quote;
  };
  const Case cases[] = {
      {"btc-usdt", "BTC", "USDT"}, {"BTC/USDT", "BTC", "USDT"},
      {"A/B/C", "A", "B/C"},       {"BTC-USD-SWAP", "BTC", "USD-SWAP"},
      {"x/y-z", "X", "Y-Z"},       {"BTCUSDT", nullptr, nullptr},
      {"-USDT", nullptr, nullptr}, {"BTC-", nullptr, nullptr},
      {"/", nullptr, nullptr},     {"", nullptr, nullptr},
      {"-A-B", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = Symbol::parse(c.in);
    if (c.base) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(r->base, c.base);
      EXPECT_EQ(r->quote, c.quote);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().kind, ErrorKind::InvalidSymbol);
      EXPECT_EQ(r.error().to_string(), std::string("invalid symbol: ") + c.in);
    }
  }
}

TEST(RecordsSymbol, EqualityAndHashKey) {
  std::unordered_map<Symbol, int> marks;
  marks[Symbol::make("btc", "usdt")] = 1;
  EXPECT_EQ(marks.count(btc_usdt()), 1u);
  EXPECT_EQ(marks.count(Symbol{"BTC", "USDt"}), 0u);  // byte for byte
}

// ---- mid price --------------------------------------------------------------

TEST(RecordsMidPrice, Cases) {
  OrderBookSnapshot book;
  book.bids = {{dec("100"), dec("1")}, {dec("1000"), dec("1")}};
  book.asks = {{dec("101"), dec("1")}};
  ASSERT_TRUE(book.mid_price().has_value());
  EXPECT_EQ(*book.mid_price(), dec("100.5"));  // first levels, not searched

  book.bids = {{dec("1.10"), dec("1")}};
  book.asks = {{dec("1.20"), dec("1")}};
  EXPECT_EQ(book.mid_price(), dec("1.15"));

  book.asks.clear();
  EXPECT_FALSE(book.mid_price().has_value());
  book.asks = {{dec("1"), dec("1")}};
  book.bids.clear();
  EXPECT_FALSE(book.mid_price().has_value());

  const Decimal max = dec("79228162514264337593543950335");
  book.bids = {{max, dec("1")}};
  book.asks = {{max, dec("1")}};
  EXPECT_FALSE(book.mid_price().has_value());  // sum overflows: absent, no crash
}

// ---- secrets ----------------------------------------------------------------

bool all_zero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(RecordsSecret, WipeZeroesWholeBufferShortAndLong) {
  for (const std::string& secret : {std::string("short"), std::string(100, 'k')}) {
    SecretString s(secret);
    const char* p = s.str().data();
    const size_t cap = s.str().capacity();
    s.wipe();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.str().data(), p);  // buffer kept, so reading it is valid
    EXPECT_TRUE(all_zero(p, cap + 1)) << secret.size();
  }
}

TEST(RecordsSecret, MovedFromBufferIsZeroed) {
  for (const std::string& secret : {std::string("pass"), std::string(64, 's')}) {
    SecretString a(secret);
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), secret);
    // The moved-from state is what is checked here.
    EXPECT_TRUE(a.empty());                                         // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(all_zero(a.str().data(), a.str().capacity() + 1));  // NOLINT(bugprone-use-after-move)

    SecretString c("other-secret-value");
    c = std::move(b);
    EXPECT_EQ(c.view(), secret);
    EXPECT_TRUE(all_zero(b.str().data(), b.str().capacity() + 1));  // NOLINT(bugprone-use-after-move)

    SecretString d(std::string(80, 'x'));
    d = c;  // copy assignment over a longer secret
    EXPECT_EQ(d.view(), secret);
    EXPECT_EQ(c.view(), secret);
  }
}

TEST(RecordsSecret, SecureZero) {
  char buf[33];
  std::memset(buf, 0x5a, sizeof buf);
  secure_zero(buf, sizeof buf);
  EXPECT_TRUE(all_zero(buf, sizeof buf));
}

TEST(RecordsSecret, CredentialsWipe) {
  Credentials c;
  c.api_key = SecretString("key-0123456789-0123456789-0123456789");
  c.api_secret = SecretString("sec");
  c.passphrase = SecretString("phrase");
  c.private_key = SecretString(std::string(200, 'p'));
  Credentials copy = c;

  const char* key = c.api_key.str().data();
  const size_t key_cap = c.api_key.str().capacity();
  const char* sec = c.api_secret.str().data();
  const size_t sec_cap = c.api_secret.str().capacity();
  c.wipe();
  EXPECT_TRUE(all_zero(key, key_cap + 1));
  EXPECT_TRUE(all_zero(sec, sec_cap + 1));
  EXPECT_TRUE(c.api_key.empty() && c.api_secret.empty());
  EXPECT_FALSE(c.passphrase.has_value());
  EXPECT_FALSE(c.private_key.has_value());
  // The optional fields' own storage (inline small-string bytes included) is zeroed.
  EXPECT_TRUE(all_zero(reinterpret_cast<const char*>(&c.passphrase), sizeof c.passphrase));
  EXPECT_TRUE(all_zero(reinterpret_cast<const char*>(&c.private_key), sizeof c.private_key));

  // A copy is independent of the wiped original.
  EXPECT_EQ(copy.api_key.view(), "key-0123456789-0123456789-0123456789");
  ASSERT_TRUE(copy.passphrase.has_value());
  EXPECT_EQ(copy.passphrase->view(), "phrase");
  EXPECT_EQ(copy.private_key->size(), 200u);
}

}  // namespace
}  // namespace rr

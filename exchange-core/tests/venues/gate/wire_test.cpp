// Gate wire records and their conversions into the shared records.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

// Order conversions take the symbol from the caller, so most order texts below carry no pair.
// Positions differ and read theirs from the contract.
const Symbol kBtc = Symbol::make("BTC", "USDT");

// Runs both stages, JSON to raw record and raw record to Order. RR_TRY returns early on a read
// error, so a test sees failures of either stage in the same form.
Result<Order> spot(std::string_view json) {
  RR_TRY(RawOrder raw, json::read<RawOrder>(json));
  return order_from_raw(kBtc, raw);
}

// The futures counterpart has its own raw record, because size, side and type are encoded
// differently there.
Result<Order> futures(std::string_view json) {
  RR_TRY(RawFuturesOrder raw, json::read<RawFuturesOrder>(json));
  return futures_order_from_raw(kBtc, raw);
}

// Millisecond texts read without a decimal where that is exact read as the
// decimal reading truncated, and every other text goes the decimal's way.
TEST(GateRecords, MillisecondTextsReadAsTheirDecimalTruncated) {
  // The texts cover both sides of the limits. 1606292218213.4578 gives 1606292218213, and -0.5
  // gives 0 because truncation goes towards zero. 999999999999999999 fits 64 bits, while
  // 9999999999999999999 is a good decimal but too large for int64_t.
  for (std::string_view text : {"1606292218213.4578",
                                "1606292218213",
                                "-62135596800000",
                                "0.5",
                                "-0.5",
                                "007.9",
                                "999999999999999999",
                                "9999999999999999999",
                                "123456789012345678.9999999999",
                                "1.99999999999999999999999999999",
                                "1.",
                                ".5",
                                "+5",
                                "1e3",
                                "",
                                "-",
                                "12a",
                                "1.2.3",
                                "1.-2",
                                "92233720368547758070"}) {
    const std::string json = R"({"create_time_ms":")" + std::string(text) + R"("})";
    // The object has just this one member, so the trade's other fields may be absent without
    // failing the read.
    const Result<RawSpotTrade> read = json::read<RawSpotTrade>(json);
    // The expected value is worked out by the plain decimal route and not written down. It stays
    // empty when the text is no decimal or its whole part does not fit int64_t, and the read must
    // then fail.
    std::optional<int64_t> want;
    if (auto parsed = Decimal::parse_plain(text); std::holds_alternative<Decimal>(parsed))
      want = std::get<Decimal>(parsed).trunc_dp(0).to_i64();
    if (!want) {
      EXPECT_FALSE(read.ok()) << text;
      continue;
    }
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().to_string();
    EXPECT_EQ(read->create_time_ms.value, *want) << text;
    // The flag is needed because the value alone is ambiguous: "0.5" reads as 0 and must still
    // count as given.
    EXPECT_TRUE(read->create_time_ms.given) << text;
  }
}

TEST(GateRecords, SpotOrderFilledStatusAndPrices) {
  struct Case {
    std::string_view fields;  // after id, side, type and amount 2
    OrderStatus status;
    std::string_view filled;
  };
  // A readable filled_amount wins over left: 0.7 stands although 2 less 0.5 would give 1.5. When
  // it is blank, null or absent, amount less left is used, and with neither the filled quantity is
  // 0. An open order with some quantity filled becomes PartiallyFilled.
  const Case cases[] = {
      {R"("status":"open","filled_amount":"","left":"0.5")", OrderStatus::PartiallyFilled, "1.5"},
      {R"("status":"open","left":"2")", OrderStatus::New, "0"},
      {R"("status":"open","filled_amount":"0.7","left":"0.5")", OrderStatus::PartiallyFilled, "0.7"},
      {R"("status":"open")", OrderStatus::New, "0"},
      {R"("status":"closed","filled_amount":"2")", OrderStatus::Filled, "2"},
      {R"("status":"cancelled","filled_amount":" null ")", OrderStatus::Canceled, "0"},
      // Gate API v4, spot order `finish_as`: how a closed order finished
      // ("filled", or "ioc", "fok", "poc", "stp", "cancelled", ...). An IOC
      // or market order that ended short is closed too, and reads as the
      // stream reads it: cancelled with what did fill.
      {R"("status":"closed","finish_as":"filled","filled_amount":"2","left":"0")", OrderStatus::Filled, "2"},
      {R"("status":"closed","finish_as":"ioc","filled_amount":"0.5","left":"1.5")", OrderStatus::Canceled, "0.5"},
      {R"("status":"closed","finish_as":"stp","filled_amount":"0")", OrderStatus::Canceled, "0"},
      {R"("status":"open","finish_as":"open","left":"2")", OrderStatus::New, "0"},
  };
  for (const Case& c : cases) {
    // The case's fields follow a comma, so they must not be empty and must not repeat id, side,
    // type or amount.
    const std::string json = R"({"id":"9","side":"buy","type":"limit","amount":"2",)" + std::string(c.fields) + "}";
    Result<Order> order = spot(json);
    ASSERT_TRUE(order.ok()) << json << ": " << error_text(order);
    EXPECT_EQ(order->status, c.status) << json;
    EXPECT_EQ(order->filled_quantity, dec(c.filled)) << json;
    EXPECT_EQ(order->quantity, dec("2"));
    EXPECT_EQ(order->symbol, kBtc);
  }

  // A price of "0" and an empty average both mean that there is none, so the optionals stay empty
  // instead of holding zero.
  Result<Order> market = spot(R"({"id":"1","side":"sell","type":"market","status":"closed","amount":"2",
                                   "price":"0","avg_deal_price":"","text":"t-42"})");
  ASSERT_TRUE(market.ok());
  EXPECT_EQ(market->order_type, OrderType::Market);
  EXPECT_EQ(market->side, Side::Sell);
  EXPECT_FALSE(market->price.has_value());
  EXPECT_FALSE(market->average_price.has_value());
  EXPECT_EQ(market->client_order_id, "t-42");
  // Compares the whole record, so a change to any field shows. Decimals compare by value, which
  // lets "3.50" match 3.5, and a text without the "t-" prefix is kept as the client id too.
  EXPECT_EQ(spot(R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"1","text":"api",
                     "price":"3.50","avg_deal_price":"3.4"})")
                .value(),
            (Order{"1", "api", kBtc, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"), dec("0"), dec("3.5"),
                   dec("3.4")}));
  // An empty text gives no client order id at all, not an id that is an empty string.
  EXPECT_FALSE(spot(R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"1","text":""})")
                   ->client_order_id.has_value());
}

TEST(GateRecords, SpotOrderFailures) {
  // The words are matched exactly: "cancelled" is a known status but "canceled" is not, and "BUY"
  // is no side. A Spot id must be a text, so the number 1 already fails in the JSON read, with its
  // position in the message. An empty id is treated like a missing one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"1","side":"buy","type":"limit","status":"canceled","amount":"1"})",
       R"(deserialization error: unknown status "canceled")"},
      {R"({"id":"1","side":"BUY","type":"limit","status":"open","amount":"1"})",
       R"(deserialization error: unknown side "BUY")"},
      {R"({"id":"1","side":"buy","type":"stop","status":"open","amount":"1"})",
       R"(deserialization error: unknown order type "stop")"},
      {R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"abc"})",
       R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)"},
      // A size or price that cannot be read fails the order; it is never taken as 0.
      {R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"2","left":"abc"})",
       R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)"},
      {R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"2","price":"x"})",
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
      {R"({"id":1,"side":"buy","type":"limit","status":"open","amount":"2"})",
       "deserialization error: invalid type: integer `1`, expected a string at line 1 column 7"},
      // An answer that carries no order id is no order.
      {R"({"side":"buy","type":"limit","status":"open","amount":"2"})", "deserialization error: missing order id"},
      {R"({"id":"","side":"buy","type":"limit","status":"open","amount":"2"})",
       "deserialization error: missing order id"},
  };
  // The full text is compared, so rewording an error message breaks this test.
  for (const auto& [json, expected] : cases) EXPECT_EQ(error_text(spot(json)), expected) << json;
  // An amount minus a left beyond the decimal range is a failure, not a wrapped number.
  EXPECT_EQ(error_text(spot(R"({"id":"1","side":"buy","type":"limit","status":"open",
                                "amount":"79228162514264337593543950335","left":"-79228162514264337593543950335"})")),
            "deserialization error: filled amount out of the decimal range");
}

TEST(GateRecords, FuturesOrders) {
  // The sign of size carries the side: -10 is a sell of 10. With 4 left, 6 are filled, which makes
  // the open order PartiallyFilled. The numeric id 77 becomes the text "77".
  Result<Order> sell = futures(R"({"id":77,"size":-10,"left":4,"status":"open","price":"100.5","text":"web"})");
  ASSERT_TRUE(sell.ok());
  EXPECT_EQ(*sell, (Order{"77", "web", kBtc, Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled, dec("10"),
                          dec("6"), dec("100.5"), std::nullopt}));

  struct Case {
    std::string_view json;
    OrderStatus status;
    OrderType type;
  };
  // Type and price follow separate rules. A missing price or the exact text "0" makes a market
  // order, while "0.0" stays a limit order, and yet none of the four reports a price. A finished
  // order counts as filled only when finish_as says so; with no finish_as it is cancelled.
  const Case cases[] = {
      {R"({"id":1,"size":2,"status":"finished","finish_as":"filled","price":"0","fill_price":"9"})",
       OrderStatus::Filled, OrderType::Market},
      {R"({"id":1,"size":2,"status":"finished","finish_as":"cancelled"})", OrderStatus::Canceled, OrderType::Market},
      {R"({"id":1,"size":2,"status":"finished","finish_as":"ioc","price":"0.0"})", OrderStatus::Canceled,
       OrderType::Limit},
      {R"({"id":1,"size":2,"status":"finished"})", OrderStatus::Canceled, OrderType::Market},
  };
  for (const Case& c : cases) {
    Result<Order> order = futures(c.json);
    ASSERT_TRUE(order.ok()) << c.json;
    EXPECT_EQ(order->status, c.status) << c.json;
    EXPECT_EQ(order->order_type, c.type) << c.json;
    // Holds for the limit case too: its "0.0" is zero by value and so gives no price.
    EXPECT_FALSE(order->price.has_value()) << c.json;
  }
  // The average comes from fill_price; the sell order above had none and its average stayed empty.
  EXPECT_EQ(futures(R"({"id":1,"size":2,"status":"finished","finish_as":"filled","fill_price":"9"})")->average_price,
            dec("9"));
  // The most negative size is taken whole.
  EXPECT_EQ(futures(R"({"id":1,"size":-9223372036854775808,"status":"open"})")->quantity, dec("9223372036854775808"));
  EXPECT_EQ(error_text(futures(R"({"id":1,"size":2,"status":"done"})")),
            R"(deserialization error: unknown status "done")");
  // Sizes are decimals, as texts (what the size header asks for) or numbers;
  // anything else fails the order (Gate, announcement 48788).
  EXPECT_EQ(futures(R"({"id":1,"size":1.5,"status":"open"})")->quantity, dec("1.5"));
  // The size of a sell is made positive before the subtraction: 0.75 less 0.25 gives 0.5.
  EXPECT_EQ(futures(R"({"id":1,"size":"-0.75","left":"0.25","status":"open"})")->filled_quantity, dec("0.5"));
  // Null and a missing size fail like junk does, so size is required and has no default. The error
  // kind is checked here, not the wording.
  for (std::string_view bad : {R"({"id":1,"size":"abc","status":"open"})", R"({"id":1,"size":true,"status":"open"})",
                               R"({"id":1,"size":null,"status":"open"})", R"({"id":1,"status":"open"})"})
    EXPECT_EQ(futures(bad).error().kind, ErrorKind::Deserialization) << bad;
  EXPECT_EQ(error_text(futures(R"({"size":1,"status":"open"})")), "deserialization error: missing order id");
}

// Price-triggered rows as the venue documents them, "status": "" included.
TEST(GateRecords, PriceTriggeredOrders) {
  // Folds each outcome into one line of status, type, id and placed order id, or the error text,
  // so a whole case can be checked with a single string comparison.
  auto read_spot = [](std::string_view status, std::string_view extra) -> std::string {
    // The order to be placed is of type limit at 100.5, which makes the trigger a stop_limit. The
    // trigger's own price of 100 is a separate member.
    const std::string body = R"({"id":1432329,"market":"BTC_USDT","status":")" + std::string(status) +
                             R"(","trigger":{"price":"100","rule":">=","expiration":3600},)"
                             R"("put":{"type":"limit","side":"buy","price":"100.5","amount":"2","account":"normal",)"
                             R"("time_in_force":"gtc"})" +
                             std::string(extra) + "}";
    Result<RawSpotPriceOrder> raw = json::read<RawSpotPriceOrder>(body);
    if (!raw.ok()) return raw.error().to_string();
    Result<PriceOrder> read = price_order_from_raw(kBtc, *raw);
    if (!read.ok()) return read.error().to_string();
    // Firing is a flag beside the order, so it is shown in place of the order's status. A dash
    // stands for no placed order.
    return std::string(read->fired ? "fired" : text(read->order.status)) + " " +
           std::string(text(read->order.order_type)) + " " + read->order.id + " " + read->placed_id.value_or("-");
  };
  struct Case {
    std::string_view status, extra, want;
  };
  // An empty status reads the same as "open". A finished trigger counts as fired even when
  // fired_order_id is 0, but then no placed id is given. The numeric id gains the prefix
  // "trigger:", which keeps it apart from ordinary order ids.
  for (const Case& c : std::initializer_list<Case>{
           {"", "", "new stop_limit trigger:1432329 -"},
           {"open", "", "new stop_limit trigger:1432329 -"},
           {"finish", R"(,"fired_order_id":555)", "fired stop_limit trigger:1432329 555"},
           {"finish", R"(,"fired_order_id":0)", "fired stop_limit trigger:1432329 -"},
           {"cancelled", "", "canceled stop_limit trigger:1432329 -"},
           {"failed", "", "rejected stop_limit trigger:1432329 -"},
           {"expired", "", "expired stop_limit trigger:1432329 -"},
           {"gone", "", R"(deserialization error: unknown status "gone")"},
       })
    EXPECT_EQ(read_spot(c.status, c.extra), c.want) << c.status;

  // Shows side and quantity as well, because for futures both are derived from the signed size.
  auto read_futures = [](std::string_view fields) -> std::string {
    Result<RawFuturesPriceOrder> raw = json::read<RawFuturesPriceOrder>("{" + std::string(fields) + "}");
    if (!raw.ok()) return raw.error().to_string();
    Result<PriceOrder> read = price_order_from_raw(kBtc, *raw);
    if (!read.ok()) return read.error().to_string();
    const Order& o = read->order;
    return std::string(text(o.side)) + " " + o.quantity.to_string() + " " + std::string(text(o.order_type)) + " " +
           std::string(read->fired ? "fired" : text(o.status)) + " " + read->placed_id.value_or("-");
  };
  // Size -3 gives "sell 3" and price "0" gives stop_market. The trailing comma lets each case
  // append its status directly.
  const std::string initial = R"("id":7,"initial":{"contract":"BTC_USDT","size":-3,"price":"0"},)";
  // Owns its strings, unlike the Spot cases: most fields are joined at run time, and a view of
  // such a temporary would dangle.
  struct FuturesCase {
    std::string fields, want;
  };
  // "finished" does not settle the outcome by itself; finish_as tells fired, cancelled, rejected
  // and expired apart. The status "invalid" reads as rejected without it. For futures the placed
  // order's id comes from trade_id, 99 here. A price of 101 instead of "0" turns the type into
  // stop_limit.
  for (const FuturesCase& c : std::vector<FuturesCase>{
           {initial + R"("status":"")", "sell 3 stop_market new -"},
           {initial + R"("status":"open")", "sell 3 stop_market new -"},
           {initial + R"("status":"finished","finish_as":"succeeded","trade_id":99)", "sell 3 stop_market fired 99"},
           {initial + R"("status":"finished","finish_as":"cancelled")", "sell 3 stop_market canceled -"},
           {initial + R"("status":"finished","finish_as":"failed")", "sell 3 stop_market rejected -"},
           {initial + R"("status":"finished","finish_as":"expired")", "sell 3 stop_market expired -"},
           {initial + R"("status":"invalid")", "sell 3 stop_market rejected -"},
           {R"("id":8,"initial":{"contract":"BTC_USDT","size":2,"price":"101"},"status":"open")",
            "buy 2 stop_limit new -"},
           {R"("initial":{"size":2},"status":"open")", "deserialization error: missing order id"},
       })
    EXPECT_EQ(read_futures(c.fields), c.want) << c.fields;
}

TEST(GateRecords, FuturesPositions) {
  struct Case {
    std::string_view json;
    Position expected;
  };
  // A leverage of "0" marks cross margin, and the reported leverage is then cross_leverage_limit,
  // 25 here. A leverage of "10" is isolated margin and is used as it stands. Size -3 becomes a
  // short of 3, and prices and profit that are absent read as 0.
  const Case cases[] = {
      {R"({"contract":"BTC_USDT","size":3,"leverage":"0","cross_leverage_limit":"25","entry_price":"100",
           "mark_price":"101","unrealised_pnl":"3"})",
       {kBtc, PositionSide::Long, dec("3"), dec("100"), dec("101"), dec("25"), dec("3"), MarginMode::Cross}},
      {R"({"contract":"ETH_USDT","size":-3,"leverage":"10"})",
       {Symbol::make("ETH", "USDT"), PositionSide::Short, dec("3"), dec("0"), dec("0"), dec("10"), dec("0"),
        MarginMode::Isolated}},
  };
  for (const Case& c : cases) {
    auto raw = json::read<RawFuturesPosition>(c.json);
    ASSERT_TRUE(raw.ok()) << c.json;
    EXPECT_EQ(position_from_raw(*raw).value(), c.expected) << c.json;
  }
  // The read into the raw record keeps the price as text, so "?" passes there and fails in the
  // conversion. An absent price gives 0, but an unreadable one is an error.
  auto garbled = json::read<RawFuturesPosition>(R"({"contract":"BTC_USDT","size":3,"entry_price":"?"})");
  EXPECT_EQ(position_from_raw(*garbled).error().kind, ErrorKind::Deserialization);
}

TEST(GateRecords, Candles) {
  using Row = std::vector<std::string>;
  // Six elements are refused. The rows of seven below get past the length check, so the eighth
  // element, the closed flag, is optional.
  EXPECT_EQ(error_text(candle_from_raw(Row{"1", "2", "3", "4", "5", "6"})),
            "deserialization error: kline row too short");
  // [time, quote volume, close, high, low, open, base volume, closed]
  Result<Candle> candle = candle_from_raw(Row{"17", "0", "2", "4", "1", "3", "5", "true"});
  ASSERT_TRUE(candle.ok());
  // The candle lists open, high, low, close, volume and time, so the row's elements 5, 3, 4, 2, 6
  // and 0 land in that order. The volume is the base volume 5, not the quote volume in element 1.
  EXPECT_EQ(*candle, (Candle{3, 4, 1, 2, 5, 17}));
  // With high 1 and low 4 every field parses, so it is the check of the finished candle that
  // refuses the row.
  EXPECT_EQ(error_text(candle_from_raw(Row{"17", "0", "2", "1", "4", "3", "5"})),
            "deserialization error: invalid candle: high must be >= low");
  // The time must be a whole number; "1.5" is refused and not truncated, unlike the millisecond
  // texts of trades.
  EXPECT_EQ(error_text(candle_from_raw(Row{"1.5", "0", "2", "4", "1", "3", "5"})),
            "deserialization error: kline ts not an integer: invalid digit found in string");
  EXPECT_EQ(error_text(candle_from_raw(Row{"1", "0", "2", "4", "1", "x", "5"})),
            "deserialization error: kline field not a number: invalid float literal");

  // Futures candles are objects with named members and a numeric time. Without "v" the volume is 0
  // and the candle is still valid.
  auto bare = json::read<RawFuturesCandle>(R"({"t":60,"o":"1","h":"2","l":"1","c":"2"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(futures_candle_from_raw(*bare).value(), (Candle{1, 2, 1, 2, 0, 60}));
  // The prices stay texts in the raw record, so the bad open shows up in the conversion and not in
  // the JSON read.
  auto bad = json::read<RawFuturesCandle>(R"({"t":60,"o":"x","h":"2","l":"1","c":"2","v":3})");
  EXPECT_EQ(error_text(futures_candle_from_raw(*bad)),
            "deserialization error: candle field not a number: invalid float literal");
}

TEST(GateRecords, ReadingRules) {
  // An empty object is a whole futures account; a key given twice is not.
  auto account = json::read<RawFuturesAccount>("{}");
  // Absent members take defaults: the currency becomes USDT and the total an empty text.
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->currency, "USDT");
  EXPECT_EQ(account->total, "");
  // A record may also come as an array, with its values matched to fields by position.
  EXPECT_TRUE(json::read<RawFuturesAccount>(R"(["BTC","1","2"])").ok());
  // The same key twice fails the read, even with different values, so neither value is silently
  // preferred.
  EXPECT_FALSE(json::read<RawFuturesAccount>(R"({"total":"1","total":"2"})").ok());
  // Positional form: the order of the table, a missing required element named.
  EXPECT_EQ(error_text(json::read<RawOrder>(R"(["1","t","buy"])")),
            "deserialization error: invalid length 3, expected struct RawOrder with 11 elements at line 1 column 15");
  // Integer fields refuse fractions and out-of-range values; contract counts
  // are decimals, and refuse what is none.
  EXPECT_EQ(json::read<RawFuturesLevel>(R"({"p":"1","s":1.0})")->s.value, dec("1"));
  // The size is a text here, which is allowed, but "1,0" is not a decimal because of the comma.
  EXPECT_FALSE(json::read<RawFuturesLevel>(R"({"p":"1","s":"1,0"})").ok());
  // The update number must not be negative; both sides of the book may be empty.
  EXPECT_FALSE(json::read<RawDepth>(R"({"update":-1,"bids":[],"asks":[]})").ok());
  // A depth level needs its size as well as its price, so a row of one element fails the whole
  // book.
  EXPECT_FALSE(json::read<RawDepth>(R"({"bids":[["1"]],"asks":[]})").ok());
}

TEST(GateReaders, SizesAndPricesAreReadOrRefused) {
  // Gives three outcomes: a value, an empty optional for a text that means none, and an error for
  // a text that cannot be read.
  auto read = [](std::string_view text) -> Result<std::optional<Decimal>> {
    // Whatever the slot held before is replaced.
    std::optional<Decimal> out = dec("7");
    RR_TRY_STATUS(optional_decimal(text, out));
    return out;
  };
  // Outer spaces, a leading plus and trailing zeros do not change the value.
  for (std::string_view text : {" 1.5 ", "1.5", "+1.50"}) EXPECT_EQ(read(text).value(), dec("1.5")) << text;
  // The slot held 7 beforehand, so an empty result shows that it was cleared and not just left
  // alone.
  for (std::string_view none : {"", "   ", "null"}) EXPECT_FALSE(read(none).value()) << none;
  // The word null counts only in lower case, so "NULL" is refused like any other junk.
  for (std::string_view junk : {"NULL", "abc", "1.2.3"}) EXPECT_FALSE(read(junk).ok()) << junk;
  // The side reader compares case too, and its error quotes the text it was given.
  EXPECT_EQ(error_text(side_from_text("BUY")), R"(deserialization error: unknown side "BUY")");
}

}  // namespace
}  // namespace rr

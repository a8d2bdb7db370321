// KuCoin's declared records: defaults, strictness, array forms and the texts
// of what does not read.
#include <gtest/gtest.h>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

template <class T>
std::string read_error(std::string_view data) {
  auto value = json::parse(data);
  if (!value.ok()) return "bad test JSON";
  auto read = json::read<T>(*value);
  return read.ok() ? std::string("<ok>") : read.error().message;
}

TEST(KuCoinWire, RecordsReadFromDataKeepTheirTexts) {
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {read_error<kucoin::RawStats>("null"), "invalid type: null, expected struct RawStats"},
      {read_error<kucoin::RawStats>(R"(["1","2","3","4","5"])"), "invalid type: string \"1\", expected i64"},
      {read_error<kucoin::RawStats>(R"([1,"2","3","4"])"),
       "invalid length 4, expected struct RawStats with 5 elements"},
      {read_error<kucoin::PlaceResult>(R"("abc")"), "invalid type: string \"abc\", expected struct PlaceResult"},
      {read_error<kucoin::RawOrder>(R"({"id":"1","side":"buy","type":"limit"})"), "missing field `size`"},
      {read_error<kucoin::RawDepth>(R"({"bids":[["1"]],"asks":[]})"),
       "invalid length 1, expected an array of length 2"},
      {read_error<kucoin::RawDepth>(R"({"bids":[["1","2","3"]],"asks":[]})"),
       "invalid length 3, expected fewer elements in array"},
      {read_error<kucoin::RawDepth>(R"({"bids":{},"asks":[]})"), "invalid type: map, expected a sequence"},
      {read_error<kucoin::RawKuPosition>(R"({"symbol":"XBTUSDTM","currentQty":"3"})"),
       "invalid type: string \"3\", expected f64"},
      {read_error<std::vector<kucoin::RawAccount>>(R"({"currency":"BTC"})"), "invalid type: map, expected a sequence"},
      {read_error<kucoin::RawAccount>("[]"), "invalid length 0, expected struct RawAccount with 4 elements"},
      {read_error<kucoin::BulletToken>(R"({"instanceServers":[]})"), "missing field `token`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(KuCoinWire, DefaultsAndTheVenuesLooserShapes) {
  auto order =
      json::read<kucoin::RawOrder>(json::parse(R"({"id":"1","side":"buy","type":"limit","size":"2"})").value());
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->deal_size.text, "");
  EXPECT_FALSE(order->price.has_value());
  EXPECT_FALSE(order->client_oid.has_value());
  EXPECT_FALSE(order->is_active);
  EXPECT_FALSE(order->cancel_exist);
  // Futures orders count sizes in whole contracts, as JSON integers.
  auto futures = json::read<kucoin::RawOrder>(
      json::parse(R"({"id":"1","side":"sell","type":"market","size":20,"dealSize":3,"price":null,"clientOid":null})")
          .value());
  ASSERT_TRUE(futures.ok());
  EXPECT_EQ(futures->size.text + "/" + futures->deal_size.text, "20/3");
  EXPECT_FALSE(futures->price.has_value());

  auto position = json::read<kucoin::RawKuPosition>(json::parse(R"({"symbol":"XBTUSDTM","currentQty":3})").value());
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->current_qty, 3.0);
  EXPECT_EQ(position->avg_entry_price, 0.0);

  EXPECT_TRUE(json::read<kucoin::BulletToken>(json::parse(R"({"token":"t"})").value())->instance_servers.empty());
  EXPECT_EQ(json::read<kucoin::PlaceResult>(json::parse("{}").value())->order_id, "");
  EXPECT_EQ(json::read<kucoin::PlaceResult>(json::parse("[]").value())->order_id, "");

  // KuCoin "Batch Add Orders" (POST /api/v1/hf/orders/multi) answers a list:
  // {"orderId":"641d669c9ca34800017a2a3c","clientOid":"3d07...","success":true}.
  auto batch = json::read<std::vector<kucoin::MultiResult>>(
      json::parse(R"([{"orderId":"a1","clientOid":"c","success":true},{"success":false,"failMsg":"no"}])").value());
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].order_id, "a1");
  EXPECT_EQ((*batch)[0].success, true);
  EXPECT_FALSE((*batch)[0].fail_msg.has_value());
  EXPECT_EQ((*batch)[1].success, false);
  EXPECT_EQ((*batch)[1].fail_msg, "no");
}

}  // namespace
}  // namespace rr

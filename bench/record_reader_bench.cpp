// Typed record reader against the baseline of parsing into a json::Value and
// converting from there, on a 20-level depth message and a trade message.
// Prints ns/message for both paths and their ratio; judges nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rr/text.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/records.hpp"

namespace {

struct RawDepth {
  uint64_t last_update_id = 0;
  std::vector<rr::BookLevel> bids, asks;
};

struct RawTrade {
  std::string event;
  int64_t event_time = 0;
  std::string symbol;
  uint64_t trade_id = 0;
  rr::Decimal price, quantity;
  int64_t trade_time = 0;
  bool buyer_is_maker = false;
};

}  // namespace

template <>
struct rr::json::Describe<RawDepth> {
  static constexpr auto value =
      record<RawDepth>("RawDepth", field("lastUpdateId", &RawDepth::last_update_id), field("bids", &RawDepth::bids),
                       field("asks", &RawDepth::asks));
};

template <>
struct rr::json::Describe<RawTrade> {
  static constexpr auto value = record<RawTrade>(
      "RawTrade", field("e", &RawTrade::event), field("E", &RawTrade::event_time), field("s", &RawTrade::symbol),
      field("t", &RawTrade::trade_id), field("p", &RawTrade::price), field("q", &RawTrade::quantity),
      field("T", &RawTrade::trade_time), field("m", &RawTrade::buyer_is_maker));
};

namespace {

const rr::Symbol kSymbol{"BTC", "USDT"};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench input failed: %s\n", why.c_str());
  std::exit(1);
}

// ---- record reader path -----------------------------------------------------

rr::OrderBookSnapshot depth_by_record(const std::string& text) {
  auto raw = rr::json::read<RawDepth>(text);
  if (!raw.ok()) die(raw.error().message);
  return rr::OrderBookSnapshot{kSymbol, raw->last_update_id, std::move(raw->bids), std::move(raw->asks), 0};
}

rr::TradePrint trade_by_record(const std::string& text) {
  auto raw = rr::json::read<RawTrade>(text);
  if (!raw.ok()) die(raw.error().message);
  return rr::TradePrint{kSymbol, raw->price, raw->quantity, raw->buyer_is_maker ? rr::Side::Sell : rr::Side::Buy,
                        raw->trade_time};
}

// ---- baseline: dynamic value, then convert ----------------------------------

rr::Decimal decimal_member(const rr::json::Value& v) {
  if (!v.is_string()) die("not a string");
  auto d = rr::parse_decimal(*v.as_string());
  if (!d.ok()) die(d.error().message);
  return *d;
}

std::vector<rr::BookLevel> levels_from(const rr::json::Value* list) {
  if (list == nullptr || !list->is_array()) die("levels");
  std::vector<rr::BookLevel> out;
  out.reserve(list->as_array()->size());
  for (const rr::json::Value& level : *list->as_array()) {
    const rr::json::Value* p = level.at(0);
    const rr::json::Value* q = level.at(1);
    if (p == nullptr || q == nullptr) die("level");
    out.push_back(rr::BookLevel{decimal_member(*p), decimal_member(*q)});
  }
  return out;
}

rr::OrderBookSnapshot depth_by_value(const std::string& text) {
  auto v = rr::json::parse(text);
  if (!v.ok()) die(v.error().message);
  const rr::json::Value* id = v->get("lastUpdateId");
  if (id == nullptr || !id->to_u64()) die("lastUpdateId");
  return rr::OrderBookSnapshot{kSymbol, *id->to_u64(), levels_from(v->get("bids")), levels_from(v->get("asks")), 0};
}

rr::TradePrint trade_by_value(const std::string& text) {
  auto v = rr::json::parse(text);
  if (!v.ok()) die(v.error().message);
  const rr::json::Value* p = v->get("p");
  const rr::json::Value* q = v->get("q");
  const rr::json::Value* t = v->get("T");
  const rr::json::Value* m = v->get("m");
  if (p == nullptr || q == nullptr || t == nullptr || !t->to_i64() || m == nullptr || !m->is_bool()) die("trade");
  return rr::TradePrint{kSymbol, decimal_member(*p), decimal_member(*q), *m->as_bool() ? rr::Side::Sell : rr::Side::Buy,
                        *t->to_i64()};
}

// ---- timing --------------------------------------------------------------------

volatile uint64_t g_sink = 0;

template <class F>
double ns_per_message(const std::string& text, F&& f, int iterations) {
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      auto r = f(text);
      g_sink = g_sink + uint64_t(r.timestamp) + 1;
    }
    auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() / iterations);
  }
  return best;
}

std::string depth_message() {
  std::string s = R"({"lastUpdateId":1027024318,"bids":[)";
  for (int i = 0; i < 20; ++i) {
    char level[64];
    std::snprintf(level, sizeof level, R"(%s["%d.%02d000000","%d.%05d000"])", i ? "," : "", 16852 - i, 53 - i,
                  i % 7, 1500 + 37 * i);
    s += level;
  }
  s += R"(],"asks":[)";
  for (int i = 0; i < 20; ++i) {
    char level[64];
    std::snprintf(level, sizeof level, R"(%s["%d.%02d000000","%d.%05d000"])", i ? "," : "", 16853 + i, 10 + i,
                  i % 5, 900 + 41 * i);
    s += level;
  }
  s += "]}";
  return s;
}

}  // namespace

int main() {
  const std::string depth = depth_message();
  const std::string trade =
      R"({"e":"trade","E":1672515782136,"s":"BTCUSDT","t":12345,"p":"16852.53000000","q":"0.00150000",)"
      R"("b":88,"a":50,"T":1672515782136,"m":true,"M":true})";

  // Both paths must agree before they are timed.
  auto d1 = depth_by_record(depth);
  auto d2 = depth_by_value(depth);
  if (!(d1 == d2) || d1.bids.size() != 20 || d1.asks.size() != 20) die("depth paths disagree");
  if (!(trade_by_record(trade) == trade_by_value(trade))) die("trade paths disagree");

  struct Row {
    const char* name;
    const std::string* text;
    double record_ns, value_ns;
  };
  Row rows[] = {
      {"depth (20+20 levels)", &depth, ns_per_message(depth, depth_by_record, 20000),
       ns_per_message(depth, depth_by_value, 20000)},
      {"trade", &trade, ns_per_message(trade, trade_by_record, 200000), ns_per_message(trade, trade_by_value, 200000)},
  };
  std::printf("%-22s %8s %14s %18s %8s\n", "message", "bytes", "record ns/msg", "parse+convert ns", "ratio");
  for (const Row& r : rows) {
    std::printf("%-22s %8zu %14.0f %18.0f %7.2fx\n", r.name, r.text->size(), r.record_ns, r.value_ns,
                r.value_ns / r.record_ns);
  }
  return 0;
}

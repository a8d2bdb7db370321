// The shared trigger-order route: which endpoint an id reaches.
#include "rr/trigger_orders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rr/text.hpp"

namespace rr::toolkit {
namespace {

// Records which side was asked for which venue id, and answers as told.
struct Sides {
  std::vector<std::string> calls;
  Status plain_answer;
  Status trigger_answer;
  Status route(std::string_view id, BareId bare) {
    return route_by_id(
        id, bare,
        [&](std::string_view venue_id) {
          calls.push_back("plain " + std::string(venue_id));
          return plain_answer;
        },
        [&](std::string_view venue_id) {
          calls.push_back("trigger " + std::string(venue_id));
          return trigger_answer;
        });
  }
};

TEST(TriggerRoute, TheIdSaysWhichEndpointAndAnUnknownBareIdIsTriedAsATriggerOnlyWhereIdsCannotCollide) {
  EXPECT_EQ(trigger_order_id("42"), "trigger:42");
  Sides sides;
  EXPECT_TRUE(sides.route("trigger:42", BareId::Plain).ok());
  EXPECT_TRUE(sides.route("42", BareId::Plain).ok());
  sides.plain_answer = ExchangeError::not_found("order 7");
  EXPECT_EQ(sides.route("7", BareId::Plain).error().message, "order 7");
  EXPECT_TRUE(sides.route("7", BareId::TriggerIfUnknown).ok());
  // Unknown to both: the plain endpoint's answer stands; another failure of the trigger side is the answer.
  sides.trigger_answer = ExchangeError::not_found("algo 8");
  EXPECT_EQ(sides.route("8", BareId::TriggerIfUnknown).error().message, "order 7");
  sides.trigger_answer = ExchangeError::network("down");
  EXPECT_EQ(sides.route("9", BareId::TriggerIfUnknown).error().kind, ErrorKind::Network);
  // Only NotFound sends a bare id on.
  sides.plain_answer = ExchangeError::order_rejected("1", "busy");
  EXPECT_EQ(sides.route("10", BareId::TriggerIfUnknown).error().kind, ErrorKind::OrderRejected);
  EXPECT_EQ(sides.calls, (std::vector<std::string>{"trigger 42", "plain 42", "plain 7", "plain 7", "trigger 7",
                                                   "plain 8", "trigger 8", "plain 9", "trigger 9", "plain 10"}));
}

TEST(TriggerRoute, BatchCancelsReachEachKindAndReportTheFirstFailure) {
  std::vector<std::string> plain_seen, trigger_seen;
  auto plain_ok = [&](std::vector<std::string> ids) {
    plain_seen = std::move(ids);
    return Status();
  };
  auto trigger_fails = [&](std::vector<std::string> ids) {
    trigger_seen = std::move(ids);
    return Status(ExchangeError::order_rejected("x", "refused"));
  };
  const std::vector<std::string> ids{"1", "trigger:2", "3", "trigger:4"};
  EXPECT_EQ(cancel_by_kind(ids, plain_ok, trigger_fails).error().code, "x");
  EXPECT_EQ(plain_seen, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(trigger_seen, (std::vector<std::string>{"2", "4"}));

  // A side with no ids is not called; an empty batch still reaches the plain side.
  int plain_calls = 0;
  auto counted = [&](const std::vector<std::string>&) {
    ++plain_calls;
    return Status(ExchangeError::not_found("plain"));
  };
  EXPECT_EQ(cancel_by_kind(std::vector<std::string>{"trigger:5"}, counted, plain_ok).ok(), true);
  EXPECT_EQ(plain_calls, 0);
  EXPECT_EQ(cancel_by_kind(std::vector<std::string>{}, counted, trigger_fails).error().message, "plain");
  EXPECT_EQ(plain_calls, 1);
}

TEST(TriggerRoute, AFiredOrderReadsAsFarAsTheOrderItPlacedAndAQuoteSizeNamesNoQuantity) {
  Order placed;
  placed.status = OrderStatus::PartiallyFilled;
  placed.quantity = Decimal::from_i64(4);
  placed.filled_quantity = Decimal::from_i64(1);
  placed.average_price = Decimal::from_i64(99);

  Order sized;
  sized.id = "trigger:7";
  sized.quantity = Decimal::from_i64(3);
  ASSERT_TRUE(read_fired(sized, &placed).ok());
  EXPECT_EQ(sized.status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(sized.quantity, Decimal::from_i64(3));
  EXPECT_EQ(sized.filled_quantity, Decimal::from_i64(1));
  EXPECT_EQ(sized.average_price, Decimal::from_i64(99));

  // A trigger sized in the quote coin takes the base quantity of the order it placed.
  Order quote_sized;
  quote_sized.id = "trigger:8";
  ASSERT_TRUE(read_fired(quote_sized, &placed).ok());
  EXPECT_EQ(quote_sized.quantity, Decimal::from_i64(4));

  Order unread;
  unread.id = "trigger:9";
  EXPECT_EQ(read_fired(unread, nullptr).error().to_string(),
            R"(deserialization error: order "trigger:9" fired, and the order it placed could not be read)");

  EXPECT_EQ(trigger_quantity("50", true).value(), Decimal());
  EXPECT_EQ(trigger_quantity("0.5", false).value(), parse_decimal("0.5").value());
  EXPECT_FALSE(trigger_quantity("x", false).ok());
}

TEST(TriggerRoute, EveryIdOrGroupIsTriedAndTheFirstFailureIsTheAnswer) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 21; ++i) ids.push_back(std::to_string(i));
  std::vector<std::string> seen;
  auto refuse_even = [&](std::string_view id) -> Status {
    seen.emplace_back(id);
    if (id == "2" || id == "4") return ExchangeError::not_found(std::string(id));
    return {};
  };
  EXPECT_EQ(cancel_each(ids, refuse_even).error().message, "2");
  EXPECT_EQ(seen, ids);

  std::vector<size_t> sizes;
  auto groups = [&](std::vector<std::string> group) -> Status {
    sizes.push_back(group.size());
    if (group.front() == "11") return ExchangeError::order_rejected("x", group.back());
    return {};
  };
  EXPECT_EQ(cancel_in_groups(ids, 10, groups).error().message, "20");
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 1}));
  sizes.clear();
  ASSERT_TRUE(cancel_in_groups(std::span<const std::string>(ids).first(10), 10, groups).ok());
  EXPECT_EQ(sizes, (std::vector<size_t>{10}));
  sizes.clear();
  ASSERT_TRUE(cancel_in_groups(std::vector<std::string>{}, 10, groups).ok());
  EXPECT_TRUE(sizes.empty());
  // No group size is a fault of the caller's code, told before anything is sent.
  EXPECT_THROW((void)cancel_in_groups(ids, 0, groups), Fault);
  EXPECT_THROW((void)cancel_in_groups(std::vector<std::string>{}, 0, groups), Fault);
  EXPECT_TRUE(sizes.empty());
}

TEST(TriggerRoute, ACancelRefusedBecauseTheTriggerFiredCancelsTheOrderItPlaced) {
  const ExchangeError refused = ExchangeError::order_rejected("1", "already triggered");
  std::vector<std::string> cancelled;
  auto placed_ok = [&](std::string_view id) -> Status {
    cancelled.emplace_back(id);
    return {};
  };
  auto fired = [] { return Result<std::optional<std::string>>(std::optional<std::string>("55")); };
  auto waiting = [] { return Result<std::optional<std::string>>(std::optional<std::string>()); };
  // Cancelled where it waits: nothing more is asked.
  int lookups = 0;
  auto counted = [&] {
    ++lookups;
    return fired();
  };
  ASSERT_TRUE(cancel_trigger_or_placed([] { return Status(); }, counted, placed_ok).ok());
  EXPECT_EQ(lookups, 0);
  // Refused and fired: the placed order is cancelled in its stead.
  ASSERT_TRUE(cancel_trigger_or_placed([&] { return Status(refused); }, fired, placed_ok).ok());
  EXPECT_EQ(cancelled, std::vector<std::string>{"55"});
  // Refused and not fired, or the look-up failed, or the placed order is unknown too: the refusal stands.
  EXPECT_EQ(cancel_trigger_or_placed([&] { return Status(refused); }, waiting, placed_ok).error(), refused);
  auto lookup_fails = [] { return Result<std::optional<std::string>>(ExchangeError::network("reset")); };
  EXPECT_EQ(cancel_trigger_or_placed([&] { return Status(refused); }, lookup_fails, placed_ok).error(), refused);
  auto placed_unknown = [](std::string_view) { return Status(ExchangeError::not_found("gone")); };
  EXPECT_EQ(cancel_trigger_or_placed([&] { return Status(refused); }, fired, placed_unknown).error(), refused);
  // Any other failure of the placed order's cancel is the answer.
  auto placed_refused = [](std::string_view) { return Status(ExchangeError::order_rejected("2", "filled")); };
  EXPECT_EQ(cancel_trigger_or_placed([&] { return Status(refused); }, fired, placed_refused).error().code, "2");
  // No verdict of the venue (the network failed): nothing is looked up.
  EXPECT_EQ(
      cancel_trigger_or_placed([] { return Status(ExchangeError::network("reset")); }, counted, placed_ok).error().kind,
      ErrorKind::Network);
  EXPECT_EQ(lookups, 0);
}

TEST(TriggerRoute, APlacedOrderTheVenueDoesNotKnowFailsTheTriggersOwnRecord) {
  Order placed;
  placed.status = OrderStatus::Canceled;
  Order trigger;
  trigger.id = "trigger:7";
  ASSERT_TRUE(read_fired_through(trigger, [&] { return Result<Order>(placed); }).ok());
  EXPECT_EQ(trigger.status, OrderStatus::Canceled);
  EXPECT_EQ(read_fired_through(trigger, [] { return Result<Order>(ExchangeError::not_found("order 55")); })
                .error()
                .to_string(),
            R"(deserialization error: order "trigger:7" fired, and the order it placed could not be read)");
  EXPECT_EQ(read_fired_through(trigger, [] { return Result<Order>(ExchangeError::network("reset")); }).error().kind,
            ErrorKind::Network);
}

// The pushes of an order a trigger placed read as that trigger, as
// query_order reads a fired one; the newest links are kept.
TEST(TriggerLinks, APlacedOrdersPushReadsAsItsTrigger) {
  Order trigger;
  trigger.id = "trigger:t1";
  trigger.order_type = OrderType::StopMarket;
  trigger.side = Side::Sell;
  trigger.price = std::nullopt;  // quantity left 0: sized in the quote coin
  Order placed;
  placed.id = "p1";
  placed.order_type = OrderType::Market;
  placed.status = OrderStatus::PartiallyFilled;
  placed.quantity = Decimal::from_i64(3);
  placed.filled_quantity = Decimal::from_i64(2);
  placed.average_price = Decimal::from_i64(7);

  TriggerLinks links(2);
  links.link("p1", trigger);
  Order read = placed;
  links.follow(read);
  Order expected = trigger;
  expected.status = OrderStatus::PartiallyFilled;
  expected.quantity = Decimal::from_i64(3);
  expected.filled_quantity = Decimal::from_i64(2);
  expected.average_price = Decimal::from_i64(7);
  EXPECT_EQ(read, expected);

  Order other = placed;
  other.id = "p2";
  EXPECT_EQ(links.as_trigger(other), std::nullopt);
  // An id already in the trigger form is the trigger's own push.
  EXPECT_EQ(links.as_trigger(trigger), std::nullopt);

  links.link("p2", trigger);
  links.link("p2", trigger);  // a link told again holds one place
  EXPECT_EQ(links.size(), 2u);
  links.link("p3", trigger);
  EXPECT_EQ(links.size(), 2u);
  EXPECT_EQ(links.as_trigger(placed), std::nullopt);  // the oldest went
  EXPECT_TRUE(links.as_trigger(other).has_value());
}

// Trigger news and order pushes on two connections: the order's push may
// come first, naming its trigger, and the trigger's own news of firing then
// never reads it back to New.
TEST(TriggerLinks, PushesThatComeBeforeTheTriggersNewsStillReadAsTheTrigger) {
  Order placed;
  placed.id = "p1";
  placed.symbol = Symbol::make("BTC", "USDT");
  placed.side = Side::Sell;
  placed.order_type = OrderType::Limit;
  placed.price = Decimal::from_i64(9);
  placed.status = OrderStatus::Filled;
  placed.quantity = Decimal::from_i64(3);
  placed.filled_quantity = Decimal::from_i64(3);
  placed.average_price = Decimal::from_i64(9);

  TriggerLinks links;
  Order read = placed;
  links.follow_named(read, "t1", "mine");
  Order expected = placed;
  expected.id = "trigger:t1";
  expected.client_order_id = "mine";
  expected.order_type = OrderType::StopLimit;
  EXPECT_EQ(read, expected);

  Order trigger;
  trigger.id = "trigger:t1";
  trigger.order_type = OrderType::StopLimit;
  trigger.status = OrderStatus::New;
  trigger.quantity = Decimal::from_i64(3);
  EXPECT_EQ(links.fired("p1", trigger).status, OrderStatus::Filled);
  // Its later pushes read through the trigger's own record now.
  Order again = placed;
  links.follow_named(again, "");
  EXPECT_EQ(again.id, "trigger:t1");
  EXPECT_EQ(again.client_order_id, std::nullopt);

  // Fired before any push came: as the trigger says; a push naming no
  // trigger and linked to none stays as it is.
  EXPECT_EQ(links.fired("p2", trigger).status, OrderStatus::New);
  Order plain = placed;
  plain.id = "p3";
  links.follow_named(plain, "");
  EXPECT_EQ(plain.id, "p3");
  EXPECT_EQ(plain.order_type, OrderType::Limit);
}

}  // namespace
}  // namespace rr::toolkit

#include "rr/pages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rr::toolkit {
namespace {

Order order(std::string id) {
  Order o;
  o.id = std::move(id);
  o.symbol = Symbol::make("BTC", "USDT");
  return o;
}

std::vector<std::string> ids(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const Order& o : orders) out.push_back(o.id);
  return out;
}

// A venue whose pages are listed up front: each page's ids and its next cursor.
struct Page {
  std::vector<std::string> ids;
  std::optional<std::string> next;
};

struct Walked {
  Result<std::vector<Order>> orders;
  std::vector<std::string> cursors;  // the cursor of every request sent
};

Walked walk(const std::map<std::string, Page>& venue, PageBounds bounds = {}) {
  std::vector<std::string> cursors;
  auto orders =
      walk_pages<Order>("open orders", std::move(bounds),
                        [&](const std::string& cursor, PageWalk<Order>& w) -> Result<std::optional<std::string>> {
                          cursors.push_back(cursor);
                          const Page& page = venue.at(cursor);
                          for (const std::string& id : page.ids) RR_TRY_STATUS(w.add(order(id)));
                          return page.next;
                        });
  return {std::move(orders), std::move(cursors)};
}

std::string outcome(const Result<std::vector<Order>>& r) {
  if (!r.ok()) return r.error().to_string();
  std::string text;
  for (const std::string& id : ids(*r)) text += (text.empty() ? "" : ",") + id;
  return text;
}

TEST(PageWalk, FollowsCursorsToTheLastPageKeepingEachIdOnce) {
  // Offset pages shift when an order arrives between two requests: b shows twice.
  Walked w = walk({{"", {{"a", "b"}, "2"}}, {"2", {{"b", "c"}, "3"}}, {"3", {{}, std::nullopt}}});
  EXPECT_EQ(outcome(w.orders), "a,b,c");
  EXPECT_EQ(w.cursors, (std::vector<std::string>{"", "2", "3"}));
  // The last page may repeat rows: they are dropped, and the listing is complete.
  EXPECT_EQ(outcome(walk({{"", {{"a", "b"}, "x"}}, {"x", {{"a", "b"}, std::nullopt}}}).orders), "a,b");
  // Rows without an id are all kept.
  Walked unnamed = walk({{"", {{"", ""}, std::nullopt}}});
  ASSERT_TRUE(unnamed.orders.ok());
  EXPECT_EQ(unnamed.orders->size(), 2u);
}

TEST(PageWalk, AListingFailsWithItsReasonInsteadOfEndingShort) {
  struct Case {
    const char* name;
    std::map<std::string, Page> venue;
    PageBounds bounds;
    std::string text;
    size_t requests;
  };
  const std::vector<Case> cases{
      {"page cap",
       {{"", {{"a"}, "1"}}, {"1", {{"b"}, "2"}}, {"2", {{"c"}, "3"}}},
       {.pages = 3},
       "deserialization error: open orders did not end after 3 pages",
       3},
      {"the same page again under a new cursor",
       {{"", {{"a", "b"}, "1"}}, {"1", {{"b", "a"}, "2"}}},
       {},
       "deserialization error: open orders: the venue repeated a page",
       2},
      {"a cursor followed before",
       {{"", {{"a"}, "1"}}, {"1", {{"b"}, "2"}}, {"2", {{"c"}, "1"}}},
       {},
       "deserialization error: open orders: the venue repeated a page",
       3},
      {"the first page again",
       {{"", {{"a"}, ""}}},
       {},
       "deserialization error: open orders: the venue repeated a page",
       1},
      {"rows",
       {{"", {{"a", "b"}, "1"}}, {"1", {{"c", "d"}, std::nullopt}}},
       {.rows = 3},
       "deserialization error: open orders held more than 3 rows",
       2},
      {"bytes",
       {{"", {{"a", "b"}, std::nullopt}}},
       {.bytes = kept_bytes(order("a")) + 70},
       "deserialization error: open orders held more than " + std::to_string(kept_bytes(order("a")) + 70) + " bytes",
       1},
  };
  for (const Case& c : cases) {
    Walked w = walk(c.venue, c.bounds);
    EXPECT_EQ(outcome(w.orders), c.text) << c.name;
    EXPECT_EQ(w.cursors.size(), c.requests) << c.name;
  }
  // An empty page that says more follows is followed (within the page cap).
  EXPECT_EQ(outcome(walk({{"", {{}, "1"}}, {"1", {{"a"}, std::nullopt}}}).orders), "a");
  // A repeated row counts against nothing.
  EXPECT_EQ(outcome(walk({{"", {{"a", "a", "a", "b"}, std::nullopt}}}, {.rows = 2}).orders), "a,b");
}

TEST(PageWalk, NoPageIsAskedOnceTheWalkOutlivedItsTime) {
  // A venue that serves each page slowly: 25 s a page on a fake clock.
  int64_t now = 1'000'000;
  std::vector<std::string> cursors;
  auto slow = [&](const std::string& cursor, PageWalk<Order>& w) -> Result<std::optional<std::string>> {
    cursors.push_back(cursor);
    now += 25'000;
    RR_TRY_STATUS(w.add(order("id" + cursor)));
    return std::optional<std::string>(cursor + "x");
  };
  auto r = walk_pages<Order>("open orders", {.clock = [&] { return now; }}, slow);
  EXPECT_EQ(outcome(r), "deserialization error: open orders did not end within 60 s");
  // Pages start at 0, 25 and 50 s; the fourth would start at 75 s.
  EXPECT_EQ(cursors.size(), 3u);

  // A listing that ends in time is whole, even when its last page came late.
  int64_t later = 0;
  auto done =
      walk_pages<Order>("open orders", {.time_ms = 1000, .clock = [&] { return later; }},
                        [&](const std::string& cursor, PageWalk<Order>& w) -> Result<std::optional<std::string>> {
                          later += 1000;
                          RR_TRY_STATUS(w.add(order(cursor.empty() ? "a" : "b")));
                          if (!cursor.empty()) return std::optional<std::string>();
                          return std::optional<std::string>("1");
                        });
  EXPECT_EQ(outcome(done), "a,b");
}

TEST(PageWalk, EachIdOnceKeepsTheFirstAndEveryUnnamedRow) {
  EXPECT_EQ(ids(each_id_once({order("a"), order("b"), order("a"), order(""), order(""), order("b")})),
            (std::vector<std::string>{"a", "b", "", ""}));
}

TEST(PageWalk, KeptBytesCountTheRowsTexts) {
  Order o = order("id");
  const size_t base = kept_bytes(o);
  o.id = std::string(1000, 'x');
  o.client_order_id = std::string(500, 'y');
  EXPECT_EQ(kept_bytes(o), base - 2 + 1500);
  EXPECT_EQ(kept_bytes(Balance{std::string(100, 'z'), {}, {}}), sizeof(Balance) + 100);
}

}  // namespace
}  // namespace rr::toolkit

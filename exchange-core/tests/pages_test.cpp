#include "rr/pages.hpp"

#include <gtest/gtest.h>

#include <functional>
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

// A newest-first listing served by row offset: `changes[n]` alters the rows
// just before the n-th request (from 0) is served.
struct Shifting {
  std::vector<std::string> rows;
  std::map<size_t, std::function<void(std::vector<std::string>&)>> changes;
  std::vector<std::string> sent;  // "offset+limit" of every request, "?" marking a keys-only one

  Result<std::vector<Order>> walk(OffsetPaging paging) {
    return walk_offset_pages<Order>(
        "open orders", {}, paging,
        [&](const PageSlice& slice, bool keys_only) -> Result<std::vector<ListedRow<Order>>> {
          if (auto change = changes.find(sent.size()); change != changes.end()) change->second(rows);
          sent.push_back(std::to_string(slice.offset) + "+" + std::to_string(slice.limit) + (keys_only ? "?" : ""));
          std::vector<ListedRow<Order>> page;
          for (size_t i = slice.offset; i < rows.size() && i < slice.offset + slice.limit; ++i)
            page.push_back({rows[i], keys_only ? std::nullopt : std::optional<Order>(order(rows[i]))});
          return page;
        });
  }
};

void drop(std::vector<std::string>& rows, const std::string& id) { std::erase(rows, id); }

TEST(OffsetPageWalk, AnOrderEndingOnAReadPageLosesNoLaterRow) {
  // b ends after the first page was read: every later row moves up one place,
  // and d, which ended the first page's neighbour, would be read on no page.
  for (const bool numbered : {false, true}) {
    Shifting venue{{"a", "b", "c", "d", "e", "f", "g"}, {{1, [](auto& rows) { drop(rows, "b"); }}}};
    auto r = venue.walk({.page_size = 3, .numbered = numbered});
    EXPECT_EQ(outcome(r), "a,c,d,e,f,g") << numbered;
    if (numbered) {
      // Pages of 3 by number; the row before each later page is read apart.
      EXPECT_EQ(venue.sent, (std::vector<std::string>{"0+3", "3+3", "2+1?", "0+3", "3+3", "2+1?", "6+3", "5+1?"}));
    } else {
      // Each later page starts on the row that ended the one before.
      EXPECT_EQ(venue.sent, (std::vector<std::string>{"0+3", "2+3", "0+3", "2+3", "4+3"}));
    }
  }
  // A numbered listing reads the row before a page within the smallest page it serves.
  Shifting tens{{}, {}};
  for (int i = 0; i < 25; ++i) tens.rows.push_back("o" + std::to_string(i));
  auto r = tens.walk({.page_size = 20, .numbered = true, .smallest = 10});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->size(), 25u);
  EXPECT_EQ(tens.sent, (std::vector<std::string>{"0+20", "20+20", "10+10?"}));
}

TEST(OffsetPageWalk, NewOrdersAreListedOnceAndAListingThatNeverSettlesFails) {
  // A new order pushes every row down: d shows on both pages and is kept
  // once, and the page that holds d needs no further check.
  for (const bool numbered : {false, true}) {
    Shifting pushed{{"b", "c", "d", "e", "f", "g"}, {{1, [](auto& rows) { rows.insert(rows.begin(), "a"); }}}};
    EXPECT_EQ(outcome(pushed.walk({.page_size = 3, .numbered = numbered})), "b,c,d,e,f,g") << numbered;
    EXPECT_EQ(pushed.sent.size(), 4u) << numbered;
    EXPECT_EQ(pushed.sent.at(1), numbered ? "3+3" : "2+3");
  }

  // The row that ended a page ends itself: nothing to check the next one
  // against, so the listing is read again.
  Shifting ended{{"a", "b", "c"}, {{1, [](auto& rows) { drop(rows, "b"); }}}};
  EXPECT_EQ(outcome(ended.walk({.page_size = 2})), "a,c");

  // An order ends between every two requests.
  Shifting churn{{}, {}};
  for (int i = 0; i < 40; ++i) churn.rows.push_back("o" + std::to_string(i));
  for (size_t n = 1; n < 40; ++n) churn.changes[n] = [](auto& rows) { rows.erase(rows.begin()); };
  EXPECT_EQ(outcome(churn.walk({.page_size = 5, .walks = 3})),
            "deserialization error: open orders kept moving while it was read (3 readings)");
  EXPECT_EQ(churn.sent.size(), 6u);

  // A venue that ignores the offset serves its first page again.
  int served = 0;
  auto stuck = walk_offset_pages<Order>("open orders", {}, {.page_size = 2},
                                        [&](const PageSlice&, bool) -> Result<std::vector<ListedRow<Order>>> {
                                          ++served;
                                          return std::vector<ListedRow<Order>>{{"a", order("a")}, {"b", order("b")}};
                                        });
  EXPECT_EQ(outcome(stuck), "deserialization error: open orders kept moving while it was read (4 readings)");
  EXPECT_EQ(served, 8);
}

TEST(OffsetPageWalk, KeepsTheWalksBoundsAndLeftOutRowsHoldTheirPlace) {
  Shifting many{{}, {}};
  for (int i = 0; i < 30; ++i) many.rows.push_back("o" + std::to_string(i));
  auto capped = walk_offset_pages<Order>("open orders", {.pages = 3}, {.page_size = 5, .numbered = true},
                                         [&](const PageSlice& slice, bool) -> Result<std::vector<ListedRow<Order>>> {
                                           std::vector<ListedRow<Order>> page;
                                           for (size_t i = slice.offset; i < slice.offset + slice.limit; ++i)
                                             page.push_back({many.rows[i], order(many.rows[i])});
                                           return page;
                                         });
  // Page 1, page 2 and the row before it: the fourth request is refused.
  EXPECT_EQ(outcome(capped), "deserialization error: open orders did not end after 3 pages");

  // A row the listing leaves out (a trigger that fired) still places the next page.
  std::vector<std::string> rows{"a", "x", "b", "c"};
  auto kept = walk_offset_pages<Order>(
      "open orders", {}, {.page_size = 2}, [&](const PageSlice& slice, bool) -> Result<std::vector<ListedRow<Order>>> {
        std::vector<ListedRow<Order>> page;
        for (size_t i = slice.offset; i < rows.size() && i < slice.offset + slice.limit; ++i)
          page.push_back({rows[i], rows[i] == "x" ? std::nullopt : std::optional<Order>(order(rows[i]))});
        return page;
      });
  EXPECT_EQ(outcome(kept), "a,b,c");
}

}  // namespace
}  // namespace rr::toolkit

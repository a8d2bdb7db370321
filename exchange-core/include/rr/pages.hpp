#pragma once
// One listing read page after page (open orders, trigger orders, accounts):
// bounded in pages, in rows kept, in the bytes they hold and in time, each
// row kept once, and either complete or failed with the reason, never cut
// short.
//
//   return toolkit::walk_pages<Order>("open orders", {.pages = 100},
//       [&](const std::string& cursor, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
//         ... send the request for `cursor` ("" for the first page) ...
//         for (const RawOrder& row : page.rows) {
//           RR_TRY(Order order, order_from_raw(row));
//           RR_TRY_STATUS(walk.add(std::move(order)));
//         }
//         return page.more ? std::optional<std::string>(page.last_id) : std::nullopt;
//       });
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rr/clock.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr::toolkit {

struct PageBounds {
  // Requests one listing sends at most.
  size_t pages = 100;
  // Rows kept over the whole listing.
  size_t rows = 100'000;
  // What the kept rows and their keys hold, in bytes.
  size_t bytes = size_t(64) << 20;
  // Milliseconds from the first request after which no further page is asked.
  int64_t time_ms = 60'000;
  // What the time is read from; empty reads the steady clock.
  Clock clock;
};

// The orders with each id once, the first kept, in their order; orders
// without an id are all kept.
std::vector<Order> each_id_once(std::vector<Order> orders);

// The bytes a kept row holds: its own size and its texts.
size_t kept_bytes(const Order& order);
size_t kept_bytes(const Balance& balance);

// The walk's state apart from the rows: pages, cursors and keys seen, bytes.
class PageCount {
 public:
  PageCount(std::string_view what, PageBounds bounds);

  // Before each request, with the cursor it carries ("" for the first page).
  // Fails "{what} did not end after {N} pages" when N pages were read,
  // "{what} did not end within {N} s" when the time bound has passed since
  // the first request, and "{what}: the venue repeated a page" for a cursor
  // followed before.
  Status start(std::string_view cursor);
  // A row of `bytes` bytes under `key`: false when the key was kept before
  // (the row is dropped); fails when the rows or bytes pass their bounds. An
  // empty key names nothing and never matches.
  Result<bool> keep(std::string_view key, size_t bytes);
  // After a page's rows, with whether the venue says another page follows.
  // A page that says so although every row on it was kept before is a
  // repeated page.
  Status finish(bool more);

  size_t pages() const { return pages_; }

 private:
  ExchangeError failure(std::string_view why) const;
  int64_t now() const;

  std::string what_;
  PageBounds bounds_;
  size_t pages_ = 0;
  int64_t started_ms_ = 0;
  size_t rows_ = 0;
  size_t bytes_ = 0;
  size_t page_rows_ = 0;
  size_t page_fresh_ = 0;
  std::set<std::string, std::less<>> cursors_;
  std::set<std::string, std::less<>> keys_;
};

template <class Row>
class PageWalk {
 public:
  PageWalk(std::string_view what, PageBounds bounds) : count_(what, std::move(bounds)) {}

  Status start(std::string_view cursor) { return count_.start(cursor); }
  // A row under `key` (a text apart from the row); one whose key was kept
  // before is dropped.
  Status add(std::string_view key, Row row) {
    RR_TRY(bool fresh, count_.keep(key, kept_bytes(row)));
    if (fresh) rows_.push_back(std::move(row));
    return {};
  }
  // An order under its id.
  Status add(Row row) requires std::is_same_v<Row, Order> {
    RR_TRY(bool fresh, count_.keep(row.id, kept_bytes(row)));
    if (fresh) rows_.push_back(std::move(row));
    return {};
  }
  Status finish(bool more) { return count_.finish(more); }

  size_t pages() const { return count_.pages(); }
  std::vector<Row> take() && { return std::move(rows_); }

 private:
  PageCount count_;
  std::vector<Row> rows_;
};

// The whole listing: `read_page(cursor, walk)` sends the request for the page
// `cursor` names ("" for the first), hands its rows to `walk.add` and returns
// the cursor of the next page, or none after the last one. Its failure ends
// the listing with that failure.
template <class Row, class ReadPage>
Result<std::vector<Row>> walk_pages(std::string_view what, PageBounds bounds, ReadPage&& read_page) {
  PageWalk<Row> walk(what, std::move(bounds));
  std::string cursor;
  for (;;) {
    RR_TRY_STATUS(walk.start(cursor));
    RR_TRY(std::optional<std::string> next, read_page(std::as_const(cursor), walk));
    RR_TRY_STATUS(walk.finish(next.has_value()));
    if (!next) return std::move(walk).take();
    cursor = std::move(*next);
  }
}

}  // namespace rr::toolkit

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
#include <algorithm>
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
  // Forgets the rows, keys and cursors for a walk that starts over from its
  // first page; the requests sent and the time taken still count.
  void restart();

  size_t pages() const { return pages_; }
  // Rows the current page held, and those of them kept for the first time.
  size_t page_rows() const { return page_rows_; }
  size_t page_fresh() const { return page_fresh_; }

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
  void restart() {
    count_.restart();
    rows_.clear();
  }

  size_t pages() const { return count_.pages(); }
  PageCount& count() { return count_; }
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

// ---- listings read by row offset, newest first ----------------------------------
//
// Such a listing moves under the walk: an order that ends on a page already
// read moves every later row up one place, and the row that crosses the page
// boundary is read on neither page. Each page after the first is therefore
// checked against the row that ended the page before: where that row moved
// up, the listing is read again from its first page. A row that moved down
// (new orders came first) loses nothing: the rows it pushed along show
// twice and are kept once.

// The rows one request asks for, counted from the newest (offset 0).
struct PageSlice {
  size_t offset = 0;
  size_t limit = 0;
  // The page number (from 1) of a listing counted in pages of `limit` rows.
  size_t number() const { return limit == 0 ? 1 : offset / limit + 1; }
};

struct OffsetPaging {
  // Rows one page asks for (at most what the venue serves).
  size_t page_size = 100;
  // The venue takes a page number, not a row offset: pages cannot overlap,
  // and the row before each page is read apart, in a page of `smallest`
  // rows (the least the venue serves).
  bool numbered = false;
  size_t smallest = 1;
  // Readings of the whole listing before it fails as moving too fast to read.
  size_t walks = 4;
};

// One row as the listing holds it: the key that places it (the order id) and
// what the walk keeps of it, none for a row it leaves out (it still holds its
// place).
template <class Row>
struct ListedRow {
  std::string key;
  std::optional<Row> row;
};

// An order as an offset-paged listing holds it: under its id.
inline ListedRow<Order> listed(Order order) {
  std::string key = order.id;
  return {std::move(key), std::move(order)};
}

namespace detail {

// "{what} kept moving while it was read ({walks} readings)".
ExchangeError kept_moving(std::string_view what, size_t walks);

// Whether the row before the page at `offset` is still the one that ended
// the page before, read in a page of `smallest` rows of a numbered listing.
template <class Row, class ReadSlice>
Result<bool> boundary_holds(PageCount& count, const OffsetPaging& paging, size_t offset, std::string_view last,
                            ReadSlice& read) {
  const size_t smallest = paging.smallest == 0 ? 1 : paging.smallest;
  const size_t before = offset - 1;
  const PageSlice slice{before - before % smallest, smallest};
  RR_TRY_STATUS(count.start("check " + std::to_string(before)));
  RR_TRY(std::vector<ListedRow<Row>> rows, read(slice, /*keys_only=*/true));
  const size_t at = before % smallest;
  return at < rows.size() && rows[at].key == last;
}

}  // namespace detail

// The whole listing: `read(slice, keys_only)` sends the request for `slice`
// and returns its rows as `ListedRow`s, newest first; with `keys_only` only
// the keys are looked at (a row that costs another request to read may be
// left unread). A page shorter than asked for is the last.
template <class Row, class ReadSlice>
Result<std::vector<Row>> walk_offset_pages(std::string_view what, PageBounds bounds, OffsetPaging paging,
                                           ReadSlice&& read) {
  const size_t size = paging.page_size < 2 ? 2 : paging.page_size;
  PageWalk<Row> walk(what, std::move(bounds));
  // Each reading ends the listing, or breaks off where the listing moved.
  for (size_t reading = 0; reading < paging.walks; ++reading) {
    walk.restart();
    std::string last;
    size_t offset = 0;
    for (;;) {
      // A listing read by offset starts each later page on the row that
      // ended the one before.
      const bool overlap = offset > 0 && !paging.numbered;
      const PageSlice slice{overlap ? offset - 1 : offset, size};
      RR_TRY_STATUS(walk.start(std::to_string(slice.offset)));
      RR_TRY(std::vector<ListedRow<Row>> rows, read(std::as_const(slice), /*keys_only=*/false));
      // Where the row that ended the page before is on this page, nothing
      // after it was lost: new orders only pushed it down.
      const bool found = offset > 0 && std::any_of(rows.begin(), rows.end(),
                                                   [&](const ListedRow<Row>& entry) { return entry.key == last; });
      if (overlap && !found) break;
      for (ListedRow<Row>& entry : rows)
        if (entry.row) RR_TRY_STATUS(walk.add(entry.key, std::move(*entry.row)));
      if (offset > 0 && paging.numbered && !found) {
        RR_TRY(bool holds, detail::boundary_holds<Row>(walk.count(), paging, offset, last, read));
        if (!holds) break;
      }
      const bool more = rows.size() >= size;
      // A full page of rows read before is a venue serving one page again,
      // or new orders that pushed a whole page along: either way this
      // reading cannot go on.
      if (more && walk.count().page_rows() > 0 && walk.count().page_fresh() == 0) break;
      RR_TRY_STATUS(walk.finish(more));
      if (!more) return std::move(walk).take();
      last = rows.back().key;
      offset = slice.offset + rows.size();
    }
  }
  return detail::kept_moving(what, paging.walks);
}

}  // namespace rr::toolkit

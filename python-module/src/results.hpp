#pragma once
// Records to Python values: dicts with fixed key orders, lists of them.
#include <vector>

#include "pyutil.hpp"
#include "rr/interfaces.hpp"
#include "rr/records.hpp"
#include "rr/streams.hpp"

namespace rrpy {

double decimal_to_float(const rr::Decimal& d);

PyRef order_to_dict(const rr::Order& o);
PyRef position_to_dict(const rr::Position& p);
PyRef book_level_to_dict(const rr::BookLevel& l);
PyRef candle_to_dict(const rr::Candle& c);
PyRef batch_leg_to_dict(const rr::Result<rr::Order>& leg);
PyRef ticker_to_dict(const rr::Ticker& t);
PyRef book_to_dict(const rr::OrderBookSnapshot& b);
PyRef balances_to_dict(const std::vector<rr::Balance>& balances);
PyRef event_to_dict(const rr::Event& e);

PyRef orders_to_list(const std::vector<rr::Order>& v);
PyRef positions_to_list(const std::vector<rr::Position>& v);
PyRef candles_to_list(const std::vector<rr::Candle>& v);
PyRef batch_to_list(const rr::BatchResult& v);
PyRef events_to_list(const std::vector<rr::Event>& v);

// The next poll's worth of the backlog as a list. Whatever keeps it from
// reaching the caller (a signal handler that raises, a failed conversion)
// raises here and leaves the events waiting, in order, for the next poll.
PyRef hand_out_events(rr::toolkit::EventBacklog& backlog);

}  // namespace rrpy

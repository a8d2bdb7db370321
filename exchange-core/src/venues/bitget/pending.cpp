// Stream operations whose Bitget form lands in a later change; until then
// each one refuses plainly and opens nothing.
#include "venues/bitget/bitget.hpp"

namespace rr {

namespace {

ExchangeError not_built(std::string_view operation) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "Bitget: " + std::string(operation) + " is not available in this build");
}

}  // namespace

Status Bitget::subscribe_trades(const Symbol&) { return not_built("subscribe_trades"); }
Status Bitget::subscribe_book(const Symbol&) { return not_built("subscribe_book"); }
Status Bitget::subscribe_ticker(const Symbol&) { return not_built("subscribe_ticker"); }
std::vector<Event> Bitget::poll_events() { return {}; }
Status Bitget::subscribe_user_data() { return not_built("subscribe_user_data"); }
Status Bitget::keepalive_user_data() { return not_built("keepalive_user_data"); }

}  // namespace rr

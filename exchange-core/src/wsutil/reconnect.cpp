#include <cstdint>
#include <utility>

#include "rr/log.hpp"
#include "rr/wsutil.hpp"

namespace rr {

namespace {

void warn(std::string_view message, std::vector<log::Field> fields = {}) {
  if (log::enabled()) log::emit(log::Level::Warn, log::kWsutilTarget, message, std::move(fields));
}

void info(std::string_view message, uint64_t subscriptions) {
  if (log::enabled()) {
    log::emit(log::Level::Info, log::kWsutilTarget, message, {{"subscriptions", subscriptions}});
  }
}

}  // namespace

void reconnect_and_replay(WsConnector* connector, std::string_view url, StreamSlot& slot,
                          const std::vector<std::string>& subscriptions, std::vector<Event>& events) {
  if (!slot.connection && !slot.reconnect_due) return;
  if (subscriptions.empty()) return;
  if (slot.connection && slot.connection->is_open()) return;

  const uint64_t count = subscriptions.size();
  info("stream closed by the peer; reconnecting", count);
  events.emplace_back(DisconnectedEvent{});
  slot.connection.reset();
  slot.reconnect_due = false;

  if (connector == nullptr) {
    warn("no WebSocket transport is configured; the stream stays closed");
    return;
  }

  // Error texts may carry URLs with tokens; they are dropped unlogged.
  auto connected = connector->connect(url);
  if (!connected.ok() || !connected.value()) {
    warn("reconnect could not open a connection; the next poll retries");
    slot.reconnect_due = true;
    return;
  }
  std::unique_ptr<WsConnection> connection = std::move(connected).value();

  uint64_t replayed = 0;
  for (const std::string& text : subscriptions) {
    if (!connection->send_text(text).ok()) {
      warn("reconnected, but replaying the subscriptions failed; staying closed",
           {{"replayed", replayed}, {"subscriptions", count}});
      return;
    }
    ++replayed;
  }

  info("reconnected and replayed every subscription", count);
  slot.connection = std::move(connection);
  events.emplace_back(ReconnectedEvent{});
}

}  // namespace rr

#pragma once
// Stream recovery, run once per poll on the stream whose subscriptions can be
// sent again.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rr/records.hpp"
#include "rr/transport.hpp"

namespace rr {

// One stream's connection slot and its reconnect-due flag.
struct StreamSlot {
  std::unique_ptr<WsConnection> connection;
  bool reconnect_due = false;
};

void reconnect_and_replay(WsConnector* connector, std::string_view url, StreamSlot& slot,
                          const std::vector<std::string>& subscriptions, std::vector<Event>& events);

}  // namespace rr

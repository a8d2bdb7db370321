#pragma once
// Shared pieces of the stream fuzz targets: an in-process connector whose
// connections replay scripted texts (and answer each request with the same
// texts, once more carrying the request's own id), the event and error-kind
// checks, and a reply wait that runs on a fake clock.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/streams.hpp"
#include "rr/transport.hpp"

namespace fuzzsupport {

// The transport of an adapter whose stream paths must not use REST.
class NoTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest&) override { fail("a stream path used REST"); }
};

struct Inbox {
  std::deque<std::string> messages;
  // Texts pushed in reply to each request sent; a JSON object also comes
  // once more carrying the request's own id.
  std::vector<std::string> replies;
};

class Connection : public rr::WsConnection {
 public:
  Connection(std::shared_ptr<Inbox> inbox, std::string id_key) : inbox_(std::move(inbox)), id_key_(std::move(id_key)) {}
  rr::Status send_text(std::string_view text) override {
    if (inbox_->replies.empty()) return {};
    auto request = rr::json::parse(text);
    const rr::json::Value* id = request.ok() ? request->get(id_key_) : nullptr;
    if (id == nullptr) return {};
    for (const std::string& reply : inbox_->replies) {
      inbox_->messages.push_back(reply);
      auto parsed = rr::json::parse(reply);
      if (parsed.ok() && parsed->as_object() != nullptr) {
        parsed->as_object()->insert_or_assign(id_key_, *id);
        inbox_->messages.push_back(rr::json::write(*parsed));
      }
    }
    return {};
  }
  rr::Result<std::optional<std::string>> try_recv() override {
    if (inbox_->messages.empty()) return std::optional<std::string>();
    std::string text = std::move(inbox_->messages.front());
    inbox_->messages.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  bool is_open() const override { return true; }
  void close() override {}
  rr::WsProgress progress() const override { return {true, 0}; }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::string id_key_;
};

// Each new connection answers requests with `replies` from the start (see Inbox).
class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, std::string id_key, std::vector<std::string> replies = {})
      : made_(made), id_key_(std::move(id_key)), replies_(std::move(replies)) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    made_->back()->replies = replies_;
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back(), id_key_));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  std::string id_key_;
  std::vector<std::string> replies_;
};

// Open streams give only the events their messages can carry.
inline void check_events(const std::vector<rr::Event>& events, std::initializer_list<rr::EventKind> allowed) {
  for (const rr::Event& event : events) {
    bool ok = false;
    for (rr::EventKind kind : allowed) ok = ok || rr::event_kind(event) == kind;
    if (!ok) fail("an open stream gave an event no message can give");
    (void)rr::debug(event);
  }
}

inline bool ws_error(rr::ErrorKind kind) {
  return kind == rr::ErrorKind::OrderRejected || kind == rr::ErrorKind::Deserialization ||
         kind == rr::ErrorKind::Timeout;
}

// Each request gets its own id from a counting clock, so replies pushed for
// one never meet another; the reply wait runs on a fake clock.
template <class Adapter>
void script(Adapter& adapter, std::vector<std::shared_ptr<Inbox>>* made, const char* id_key,
            std::vector<std::string> replies = {}) {
  auto clock = std::make_shared<int64_t>(1700000000000);
  adapter.state().clock = [clock] { return (*clock)++; };
  adapter.state().install_connector(std::make_unique<Connector>(made, id_key, std::move(replies)));
  rr::toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  adapter.set_reply_wait(std::move(wait));
}

// The whole text, then each of its lines.
inline void push_text_and_lines(Inbox& inbox, const std::string& text) {
  inbox.messages.push_back(text);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    inbox.messages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace fuzzsupport

#include "rr/streams.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "rr/log.hpp"

namespace rr {

// ---- recovery ------------------------------------------------------------------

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

bool reconnect_due(const StreamSlot& slot) {
  return slot.connection ? !slot.connection->is_open() : slot.reconnect_due;
}

void reconnect_and_replay(WsConnector* connector, std::string_view url, StreamSlot& slot,
                          const std::vector<std::string>& subscriptions, std::vector<Event>& events) {
  if (subscriptions.empty() || !reconnect_due(slot)) return;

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

#include "rr/interrupt.hpp"

namespace rr::toolkit {

// ---- stream symbols ------------------------------------------------------------

void StreamSymbols::remember(std::string_view venue_text, const Symbol& symbol) {
  if (index_.find(venue_text) != index_.end()) return;
  index_.emplace(std::string(venue_text), entries_.size());
  entries_.emplace_back(std::string(venue_text), symbol);
}

const Symbol* StreamSymbols::find(std::string_view venue_text) const {
  auto it = index_.find(venue_text);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Symbol StreamSymbols::resolve(std::string_view venue_text) const {
  if (const Symbol* known = find(venue_text)) return *known;
  return Symbol::make(venue_text, "");
}

// ---- draining ------------------------------------------------------------------

void drain(WsConnection& connection, const MessageHandler& handle, std::vector<Event>& events) {
  for (std::size_t taken = 0; taken < kMaxDrainBatch; ++taken) {
    // A caller who interrupts gets the poll back; the queue keeps the rest.
    if (events.size() >= kMaxPollEvents || interrupted()) return;
    Result<std::optional<std::string>> item = connection.try_recv();
    if (!item.ok() || !item->has_value()) return;
    handle(**item, events);
  }
}

void EventBacklog::keep(std::vector<Event> events) {
  if (events.empty()) return;
  if (taken_ == events_.size()) {
    events_ = std::move(events);
    taken_ = 0;
    return;
  }
  // What was handed out goes before more is added.
  events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(taken_));
  taken_ = 0;
  events_.insert(events_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

std::vector<Event> EventBacklog::take() {
  if (taken_ == 0 && events_.size() <= kMaxPollEvents) return std::exchange(events_, {});
  const std::size_t count = std::min(kMaxPollEvents, waiting());
  const auto first = events_.begin() + std::ptrdiff_t(taken_);
  std::vector<Event> out(std::make_move_iterator(first), std::make_move_iterator(first + std::ptrdiff_t(count)));
  taken_ += count;
  if (taken_ == events_.size()) {
    events_.clear();
    taken_ = 0;
  }
  return out;
}

// ---- public streams ----------------------------------------------------------------

namespace {

void wipe(std::string& text) { secure_zero(text.data(), text.size()); }

void wipe(std::vector<std::string>& texts) {
  for (std::string& text : texts) wipe(text);
}

void drain_kept(std::deque<std::string>& kept, const MessageHandler& handle, std::vector<Event>& events) {
  for (const std::string& message : kept) handle(message, events);
  kept.clear();
}

}  // namespace

Result<std::vector<std::string>> RebuiltStream::build_all(const Builder& build) const {
  std::vector<std::string> texts;
  texts.reserve(keys_.size());
  for (const std::string& key : keys_) {
    Result<std::string> text = build(key);
    if (!text.ok()) {
      wipe(texts);
      return std::move(text).error();
    }
    texts.push_back(std::move(text).value());
  }
  return texts;
}

Status RebuiltStream::ensure_open(WsConnector* connector, std::string_view url, const Builder& build) {
  if (slot_.connection && slot_.connection->is_open()) return {};
  if (connector == nullptr) return ExchangeError::not_connected();
  RR_TRY(std::vector<std::string> texts, build_all(build));
  Result<std::unique_ptr<WsConnection>> connected = connector->connect(url);
  if (!connected.ok() || !connected.value()) {
    wipe(texts);
    if (!connected.ok()) return std::move(connected).error();
    return ExchangeError::not_connected();
  }
  // With keys recorded, messages stopped: a closed connection has not been
  // reported yet, an empty slot was reported by a recovery.
  const bool gap = !keys_.empty();
  const bool unreported = slot_.connection != nullptr;
  if (slot_.connection) replaced_.push_back(Replaced{std::move(kept_), std::move(slot_.connection)});
  kept_.clear();
  slot_.connection = std::move(connected).value();
  slot_.reconnect_due = false;
  Status replayed;
  for (const std::string& text : texts) {
    replayed = slot_.connection->send_text(text);
    if (!replayed.ok()) break;
  }
  wipe(texts);
  // A failed replay leaves the reporting to the next recovery.
  RR_TRY_STATUS(std::move(replayed));
  if (gap && unreported) gap_.emplace_back(DisconnectedEvent{});
  if (gap) gap_.emplace_back(ReconnectedEvent{});
  return {};
}

Status RebuiltStream::send_and_record(std::string key, const Builder& build) {
  if (!slot_.connection) return ExchangeError::not_connected();
  RR_TRY(std::string text, build(key));
  Status sent = slot_.connection->send_text(text);
  wipe(text);
  RR_TRY_STATUS(std::move(sent));
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(std::move(key));
  return {};
}

void RebuiltStream::forget(std::string_view key) {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) keys_.erase(it);
}

Status RebuiltStream::await_answer(const AnswerJudge& judge, const ReplyWait& wait) {
  if (!slot_.connection) return ExchangeError::not_connected();
  return toolkit::await_answer(
      *slot_.connection,
      [&](std::string_view message) -> std::optional<Status> {
        std::optional<Status> verdict = judge(message);
        if (!verdict) kept_.emplace_back(message);
        return verdict;
      },
      wait);
}

void RebuiltStream::drain(const MessageHandler& handle, std::vector<Event>& events) {
  for (Replaced& old : replaced_) {
    drain_kept(old.kept, handle, events);
    toolkit::drain(*old.connection, handle, events);
  }
  replaced_.clear();
  for (Event& event : gap_) events.push_back(std::move(event));
  gap_.clear();
  drain_kept(kept_, handle, events);
  if (slot_.connection) toolkit::drain(*slot_.connection, handle, events);
}

void RebuiltStream::recover(WsConnector* connector, std::string_view url, const Builder& build,
                            std::vector<Event>& events) {
  if (keys_.empty() || !reconnect_due(slot_)) return;
  Result<std::vector<std::string>> texts = build_all(build);
  if (!texts.ok()) return;
  reconnect_and_replay(connector, url, slot_, *texts, events);
  wipe(*texts);
}

namespace {

Result<std::string> same_text(std::string_view text) { return std::string(text); }

}  // namespace

Status ReplayedStream::ensure_open(WsConnector* connector, std::string_view url) {
  return stream_.ensure_open(connector, url, same_text);
}

Status ReplayedStream::send_and_record(std::string message) {
  return stream_.send_and_record(std::move(message), same_text);
}

void ReplayedStream::recover(WsConnector* connector, std::string_view url, std::vector<Event>& events) {
  stream_.recover(connector, url, same_text, events);
}

// ---- delivered once ------------------------------------------------------------

RecentIds::RecentIds(std::size_t per_scope, std::size_t max_scopes)
    : per_scope_(std::max<std::size_t>(per_scope, 1)), max_scopes_(std::max<std::size_t>(max_scopes, 1)) {}

bool RecentIds::first_time(std::string_view scope, std::string_view id) {
  auto found = index_.find(scope);
  if (found == index_.end()) {
    if (scopes_.size() == max_scopes_) {
      index_.erase(scopes_.back().name);
      scopes_.pop_back();
    }
    scopes_.emplace_front();
    scopes_.front().name = std::string(scope);
    found = index_.emplace(scopes_.front().name, scopes_.begin()).first;
  } else if (found->second != scopes_.begin()) {
    scopes_.splice(scopes_.begin(), scopes_, found->second);
  }
  Scope& held = *found->second;
  if (held.ids.count(id) != 0) return false;
  if (held.order.size() == per_scope_) {
    held.ids.erase(held.order.front());
    held.order.pop_front();
  }
  held.order.emplace_back(id);
  held.ids.insert(held.order.back());
  return true;
}

bool RecentIds::contains(std::string_view scope, std::string_view id) const {
  auto found = index_.find(scope);
  return found != index_.end() && found->second->ids.count(id) != 0;
}

std::size_t RecentIds::size() const {
  std::size_t total = 0;
  for (const Scope& scope : scopes_) total += scope.order.size();
  return total;
}

// ---- the private stream --------------------------------------------------------

void RevivedStream::adopt(std::unique_ptr<WsConnection> connection) {
  connection_.reset();
  connection_ = std::move(connection);
  supervised_ = true;
  revival_due_ = false;
}

void RevivedStream::drain(const MessageHandler& handle, std::vector<Event>& events) {
  if (connection_) toolkit::drain(*connection_, handle, events);
}

void RevivedStream::revive_if_closed(const std::function<Status()>& revive, std::vector<Event>& events, bool retry) {
  if (!supervised_) return;
  if (connection_) {
    if (connection_->is_open()) return;
    events.emplace_back(DisconnectedEvent{});
    connection_.reset();
  } else if (!(retry && revival_due_)) {
    return;
  }
  revival_due_ = false;
  if (revive && revive().ok()) {
    events.emplace_back(ReconnectedEvent{});
  } else if (retry && !connection_) {
    revival_due_ = true;
  }
}

// ---- the supervisor ------------------------------------------------------------

Status StreamSupervisor::subscribe(WsConnector* connector, std::string_view url, std::string_view venue_symbol,
                                   const Symbol& symbol, const std::function<std::string(uint64_t id)>& build_message) {
  RR_TRY_STATUS(public_.ensure_open(connector, url));
  const uint64_t id = ++subscription_id_;
  RR_TRY_STATUS(public_.send_and_record(build_message(id)));
  symbols_.remember(venue_symbol, symbol);
  return {};
}

std::vector<Event> StreamSupervisor::poll(WsConnector* connector, std::string_view public_url, const PollHooks& hooks) {
  std::vector<Event> events;
  if (hooks.on_public) public_.drain(hooks.on_public, events);
  if (hooks.on_private) private_.drain(hooks.on_private, events);
  private_.revive_if_closed(hooks.revive_private, events, hooks.retry_revival);
  public_.recover(connector, public_url, events);
  return events;
}

// ---- request and reply ---------------------------------------------------------

ReplyWait ReplyWait::system(std::chrono::milliseconds timeout) {
  ReplyWait wait;
  wait.timeout = timeout;
  wait.now_ms = [] {
    return int64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  wait.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return wait;
}

namespace {

struct WaitTools {
  std::function<int64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// A wait built without its clock or sleep falls back to the real ones.
WaitTools tools_of(const ReplyWait& wait) {
  if (wait.now_ms && wait.sleep) return {wait.now_ms, wait.sleep};
  const ReplyWait real = ReplyWait::system();
  return {wait.now_ms ? wait.now_ms : real.now_ms, wait.sleep ? wait.sleep : real.sleep};
}

}  // namespace

Status await_answer(WsConnection& connection, const AnswerJudge& judge, const ReplyWait& wait) {
  const WaitTools tools = tools_of(wait);
  const auto& now_ms = tools.now_ms;
  const auto& sleep = tools.sleep;
  const int64_t deadline = now_ms() + int64_t(wait.timeout.count());
  for (;;) {
    Result<std::optional<std::string>> item = connection.try_recv();
    if (!item.ok()) return std::move(item).error();
    if (item->has_value()) {
      if (std::optional<Status> verdict = judge(**item)) return std::move(*verdict);
    } else if (!connection.is_open()) {
      return ExchangeError::not_connected();
    }
    // A caller who interrupts the wait gives up on the answer as on a late one.
    if (now_ms() >= deadline || interrupted()) return ExchangeError::timeout();
    if (!item->has_value()) sleep(wait.interval);
  }
}

ReplyMatcher reply_with_member(std::string key, json::Value id) {
  return [key = std::move(key), id = std::move(id)](const json::Value& message) {
    const json::Value* member = message.get(key);
    return member != nullptr && *member == id;
  };
}

Status RequestChannel::ensure_open(WsConnector* connector, std::string_view url) {
  if (open()) return {};
  if (connector == nullptr) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, connector->connect(url));
  if (!connection) return ExchangeError::not_connected();
  adopt(std::move(connection));
  return {};
}

void RequestChannel::adopt(std::unique_ptr<WsConnection> connection) {
  connection_ = std::move(connection);
  owed_.clear();
}

Result<json::Value> RequestChannel::request(std::string_view text, const ReplyMatcher& is_reply,
                                            const ReplyWait& wait) {
  RR_TRY_STATUS(send(text));
  return await_reply(is_reply, wait);
}

Status RequestChannel::send(std::string_view text) {
  if (!connection_) return ExchangeError::not_connected();
  return connection_->send_text(text);
}

namespace {

// Owed replies are remembered for a while only: a venue that never answers
// them must not make the list grow for the life of the connection.
constexpr std::size_t kMaxOwed = 64;

}  // namespace

void RequestChannel::owe(const ReplyMatcher& is_reply) {
  if (owed_.size() == kMaxOwed) owed_.erase(owed_.begin());
  owed_.push_back(is_reply);
}

Result<json::Value> RequestChannel::await_reply(const ReplyMatcher& is_reply, const ReplyWait& wait) {
  if (!connection_) return ExchangeError::not_connected();
  Result<json::Value> reply = take_reply(is_reply, wait);
  // Whatever ended the wait, the venue may still answer this request: its
  // reply must never be taken for a later request's.
  if (!reply.ok()) owe(is_reply);
  return reply;
}

Result<json::Value> RequestChannel::take_reply(const ReplyMatcher& is_reply, const ReplyWait& wait) {
  const WaitTools tools = tools_of(wait);
  const auto& now_ms = tools.now_ms;
  const auto& sleep = tools.sleep;
  const int64_t deadline = now_ms() + int64_t(wait.timeout.count());

  for (;;) {
    Result<std::optional<std::string>> item = connection_->try_recv();
    if (!item.ok()) return std::move(item).error();
    if (item->has_value()) {
      Result<json::Value> message = json::parse(**item);
      if (message.ok()) {
        auto owed = std::find_if(owed_.begin(), owed_.end(), [&](const ReplyMatcher& m) { return m(*message); });
        if (owed != owed_.end()) {
          owed_.erase(owed);
        } else if (is_reply(*message)) {
          return std::move(message).value();
        }
      }
    } else if (!connection_->is_open()) {
      return ExchangeError::not_connected();
    }
    // A caller who interrupts the wait gives up on the reply as on a late one.
    if (now_ms() >= deadline || interrupted()) return ExchangeError::timeout();
    if (!item->has_value()) sleep(wait.interval);
  }
}

}  // namespace rr::toolkit

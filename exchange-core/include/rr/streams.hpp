#pragma once
// Venue-neutral building blocks of the stream adapters: the recovery step of
// a dropped stream, the supervisor of a venue's public stream (whose
// subscriptions are recorded and sent again) and private stream (which venue
// code re-opens), the window of ids a stream has delivered, and the
// request/reply channel of a WebSocket order-entry API.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

// ---- recovery ------------------------------------------------------------------

// One stream's connection slot and its reconnect-due flag.
struct StreamSlot {
  std::unique_ptr<WsConnection> connection;
  bool reconnect_due = false;
};

// Whether reconnect_and_replay reopens the slot's stream (given
// subscriptions to send): its connection has closed, or a reopen is due after
// a failed one.
bool reconnect_due(const StreamSlot& slot);

// Run once per poll on a stream whose subscriptions can be sent again: a
// closed connection is reported Disconnected, reopened, every subscription
// is sent again in order, and Reconnected follows.
void reconnect_and_replay(WsConnector* connector, std::string_view url, StreamSlot& slot,
                          const std::vector<std::string>& subscriptions, std::vector<Event>& events);

}  // namespace rr

namespace rr::toolkit {

// ---- stream symbols ------------------------------------------------------------

// The venue symbol texts that subscribe calls used, each with the Symbol given
// the first time, so stream messages can be mapped back to the caller's pair.
class StreamSymbols {
 public:
  // Adds the pair unless the text is already known.
  void remember(std::string_view venue_text, const Symbol& symbol);
  // Exact lookup; nullptr on a miss.
  const Symbol* find(std::string_view venue_text) const;
  // The recorded Symbol, or the whole text as base with an empty quote.
  Symbol resolve(std::string_view venue_text) const;
  // Pairs in first-subscription order.
  const std::vector<std::pair<std::string, Symbol>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, Symbol>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// ---- draining ------------------------------------------------------------------

// Turns one received message into the events it carries (possibly none) and
// appends them. A message the venue code cannot read is simply dropped.
using MessageHandler = std::function<void(std::string_view message, std::vector<Event>& events)>;

// Most messages one drain takes from one connection. A peer that sends faster
// than messages are turned into events cannot keep a poll going for ever; what
// is left waits, in order, for the next poll.
inline constexpr std::size_t kMaxDrainBatch = 50000;
// Most events one poll hands out. A drain takes no further message once the
// poll holds this many; what one message carries beyond it waits, in order,
// for the next polls (EventBacklog).
inline constexpr std::size_t kMaxPollEvents = 50000;

// Takes the messages queued on the connection, never waiting: stops at an
// empty queue, after kMaxDrainBatch messages, once `events` holds
// kMaxPollEvents, when the caller interrupts, or at a receive error, which is
// dropped.
void drain(WsConnection& connection, const MessageHandler& handle, std::vector<Event>& events);

// The events of the polls of one client, handed out at most kMaxPollEvents at
// a time and in the order they came: what a poll of the streams gave beyond
// that waits for the next calls.
class EventBacklog {
 public:
  // Whether the streams may be polled again: fewer than kMaxPollEvents wait.
  bool has_room() const { return waiting() < kMaxPollEvents; }
  std::size_t waiting() const { return events_.size() - taken_; }
  // Events that came after every one kept before.
  void keep(std::vector<Event> events);
  // The next kMaxPollEvents at most, oldest first.
  std::vector<Event> take();

 private:
  std::vector<Event> events_;
  std::size_t taken_ = 0;  // events_ before this index were handed out
};

// ---- answers ---------------------------------------------------------------------

// How a wait for an answer on a connection looks at one message: nothing
// for a message that is not the answer, or the verdict.
using AnswerJudge = std::function<std::optional<Status>(std::string_view message)>;
struct ReplyWait;

// ---- public streams ----------------------------------------------------------------

// A stream whose subscriptions are recorded as keys and whose messages are
// built from them whenever they are sent, on a new connection too: messages
// that carry short-lived tokens or the time get fresh ones. Built texts are
// wiped once sent.
class RebuiltStream {
 public:
  // The message of one recorded key.
  using Builder = std::function<Result<std::string>(std::string_view key)>;

  bool connected() const { return slot_.connection != nullptr; }
  WsConnection* connection() { return slot_.connection.get(); }
  StreamSlot& slot() { return slot_; }
  const std::vector<std::string>& keys() const { return keys_; }

  // Makes sure an open connection is held. When none is, or the one held has
  // closed: NotConnected without a connector, the builder's and the
  // connector's errors unchanged (a closed connection then stays for the next
  // recovery), and otherwise the new connection first receives the message of
  // every recorded key in order, so that nothing subscribed before stays
  // silent. A closed connection replaced here is drained at the next drain,
  // which then reports the gap (Disconnected unless a recovery did already,
  // and Reconnected). A failed replay is returned; the connection is kept,
  // and the next recovery replaces it.
  Status ensure_open(WsConnector* connector, std::string_view url, const Builder& build);
  // Sends the message of `key` on the held connection (NotConnected when
  // none) and, once sent, records the key unless it is recorded already.
  Status send_and_record(std::string key, const Builder& build);
  // The key is no longer sent again (a subscription the venue refused).
  void forget(std::string_view key);
  // Waits, bounded, for the answer to what was just sent on the held
  // connection (see await_answer below); every other message is kept, in
  // order, for the next drain.
  Status await_answer(const AnswerJudge& judge, const ReplyWait& wait);

  // The messages of a connection replaced by ensure_open and the gap it
  // left, then those kept by await_answer and those queued on the held
  // connection.
  void drain(const MessageHandler& handle, std::vector<Event>& events);
  // reconnect_and_replay with the message of every recorded key built afresh.
  // Nothing is built while no reconnect is due; when a message cannot be
  // built, the stream is left as it is for the next poll.
  void recover(WsConnector* connector, std::string_view url, const Builder& build, std::vector<Event>& events);

 private:
  // A connection and the messages taken from it ahead of a drain.
  struct Replaced {
    std::deque<std::string> kept;
    std::unique_ptr<WsConnection> connection;
  };

  Result<std::vector<std::string>> build_all(const Builder& build) const;

  StreamSlot slot_;
  std::vector<std::string> keys_;
  std::deque<std::string> kept_;    // taken from the held connection
  std::vector<Replaced> replaced_;  // closed, still to be drained
  std::vector<Event> gap_;          // reported at the next drain
};

// A stream whose subscribe messages are recorded and simply sent again on a
// new connection: a RebuiltStream whose keys are the texts themselves.
class ReplayedStream {
 public:
  bool connected() const { return stream_.connected(); }
  WsConnection* connection() { return stream_.connection(); }
  StreamSlot& slot() { return stream_.slot(); }
  const std::vector<std::string>& subscriptions() const { return stream_.keys(); }

  // As RebuiltStream::ensure_open, replaying the recorded texts.
  Status ensure_open(WsConnector* connector, std::string_view url);
  // Sends on the held connection (NotConnected when none) and, once sent,
  // records the text unless an equal one is recorded already.
  Status send_and_record(std::string message);
  Status await_answer(const AnswerJudge& judge, const ReplyWait& wait) { return stream_.await_answer(judge, wait); }

  void drain(const MessageHandler& handle, std::vector<Event>& events) { stream_.drain(handle, events); }
  // reconnect_and_replay on this stream.
  void recover(WsConnector* connector, std::string_view url, std::vector<Event>& events);

 private:
  RebuiltStream stream_;
};

// ---- delivered once ------------------------------------------------------------

// The ids of what a stream delivered last (trades, fills), so that what a
// venue sends again (a snapshot on every subscription) is not delivered
// twice. Memory stays bounded: each scope (a product, an account) keeps its
// last `per_scope` ids, and beyond `max_scopes` scopes the one used longest
// ago is let go.
class RecentIds {
 public:
  static constexpr std::size_t kPerScope = 1000;
  static constexpr std::size_t kMaxScopes = 256;

  explicit RecentIds(std::size_t per_scope = kPerScope, std::size_t max_scopes = kMaxScopes);
  // The set views the texts of the deques, which a move keeps in place and a
  // copy would not.
  RecentIds(const RecentIds&) = delete;
  RecentIds& operator=(const RecentIds&) = delete;
  RecentIds(RecentIds&&) = default;
  RecentIds& operator=(RecentIds&&) = default;

  // True the first time `id` is met in `scope` within the window; the id is
  // remembered from then on.
  bool first_time(std::string_view scope, std::string_view id);
  // Whether `id` is within the window of `scope`; remembers nothing.
  bool contains(std::string_view scope, std::string_view id) const;
  // Ids held, over every scope.
  std::size_t size() const;

 private:
  struct Scope {
    std::string name;
    std::deque<std::string> order;  // oldest first; the set views these texts
    std::unordered_set<std::string_view> ids;
  };

  std::size_t per_scope_;
  std::size_t max_scopes_;
  std::list<Scope> scopes_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Scope>::iterator> index_;
};

// ---- the private stream --------------------------------------------------------

// A stream that venue code opens (it may need a fresh key, token or login
// first) and re-opens when it drops.
class RevivedStream {
 public:
  bool connected() const { return connection_ != nullptr; }
  WsConnection* connection() { return connection_.get(); }
  // Set by the first adopt, never cleared: the stream is watched from then on.
  bool supervised() const { return supervised_; }

  // True after a revival failed while retries are asked for.
  bool revival_due() const { return revival_due_; }

  // Keeps `connection` in place of the one held (which is released).
  void adopt(std::unique_ptr<WsConnection> connection);
  void drain(const MessageHandler& handle, std::vector<Event>& events);
  // When supervised and the held connection has closed: Disconnected, the
  // connection is released, then `revive` runs (it adopts a new connection on
  // success) and Reconnected follows its success. After a failed revival no
  // connection is held; without `retry` nothing more happens until venue code
  // adopts one, with it every later call runs `revive` again (no second
  // Disconnected) until one succeeds and gives Reconnected.
  void revive_if_closed(const std::function<Status()>& revive, std::vector<Event>& events, bool retry = false);

 private:
  std::unique_ptr<WsConnection> connection_;
  bool supervised_ = false;
  bool revival_due_ = false;
};

// ---- the supervisor ------------------------------------------------------------

// The streams of one adapter: the public stream with its subscription ids and
// symbols, and the private stream.
class StreamSupervisor {
 public:
  ReplayedStream& public_stream() { return public_; }
  const ReplayedStream& public_stream() const { return public_; }
  RevivedStream& private_stream() { return private_; }
  const RevivedStream& private_stream() const { return private_; }
  const StreamSymbols& symbols() const { return symbols_; }
  // The id of the last subscribe message (0 before the first).
  uint64_t subscription_id() const { return subscription_id_; }

  // One subscribe call on the public stream: opens the connection when none
  // is held (see ReplayedStream::ensure_open; nothing else changes on a
  // failure), takes the next subscription id, builds the message with it,
  // sends it (an error is returned and nothing is recorded; the id stays
  // used), then remembers the symbol and records the message.
  Status subscribe(WsConnector* connector, std::string_view url, std::string_view venue_symbol, const Symbol& symbol,
                   const std::function<std::string(uint64_t id)>& build_message);

  struct PollHooks {
    MessageHandler on_public;
    MessageHandler on_private;
    // Re-opens the private stream; none: a dropped private stream stays down.
    std::function<Status()> revive_private;
    // A failed revival is tried again on every later poll.
    bool retry_revival = false;
  };
  // One poll, in this fixed order: the public stream drained, the private
  // stream drained, the private stream revived when it has closed, then
  // recovery of the public stream. Never waits and never fails.
  std::vector<Event> poll(WsConnector* connector, std::string_view public_url, const PollHooks& hooks);

 private:
  ReplayedStream public_;
  RevivedStream private_;
  StreamSymbols symbols_;
  uint64_t subscription_id_ = 0;
};

// ---- request and reply ---------------------------------------------------------

// How a request waits for its reply: connections never block, so the wait
// polls them, sleeping between looks, until the reply or the deadline.
struct ReplyWait {
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds interval{2};
  // A monotonic clock in milliseconds, and the sleep between looks.
  std::function<int64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The steady clock and a real sleep.
  static ReplyWait system(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
};

// Waits for the one message on `connection` that answers what was just sent:
// `judge` gives nothing for a message that is not the answer (it is
// dropped), or the verdict. NotConnected when the connection ends first,
// Timeout at the deadline or when the caller interrupts, a receive error
// unchanged.
Status await_answer(WsConnection& connection, const AnswerJudge& judge, const ReplyWait& wait);

// Tells the reply to the request just sent from every other message.
using ReplyMatcher = std::function<bool(const json::Value& message)>;
// Matches a JSON object whose member `key` equals `id` (integers compare by
// value; an integer never equals a string).
ReplyMatcher reply_with_member(std::string key, json::Value id);

// The connection of a WebSocket request API: opened on first use and again
// whenever the one held has closed, one request in flight at a time.
class RequestChannel {
 public:
  bool connected() const { return connection_ != nullptr; }
  // A connection is held and still open.
  bool open() const { return connection_ != nullptr && connection_->is_open(); }
  WsConnection* connection() { return connection_.get(); }

  // Opens a connection unless an open one is held: NotConnected without a
  // connector, the connector's error unchanged (a closed connection then
  // stays until the next try).
  Status ensure_open(WsConnector* connector, std::string_view url);
  // Keeps `connection` (made ready by venue code, e.g. logged in) in place of
  // the one held. Replies owed on the old connection never come on this one.
  void adopt(std::unique_ptr<WsConnection> connection);
  // Sends the request on the held connection (NotConnected when none, the
  // send error unchanged), then waits for the message `is_reply` accepts and
  // returns it parsed. Every other message is skipped: replies still owed to
  // requests that ended without theirs are taken out first (in order, so a
  // repeated id cannot pair a late reply with the wrong request), anything
  // else is dropped. A receive error is returned; the connection ending
  // first gives NotConnected; the deadline passing gives Timeout. On each of
  // these the request is owed its reply from then on.
  Result<json::Value> request(std::string_view text, const ReplyMatcher& is_reply, const ReplyWait& wait);
  // The two halves of request, for callers that act between them: send
  // (NotConnected when no connection is held, or the send error, in which
  // case nothing left), and the wait for the reply (NotConnected without a
  // connection; the request is owed its reply whenever the wait ends without it).
  Status send(std::string_view text);
  Result<json::Value> await_reply(const ReplyMatcher& is_reply, const ReplyWait& wait);
  // Requests that ended before their reply arrived.
  std::size_t replies_owed() const { return owed_.size(); }

 private:
  Result<json::Value> take_reply(const ReplyMatcher& is_reply, const ReplyWait& wait);
  void owe(const ReplyMatcher& is_reply);

  std::unique_ptr<WsConnection> connection_;
  std::vector<ReplyMatcher> owed_;
};

}  // namespace rr::toolkit

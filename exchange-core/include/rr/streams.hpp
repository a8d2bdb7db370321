#pragma once
// Venue-neutral building blocks of the stream adapters: the supervisor of a
// venue's public stream (whose subscriptions are recorded and sent again) and
// private stream (which venue code opens, and the supervisor revives across
// polls), the one back-off and keep-alive every connection shares, the window
// of ids a stream has delivered, and the request/reply channel of a WebSocket
// order-entry API.
//
// A poll never waits on the network: every step looks only at what has
// arrived. A dropped stream is reported once (Disconnected) and comes back
// once (Reconnected, when the new connection's handshake completed and, for a
// private stream, its login and subscriptions were accepted); failed attempts
// in between report nothing and back off.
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
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rr/fetch.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr::toolkit {

// A connector whose every connection carries `headers` in its upgrade
// request, for a venue that reads an option of the connection from them.
// Made for one call: it holds the inner connector by pointer.
class HeaderedConnector final : public WsConnector {
 public:
  HeaderedConnector(WsConnector& inner, HeaderList headers) : inner_(&inner), headers_(std::move(headers)) {}
  Result<std::unique_ptr<WsConnection>> connect(std::string_view url) override {
    return inner_->connect_with_headers(url, headers_);
  }

 private:
  WsConnector* inner_;
  HeaderList headers_;
};

// ---- time: back-off and keep-alive ----------------------------------------------

// When a failed connection is tried again: at once after a connection that
// had proved itself, then after 1 s, doubling up to 30 s, until one proves
// itself again.
class Backoff {
 public:
  static constexpr int64_t kFirstDelayMs = 1000;
  static constexpr int64_t kLastDelayMs = 30000;

  bool due(int64_t now_ms) const { return now_ms >= next_ms_; }
  // An attempt failed at `now_ms`: the next waits a step longer.
  void failed(int64_t now_ms);
  // A connection proved itself: the next attempt goes at once.
  void reset() { delay_ms_ = next_ms_ = 0; }
  // The pause before the next attempt, as last set.
  int64_t delay_ms() const { return delay_ms_; }

 private:
  int64_t delay_ms_ = 0;
  int64_t next_ms_ = 0;
};

// A connection's keep-alive as its venue documents it.
struct KeepAlive {
  // A ping goes out after this long; 0: the venue pings, and only silence is
  // watched.
  int64_t ping_after_ms = 0;
  // The wait counts from the last arrival (a venue that wants a ping only on
  // a quiet connection), not from the last ping.
  bool when_quiet = false;
  // Dead once nothing at all arrived for this long; 0: twice ping_after_ms
  // (never, when that is 0 too).
  int64_t silent_after_ms = 0;
  // The ping's text, built when one is due.
  std::function<std::string()> ping;

  int64_t silence_limit_ms() const { return silent_after_ms > 0 ? silent_after_ms : 2 * ping_after_ms; }
};

// What arrived on one connection and when it was last pinged, by the stream
// clock. Whatever arrives counts: data, a pong, a heartbeat, a WebSocket ping.
class Liveness {
 public:
  // Watches a new connection from `now_ms`; `frames` it had received before
  // (an opening's answers) count as heard then.
  void restart(int64_t now_ms, uint64_t frames = 0);
  // Sends the ping when due; false once the connection has been silent past
  // the keep-alive's limit.
  bool tick(WsConnection& connection, const KeepAlive& keep, int64_t now_ms);
  // Something arrived since the watch began.
  bool heard() const { return heard_; }
  // The last arrival, or the start of the watch.
  int64_t heard_ms() const { return heard_ms_; }

 private:
  uint64_t frames_ = 0;
  int64_t heard_ms_ = 0;
  int64_t pinged_ms_ = 0;
  bool heard_ = false;
};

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
  // Looked up once per message, so that many subscribed pairs cost a message
  // no more than one does: open addressing over one array of slots, each the
  // entry's index with the high half of its text's hash, so that a look
  // reads one slot line and the one entry it finds, wherever the pair lies
  // among hundreds (no chain of nodes spread over the heap).
  std::size_t slot_of(std::string_view venue_text, uint64_t& tag) const;
  void grow();

  std::vector<std::pair<std::string, Symbol>> entries_;
  std::vector<uint64_t> slots_;  // 0: empty; else tag << 32 | (index + 1); a power of two, under half full
};

// Symbols split from the texts a stream names them by, each text split once:
// a stream repeats the few markets it carries in every message. At most
// kMaxKept texts are kept (later ones are split each time), and a text that
// does not split is never kept, so it fails alike every time.
class SplitSymbols {
 public:
  static constexpr std::size_t kMaxKept = 256;
  // What `split()` gives for `text` (a Symbol, or a Result of one), from the
  // texts kept when it was split before.
  template <class Split>
  auto get(std::string_view text, Split&& split) -> decltype(split()) {
    using Out = decltype(split());
    if (const Symbol* known = kept_.find(text)) return Out(*known);
    Out out = split();
    if constexpr (std::is_same_v<Out, Symbol>) {
      keep(text, out);
    } else if (out.ok()) {
      keep(text, *out);
    }
    return out;
  }
  std::size_t size() const { return kept_.size(); }

 private:
  void keep(std::string_view text, const Symbol& symbol) {
    if (kept_.size() < kMaxKept) kept_.remember(text, symbol);
  }
  StreamSymbols kept_;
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
// empty queue or at a receive error, whose text is kept in `error` when given
// (the connection has then ended), and true is returned; or after
// kMaxDrainBatch messages, once `events` holds kMaxPollEvents, or when the
// caller interrupts, and false is returned (more may wait).
bool drain(WsConnection& connection, const MessageHandler& handle, std::vector<Event>& events,
           std::string* error = nullptr);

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
  // Events taken last that never reached the caller: they go back before
  // every one waiting, to be taken again first.
  void put_back(std::vector<Event> events);

 private:
  std::vector<Event> events_;
  std::size_t taken_ = 0;  // events_ before this index were handed out
};

// Answers a client's poll with nothing, without asking its adapter, when
// asking could find nothing either: the last poll that asked found nothing,
// nothing has arrived for any stream since (rr::arrivals()), nothing else was
// asked of the adapter, and the steady clock still reads the millisecond in
// which that poll asked. Whatever a poll does unasked (a ping, a silent or
// closed connection dropped, a reconnect, a revival's time-out) falls due at
// a whole millisecond, and the poll that found nothing did all that was due
// then; what is due later is done by the first poll of a later millisecond,
// as before. Off until enabled: only for an adapter whose every source of
// news counts it (the real transports and fetches do).
class QuietPolls {
 public:
  void enable() { enabled_ = true; }
  bool enabled() const { return enabled_; }
  // The adapter need not be asked now.
  bool quiet(int64_t now_ms) const { return armed_ && now_ms == asked_ms_ && arrivals() == seen_; }
  // A poll asks the adapter at `now_ms`: what arrived so far is there to be
  // found. Counted before the poll looks, so anything counted later makes
  // the next poll ask again.
  void asking(int64_t now_ms) {
    armed_ = false;
    seen_ = arrivals();
    asked_ms_ = now_ms;
  }
  // ... and it found nothing, nor is anything waiting in the backlog.
  void found_nothing() { armed_ = enabled_; }
  // Something else was asked of the adapter (a subscription, an order, a
  // keep-alive): the next poll asks.
  void forget() { armed_ = false; }

 private:
  uint64_t seen_ = 0;
  int64_t asked_ms_ = 0;
  bool armed_ = false;
  bool enabled_ = false;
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
using AnswerJudge = std::function<std::optional<Status>(std::string_view message)>;
Status await_answer(WsConnection& connection, const AnswerJudge& judge, const ReplyWait& wait);

// ---- the link: one supervised connection ------------------------------------------

// The connection of a stream that reopens on its own, and what its gaps
// owe the caller: one Disconnected when it drops (or fails before it ever
// opened), one Reconnected once a new connection's handshake completed; the
// back-off between attempts and the keep-alive of the connection held. The
// stream above it says what a new connection is sent.
class Link {
 public:
  bool held() const { return connection_ != nullptr; }
  WsConnection* connection() { return connection_.get(); }
  // Disconnected events reported so far. A message handled after the count
  // changed came on a connection opened after that gap (what a replaced
  // connection still held is handled before its gap is reported).
  uint64_t gaps() const { return gaps_; }

  // Keeps a new connection, its first texts queued, in place of the held
  // one, which (when the stream has `subscriptions`) is kept to be drained
  // and its gap reported at the next drain.
  void replace(std::unique_ptr<WsConnection> connection, std::size_t subscriptions, int64_t now_ms);
  // Waits, bounded, for the answer to what was just sent on the held
  // connection (see await_answer); every other message is kept, in order,
  // for the next drain.
  Status await_answer(const AnswerJudge& judge, const ReplyWait& wait);
  // The messages of replaced connections, the gap they left, then those of
  // the held connection.
  void drain(const MessageHandler& handle, std::vector<Event>& events);
  // One poll's look at the held connection: the ping when due, a silent or
  // closed connection dropped (Disconnected, once per gap), Reconnected once
  // a new one opened. True when a new connection is wanted now (none held,
  // the back-off allows it).
  bool step(const KeepAlive& keep, int64_t now_ms, std::size_t subscriptions, std::vector<Event>& events);
  // An attempt that could not even start (the connector refused, a text
  // could not be built or sent): the back-off waits a step longer.
  void attempt_failed(int64_t now_ms);
  // The new connection refused its first texts (its worker has ended): it is
  // closed, and why it ended kept for the warning of the failed attempt.
  void abandon();
  // No connector: the stream stays closed until a subscribe opens it.
  void give_up();

 private:
  // A connection and the messages taken from it ahead of a drain.
  struct Replaced {
    std::deque<std::string> kept;
    std::unique_ptr<WsConnection> connection;
  };

  void report_down(std::vector<Event>& events, std::size_t subscriptions, std::string_view why);
  // The held connection's handshake was seen complete: Reconnected when a gap is open.
  void announce_opened(std::vector<Event>& events);

  std::unique_ptr<WsConnection> connection_;
  std::deque<std::string> kept_;    // taken from the held connection ahead of a drain
  std::vector<Replaced> replaced_;  // closed, still to be drained
  Backoff backoff_;
  Liveness liveness_;
  std::string error_;              // why the held connection ended, as it said
  std::size_t subscriptions_ = 0;  // for the log, as the last step knew them
  bool opened_ = false;            // the held connection's handshake was seen complete
  bool proven_ = false;            // ... and something arrived on it
  bool gap_ = false;               // Disconnected reported, Reconnected owed
  uint64_t gaps_ = 0;
  bool unreported_ = false;  // a replaced connection's gap, for the next drain
  bool given_up_ = false;
};

// ---- public streams ----------------------------------------------------------------

// A stream whose subscriptions are recorded as keys and whose messages are
// built from them whenever they are sent, on a new connection too: messages
// that carry short-lived tokens or the time get fresh ones. Built texts are
// wiped once sent.
class RebuiltStream {
 public:
  // The message of one recorded key.
  using Builder = std::function<Result<std::string>(std::string_view key)>;

  bool connected() const { return link_.held(); }
  WsConnection* connection() { return link_.connection(); }
  const std::vector<std::string>& keys() const { return keys_; }
  uint64_t gaps() const { return link_.gaps(); }

  // Makes sure an open connection is held. When none is, or the one held has
  // closed: NotConnected without a connector, the builder's and the
  // connector's errors unchanged, and otherwise the new connection first
  // receives the message of every recorded key in order, so that nothing
  // subscribed before stays silent. A closed connection replaced here is
  // drained at the next drain, which then reports the gap (Disconnected
  // unless a poll did already); Reconnected follows once the new connection
  // opened. A failed replay is returned; the poll's recovery replaces the
  // connection.
  Status ensure_open(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms);
  // Sends the message of `key` on the held connection (NotConnected when
  // none; one whose worker has ended is replaced first, as by ensure_open)
  // and, once sent, records the key unless it is recorded already.
  Status send_and_record(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms,
                         std::string key);
  // For a venue that keeps only the last subscribe message of a connection
  // (one that lists every subscription): sends the message of `key` on an
  // open connection (opening one, or replacing a closed one, without
  // replaying what it supersedes) and, once sent, records it alone.
  Status send_and_replace(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms,
                          std::string key);
  // The key is no longer sent again (a subscription the venue refused).
  void forget(std::string_view key);
  // See Link::await_answer.
  Status await_answer(const AnswerJudge& judge, const ReplyWait& wait) { return link_.await_answer(judge, wait); }

  void drain(const MessageHandler& handle, std::vector<Event>& events) { link_.drain(handle, events); }
  // The poll's recovery (see Link::step), every key's message built afresh.
  // Nothing is built while no reconnect is due; a message that cannot be
  // built counts as a failed attempt.
  void recover(WsConnector* connector, std::string_view url, const Builder& build, const KeepAlive& keep,
               int64_t now_ms, std::vector<Event>& events);

 private:
  Result<std::vector<std::string>> build_all(const Builder& build) const;
  // Connects and, when `replay` is set, sends every recorded key's message.
  Status open(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms, bool replay);

  Link link_;
  std::vector<std::string> keys_;
};

// A stream whose subscribe messages are recorded and simply sent again on a
// new connection: a RebuiltStream whose keys are the texts themselves.
class ReplayedStream {
 public:
  bool connected() const { return stream_.connected(); }
  WsConnection* connection() { return stream_.connection(); }
  const std::vector<std::string>& subscriptions() const { return stream_.keys(); }
  // See Link::gaps.
  uint64_t gaps() const { return stream_.gaps(); }

  // As RebuiltStream::ensure_open, replaying the recorded texts.
  Status ensure_open(WsConnector* connector, std::string_view url, int64_t now_ms);
  Status send_and_record(WsConnector* connector, std::string_view url, int64_t now_ms, std::string message);
  Status send_and_replace(WsConnector* connector, std::string_view url, int64_t now_ms, std::string message);

  void drain(const MessageHandler& handle, std::vector<Event>& events) { stream_.drain(handle, events); }
  void recover(WsConnector* connector, std::string_view url, const KeepAlive& keep, int64_t now_ms,
               std::vector<Event>& events);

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

// How a message that arrives while a private stream opens counts.
enum class Answer : uint8_t {
  Other,      // not part of the opening: delivered with the stream's messages once it is open
  Taken,      // part of it (an answer, a ping answered); the opening goes on
  Complete,   // the last answer: the stream is open
  DataOpens,  // data that shows the last subscription accepted: delivered, and the stream is open
};

// Judges one message that arrived while the private stream opens, and sends
// what comes next on `connection` (the subscription once the login was
// accepted). An error is the venue's refusal.
using OpeningJudge = std::function<Result<Answer>(std::string_view message, WsConnection& connection)>;

// One attempt at opening a private stream, as venue code starts it (its REST
// calls made, connected, its first texts sent).
struct Opening {
  std::unique_ptr<WsConnection> connection;
  // None: the stream is open once the handshake completed.
  OpeningJudge judge;
};

// A stream that venue code opens (it may need a fresh key, token or login
// first) and that is revived, when it drops, across polls: the attempt goes
// out on one poll and its answers are read on later ones, never waited for.
class RevivedStream {
 public:
  // Starts one attempt: connects and sends the first texts, never waiting.
  // For open() (the caller's own call) it may also make the venue's REST
  // calls (bounded by the request time-out); a revival that needs them uses
  // a Preparer instead. It runs only when an attempt is due.
  using Opener = std::function<Result<Opening>()>;
  // The REST part of an attempt (a token, a listen key), run off the
  // caller's thread on a FetchWorker (see rr/fetch.hpp for what it may
  // touch); it gives the Opener that a later poll runs with what it fetched.
  using Preparer = std::function<Result<Opener>()>;

  bool connected() const { return connection_ != nullptr; }
  WsConnection* connection() { return connection_.get(); }
  // The caller asked for the stream (a first open succeeded) and no refusal
  // stopped it.
  bool wanted() const { return wanted_; }
  const Backoff& backoff() const { return backoff_; }

  // subscribe_user_data: the refusal that stopped a revival is returned, once;
  // otherwise one attempt runs to its end, waiting for the answers (bounded
  // by `wait`), and the new stream replaces the one held: what the replaced
  // one had received and was not yet read is delivered first, then its gap
  // (Disconnected, Reconnected). A failure leaves the stream held before in
  // place. A revival under way is abandoned.
  Status open(const Opener& opener, const ReplyWait& wait, int64_t now_ms);
  // The messages that arrived while the stream opened, then the connection's.
  void drain(const MessageHandler& handle, std::vector<Event>& events);
  // One poll's step, never waiting: the ping when due; a silent or closed
  // connection dropped (Disconnected, once); when an attempt is due one is
  // started, and the answers of one under way read. Reconnected once an
  // attempt completed, followed by the events of what arrived meanwhile
  // (through `handle`). A refusal stops the revival (logged with the
  // venue's text; the next open returns it); any other failure backs off.
  void revive(const Opener& opener, const KeepAlive& keep, int64_t answer_timeout_ms, int64_t now_ms,
              const MessageHandler& handle, std::vector<Event>& events);
  // As revive, for a stream whose attempt needs a REST call first: when an
  // attempt is due, `prepare` is started on `worker`, and a later poll that
  // finds it arrived runs the Opener it gave (its answers then read as
  // above; the answer time-out counts from there). A failed fetch is a
  // failed attempt (backed off), a refused one (AuthenticationFailed,
  // InvalidCredentials) stops the revival. Nothing waits for the fetch;
  // it is dropped when the stream is refused, opened by the caller, or goes.
  void revive_prepared(FetchWorker& worker, const Preparer& prepare, const KeepAlive& keep, int64_t answer_timeout_ms,
                       int64_t now_ms, const MessageHandler& handle, std::vector<Event>& events);
  // A revival's fetch is under way.
  bool preparing() const { return preparing_.asked(); }
  // A refusal read on the open stream (a subscription the venue dropped),
  // also from inside a drain: the connection is closed and reported now
  // (Disconnected), nothing more it sends is delivered, and it is not
  // revived; the next open returns the refusal.
  void refuse(ExchangeError why, std::vector<Event>& events);

 private:
  struct Pending {
    Opening opening;
    int64_t started_ms = 0;
    std::vector<std::string> early;  // Other messages, in order
  };
  void adopt(Opening opening, std::vector<std::string> early, int64_t now_ms);
  void stop(ExchangeError why);
  // The connection held, checked: a dropped one is reported and let go.
  // False when no attempt is wanted (none may start).
  bool check_held(const KeepAlive& keep, int64_t now_ms, std::vector<Event>& events);
  // An attempt's start (or its fetch) failed.
  void attempt_failed(ExchangeError error, int64_t now_ms);
  // Reads the answers of the attempt under way and, once it completed, takes it.
  void finish(int64_t answer_timeout_ms, int64_t now_ms, const MessageHandler& handle, std::vector<Event>& events);
  // Reads the pending attempt's answers; true when it completed.
  bool read_pending(int64_t answer_timeout_ms, int64_t now_ms);

  std::unique_ptr<WsConnection> connection_;
  std::optional<Pending> pending_;
  Fetch<Opener> preparing_;           // a revival's REST part, under way
  std::vector<std::string> backlog_;  // arrived while the held stream opened
  // Unread when open() replaced the connection they came on: delivered
  // before the gap (replaced_gap_) the replacement opened.
  std::vector<std::string> replaced_;
  bool replaced_gap_ = false;
  Backoff backoff_;
  Liveness liveness_;
  std::optional<ExchangeError> refusal_;  // stopped a revival; the next open returns it
  std::string error_;
  bool wanted_ = false;
  bool down_ = false;      // Disconnected reported, Reconnected owed
  bool announce_ = false;  // reopened by open(): Reconnected at the next drain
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
  // is held, or replaces a closed one (see ReplayedStream::ensure_open;
  // nothing else changes on a failure), takes the next subscription id,
  // builds the message with it, sends it (an error is returned and nothing
  // is recorded; the id stays used), then remembers the symbol and records
  // the message.
  Status subscribe(WsConnector* connector, std::string_view url, int64_t now_ms, std::string_view venue_symbol,
                   const Symbol& symbol, const std::function<std::string(uint64_t id)>& build_message);
  // The same on another public stream that venue code holds (a venue that
  // routes its streams to several URLs, one connection each): the ids and
  // the symbols are shared with the public stream's.
  Status subscribe(ReplayedStream& stream, WsConnector* connector, std::string_view url, int64_t now_ms,
                   std::string_view venue_symbol, const Symbol& symbol,
                   const std::function<std::string(uint64_t id)>& build_message);

  struct PollHooks {
    MessageHandler on_public;
    MessageHandler on_private;
    // Starts one attempt at reopening the private stream; none (and no
    // prepare_private): a dropped private stream stays down.
    RevivedStream::Opener open_private;
    // In place of open_private, for a private stream whose attempt needs a
    // REST call first: run on `fetches` (see RevivedStream::revive_prepared).
    RevivedStream::Preparer prepare_private;
    FetchWorker* fetches = nullptr;
    KeepAlive public_keepalive;
    KeepAlive private_keepalive;
    // How long a private attempt may wait for its answers.
    int64_t answer_timeout_ms = 10000;
  };
  // One poll, in this fixed order: the public stream drained, the private
  // stream drained, the private stream's revival step, then the public
  // stream's recovery. Never waits and never fails.
  std::vector<Event> poll(WsConnector* connector, std::string_view public_url, const PollHooks& hooks, int64_t now_ms);

 private:
  ReplayedStream public_;
  RevivedStream private_;
  StreamSymbols symbols_;
  uint64_t subscription_id_ = 0;
  // How many events the last poll gave: the next one makes room for as many
  // at once instead of growing its list event by event.
  std::size_t last_poll_events_ = 0;
};

// ---- request and reply, continued ------------------------------------------------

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
  // Between requests (from a poll, and before each request): sends the ping
  // when due, and closes a connection gone silent, so the next request opens
  // a fresh one.
  void keep_alive(const KeepAlive& keep, int64_t now_ms);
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
  Liveness liveness_;
  bool watched_ = false;  // the liveness watches the connection held
};

}  // namespace rr::toolkit

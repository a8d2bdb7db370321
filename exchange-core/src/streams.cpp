/*
 * Keeps WebSocket streams alive by polling: queued messages go through a venue's handler into
 * events, then silence is checked, pings are sent and a lost connection is reopened after a
 * growing pause. Link holds a public connection and those it replaced, and RebuiltStream replays
 * the recorded keys on a new one. RevivedStream keeps a private stream, judging its opening
 * answers over several polls. StreamSupervisor::poll drains before it recovers, so received
 * messages precede the gap that follows them. RequestChannel and await_answer instead block until
 * a reply, a failure, a deadline or an interrupt.
 */
#include "rr/streams.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "rr/fault.hpp"
#include "rr/interrupt.hpp"
#include "rr/log.hpp"

namespace rr::toolkit {

namespace {

void warn(std::string_view message, std::vector<log::Field> fields = {}) {
  if (log::enabled()) log::emit(log::Level::Warn, log::kWsutilTarget, message, std::move(fields));
}

void info(std::string_view message, std::vector<log::Field> fields = {}) {
  if (log::enabled()) log::emit(log::Level::Info, log::kWsutilTarget, message, std::move(fields));
}

log::Field count(std::string_view name, std::size_t value) { return {std::string(name), uint64_t(value)}; }

// Zeroes the bytes in place; the length stays as it was.
void wipe(std::string& text) { secure_zero(text.data(), text.size()); }

void wipe(std::vector<std::string>& texts) {
  for (std::string& text : texts) wipe(text);
}

// A refusal stops a revival; anything else is tried again later.
bool is_refusal(const ExchangeError& error) {
  return error.kind == ErrorKind::AuthenticationFailed || error.kind == ErrorKind::InvalidCredentials;
}

}  // namespace

// ---- time: back-off and keep-alive ----------------------------------------------

void Backoff::failed(int64_t now_ms) {
  // A delay of zero means no failure has been counted yet. With a first delay of d the pauses run
  // d, 2d, 4d and so on, held at kLastDelayMs.
  delay_ms_ = delay_ms_ == 0 ? kFirstDelayMs : std::min(kLastDelayMs, 2 * delay_ms_);
  next_ms_ = now_ms + delay_ms_;
}

// Both times start at now, so a new connection gets the whole silence limit and the whole ping
// interval. `frames` is the count already seen: only frames beyond it are taken as a sign of life.
void Liveness::restart(int64_t now_ms, uint64_t frames) {
  frames_ = frames;
  heard_ = false;
  heard_ms_ = pinged_ms_ = now_ms;
}

// Called once a step with the connection still open; false means it was silent too long, and
// closing it is left to the caller. Arrivals are noticed by a changed frame count, so the time
// recorded is that of the tick that saw the change, not of the frame itself.
bool Liveness::tick(WsConnection& connection, const KeepAlive& keep, int64_t now_ms) {
  const WsProgress progress = connection.progress();
  if (progress.frames != frames_) {
    frames_ = progress.frames;
    heard_ = true;
    heard_ms_ = now_ms;
  }
  const int64_t limit = keep.silence_limit_ms();
  // A limit of zero or less turns the silence check off.
  if (limit > 0 && now_ms - heard_ms_ >= limit) return false;
  if (keep.ping_after_ms > 0 && keep.ping && progress.opened) {
    // With when_quiet a received frame postpones the ping; without it pings keep a fixed pace. For
    // ping_after_ms 20000, a last ping at 0 and a frame at 15000, the fixed pace pings at 20000
    // and the quiet one at 35000. pinged_ms_ moves only after a successful send, so a failed ping
    // is tried again at the next tick.
    const int64_t since = keep.when_quiet ? std::max(heard_ms_, pinged_ms_) : pinged_ms_;
    // A failed send is the worker gone: the closed connection tells the rest.
    if (now_ms - since >= keep.ping_after_ms && connection.send_text(keep.ping()).ok()) pinged_ms_ = now_ms;
  }
  return true;
}

// ---- stream symbols ------------------------------------------------------------

namespace {

uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

// Linear probing that ends at the slot holding this text or at the first empty one, so one search
// serves both lookup and insertion. A slot packs the upper 32 bits of the hash above the entry's
// index plus one; the plus one keeps a used slot from ever being 0, which means empty. The table
// must have a power of two slots for the mask, and at least one free slot or the loop would not
// end.
std::size_t StreamSymbols::slot_of(std::string_view venue_text, uint64_t& tag) const {
  const uint64_t hash = text_hash(venue_text);
  tag = hash >> 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return i;
    // The tag is compared first, so the text itself is read only when the upper hash bits agree.
    if (slot >> 32 == tag && entries_[std::size_t(uint32_t(slot)) - 1].first == venue_text) return i;
  }
}

// Goes from no slots to 16, then doubles, which keeps the size a power of two. Slot values move
// over unchanged, since they name an entry and not a position. The hash is computed again because
// a slot keeps only its upper half, while the position comes from the lower bits.
void StreamSymbols::grow() {
  std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(slots_.empty() ? 16 : 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (const uint64_t slot : old) {
    if (slot == 0) continue;
    // The entries are known to differ, so the first empty slot will do and no text is compared.
    std::size_t i = std::size_t(text_hash(entries_[std::size_t(uint32_t(slot)) - 1].first)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// The first symbol remembered for a text stays; later calls with the same text change nothing.
void StreamSymbols::remember(std::string_view venue_text, const Symbol& symbol) {
  if (find(venue_text) != nullptr) return;
  // At most half of the slots are ever used: 16 slots hold 8 entries, and the ninth (2 * 9 > 16)
  // grows the table to 32. This must come before slot_of, whose result would be a position in the
  // old table.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  uint64_t tag = 0;
  const std::size_t i = slot_of(venue_text, tag);
  entries_.emplace_back(std::string(venue_text), symbol);
  // The entry is already appended, so the size is its index plus one, the form slot_of expects.
  slots_[i] = tag << 32 | uint64_t(entries_.size());
}

const Symbol* StreamSymbols::find(std::string_view venue_text) const {
  // Without slots the mask in slot_of would wrap round to its largest value and the probe would
  // read outside the table.
  if (slots_.empty()) return nullptr;
  uint64_t tag = 0;
  const uint64_t slot = slots_[slot_of(venue_text, tag)];
  return slot == 0 ? nullptr : &entries_[std::size_t(uint32_t(slot)) - 1].second;
}

// A text nobody remembered still gives a symbol, made of the whole text with an empty second part.
Symbol StreamSymbols::resolve(std::string_view venue_text) const {
  if (const Symbol* known = find(venue_text)) return *known;
  return Symbol::make(venue_text, "");
}

// ---- draining ------------------------------------------------------------------

namespace {
constexpr std::size_t kInterruptStride = 64;
}  // namespace

// True means the connection has nothing more to give for now, either because its queue is empty or
// because it failed. False means a limit or an interrupt stopped the loop and messages may be
// left; Link::drain uses this to decide whether a replaced connection can be dropped. `error` is
// written only on a failure.
bool drain(WsConnection& connection, const MessageHandler& handle, std::vector<Event>& events, std::string* error) {
  for (std::size_t taken = 0; taken < kMaxDrainBatch; ++taken) {
    // A caller who interrupts gets the poll back; the queue keeps the rest.
    // Asked once per kInterruptStride messages: asking reads the clock, which
    // costs as much as reading a small message. Before the first message only
    // an interrupt already seen is looked at: a poll that finds one message
    // would otherwise pay the clock for it, and a scope just opened has no
    // check due yet.
    const bool stop = taken == 0 ? interrupt_fired() : taken % kInterruptStride == 0 && interrupted();
    // `events` may already hold what earlier drains of the same poll added, and that counts
    // towards the limit. The check comes before a message is taken, so none is lost, but the last
    // one handled may carry the list past kMaxPollEvents if it gives several events.
    if (events.size() >= kMaxPollEvents || stop) break;
    Result<std::optional<std::string>> item = connection.try_recv();
    if (!item.ok()) {
      // The worker's own description of the failure; it names no URL.
      if (error != nullptr) *error = item.error().to_string();
      return true;
    }
    if (!item->has_value()) return true;
    handle(**item, events);
  }
  // What is left was counted when it arrived: counted again, it keeps the
  // next poll from passing it by as nothing new.
  note_arrival();
  return false;
}

// taken_ counts the events at the front that take() has already moved out. When everything was
// handed out the new vector simply takes the place of the old one; otherwise the new events go
// behind those still waiting.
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

// Hands out at most kMaxPollEvents, oldest first. With one and a half times that many waiting, the
// first call gives kMaxPollEvents and moves taken_ on, and the second gives the remaining half and
// clears the list.
std::vector<Event> EventBacklog::take() {
  // The whole vector may be given away only while taken_ is 0, or events already moved out would
  // be returned again as empty shells.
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

// The returned events go in front of all that wait, so they are the next to be taken and the order
// is kept. The part already handed out is erased first, which makes begin() the oldest waiting
// event.
void EventBacklog::put_back(std::vector<Event> events) {
  if (events.empty()) return;
  events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(taken_));
  taken_ = 0;
  events_.insert(events_.begin(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

// ---- the link ------------------------------------------------------------------

void Link::replace(std::unique_ptr<WsConnection> connection, std::size_t subscriptions, int64_t now_ms) {
  const bool subscribed = subscriptions > 0;
  if (subscribed) subscriptions_ = subscriptions;
  if (connection_ && subscribed) {
    replaced_.push_back(Replaced{std::move(kept_), std::move(connection_)});
    // The handover owes the reader a DisconnectedEvent, but only after the old messages, so it is
    // just noted here. While a gap is already open nothing more is owed.
    unreported_ = unreported_ || !gap_;
  }
  // Either moved from above or belonging to a connection nobody subscribed on: in both cases the
  // new connection starts with nothing kept.
  kept_.clear();
  connection_ = std::move(connection);
  liveness_.restart(now_ms);
  error_.clear();
  // Clearing given_up_ puts the link under the watch of step() again.
  opened_ = proven_ = given_up_ = false;
}

// gap_ stays set until announce_opened, so one outage gives one DisconnectedEvent however many
// attempts fail in between. An empty `why` is logged as an ordinary close by the peer.
void Link::report_down(std::vector<Event>& events, std::size_t subscriptions, std::string_view why) {
  if (gap_) return;
  gap_ = true;
  ++gaps_;
  events.emplace_back(DisconnectedEvent{});
  if (why.empty()) {
    info("stream closed by the peer; reconnecting", {count("subscriptions", subscriptions)});
  } else {
    warn("stream failed; reconnecting", {count("subscriptions", subscriptions), {"error", std::string(why)}});
  }
}

namespace {

void drain_kept(std::deque<std::string>& kept, const MessageHandler& handle, std::vector<Event>& events) {
  for (const std::string& message : kept) handle(message, events);
  kept.clear();
}

}  // namespace

// Waits on the connection directly, outside a poll. Messages the judge has no verdict on go to
// kept_ in the order they came, and the next drain handles them before it reads the queue again.
Status Link::await_answer(const AnswerJudge& judge, const ReplyWait& wait) {
  if (!connection_) return ExchangeError::not_connected();
  return toolkit::await_answer(
      *connection_,
      [&](std::string_view message) -> std::optional<Status> {
        std::optional<Status> verdict = judge(message);
        if (!verdict) kept_.emplace_back(message);
        return verdict;
      },
      wait);
}

void Link::drain(const MessageHandler& handle, std::vector<Event>& events) {
  // In order: a replaced connection's messages all come before its gap and
  // what followed, so a poll cut short leaves the rest to the next one.
  while (!replaced_.empty()) {
    Replaced& old = replaced_.front();
    drain_kept(old.kept, handle, events);
    // When cut short, the old connection stays first in the list. Its kept messages are already
    // cleared, so the next poll goes on in its queue without repeating them.
    if (!toolkit::drain(*old.connection, handle, events)) return;
    replaced_.erase(replaced_.begin());
  }
  // Reached only when every replaced connection is empty. A gap opened by other means in the
  // meantime already told the reader, so the note is then dropped without a second event.
  if (unreported_) {
    unreported_ = false;
    if (!gap_) {
      gap_ = true;
      ++gaps_;
      events.emplace_back(DisconnectedEvent{});
      info("stream closed by the peer; reconnecting", {count("subscriptions", subscriptions_)});
    }
  }
  if (!connection_) return;
  // A new connection whose handshake completed is announced before what it
  // delivered.
  if (!opened_ && connection_->progress().opened) announce_opened(events);
  // These came in while await_answer was waiting, so they are older than what is still queued. The
  // drain after this stores a failure's text in error_, where step() picks it up for its log line.
  drain_kept(kept_, handle, events);
  (void)toolkit::drain(*connection_, handle, events, &error_);
}

// opened_ is set in either case, but the event is only for a link that had a gap: the very first
// opening is silent.
void Link::announce_opened(std::vector<Event>& events) {
  opened_ = true;
  if (!gap_) return;
  gap_ = false;
  events.emplace_back(ReconnectedEvent{});
  info("reconnected and replayed every subscription", {count("subscriptions", subscriptions_)});
}

// Watches the held connection and tells whether the caller should connect now. It returns true
// only with no connection held and the back-off due: a live connection returns false, and a dead
// one is released before the last line is reached.
bool Link::step(const KeepAlive& keep, int64_t now_ms, std::size_t subscriptions, std::vector<Event>& events) {
  subscriptions_ = subscriptions;
  if (given_up_) return false;
  if (connection_) {
    bool silent = false;
    if (connection_->is_open() && !liveness_.tick(*connection_, keep, now_ms)) {
      silent = true;
      connection_->close();
    }
    const WsProgress progress = connection_->progress();
    if (!silent && connection_->is_open()) {
      // A replaced connection still being drained reports its gap first.
      if (!opened_ && progress.opened && replaced_.empty()) announce_opened(events);
      // The handshake alone does not reset the back-off. A peer that accepts connections and
      // closes them at once, without a frame, therefore still meets growing pauses.
      if (!proven_ && opened_ && progress.frames > 0) {
        proven_ = true;
        backoff_.reset();
      }
      return false;
    }
    // A connection that never opened, or on which nothing arrived, is a
    // failed attempt; one that had proved itself is retried at once.
    const bool proven = proven_ || (progress.opened && progress.frames > 0);
    const std::string why =
        silent ? std::string("silent for ") + std::to_string(now_ms - liveness_.heard_ms()) + " ms" : std::move(error_);
    if (proven) {
      backoff_.reset();
    } else {
      backoff_.failed(now_ms);
      // Must come before report_down, which sets gap_. The first failure is then logged by
      // report_down alone, and only later ones as failed reconnects.
      if (gap_) {
        warn("reconnect could not open a connection; retrying later",
             {{"error", why.empty() ? std::string("closed before it opened") : why},
              {"retry_in_ms", uint64_t(backoff_.delay_ms())}});
      }
    }
    report_down(events, subscriptions, why);
    connection_.reset();
    error_.clear();
    opened_ = proven_ = false;
  }
  return backoff_.due(now_ms);
}

// For an attempt that produced no connection at all. step() counts failures on a held connection,
// so without this call such an attempt would not lengthen the pause.
void Link::attempt_failed(int64_t now_ms) {
  backoff_.failed(now_ms);
  // A connector's own text may carry a URL with a token: only the fact is logged.
  warn("reconnect could not open a connection; retrying later", {{"retry_in_ms", uint64_t(backoff_.delay_ms())}});
}

// Ends a new connection whose replay failed. Messages ahead of the failure are read and discarded,
// at most kMaxDrainBatch of them, so that its description gets into error_; the step that follows
// then finds a closed connection and reports it.
void Link::abandon() {
  if (!connection_) return;
  for (std::size_t taken = 0; taken < kMaxDrainBatch; ++taken) {
    Result<std::optional<std::string>> item = connection_->try_recv();
    if (!item.ok()) {
      error_ = item.error().to_string();
      break;
    }
    if (!item->has_value()) break;
  }
  connection_->close();
}

// From here step() returns false until replace() brings a connection, so a poll without a
// connector logs this warning once and not each time.
void Link::give_up() {
  given_up_ = true;
  warn("no WebSocket transport is configured; the stream stays closed");
}

// ---- public streams ----------------------------------------------------------------

namespace {

// A connection whose worker has ended refuses every send before its close
// is read; it is replaced rather than the send refused.
bool worker_gone(const Status& sent) { return !sent.ok() && sent.error().kind == ErrorKind::NotConnected; }

// Sends on the held connection; one whose worker is gone is reopened once and
// the text sent on the new one.
Status send_or_reopen(Link& link, const WsConnector* connector, std::string_view text,
                      const std::function<Status()>& reopen) {
  Status sent = link.connection()->send_text(text);
  if (!worker_gone(sent) || connector == nullptr) return sent;
  link.connection()->close();
  RR_TRY_STATUS(reopen());
  // connection() is asked again because the reopening has replaced the link's connection; a
  // reference taken before it would lead to the old one.
  return link.connection()->send_text(text);
}

}  // namespace

// Gives the texts of all the keys or none: if one cannot be built, those already made are wiped
// before the error is returned.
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

// Connects and, with `replay`, sends a freshly built text for each recorded key. The texts are
// built before connecting, so a failing builder leaves the present connection untouched. Once a
// connection is made it is in the link even if a send then fails, which is why an error does not
// mean that nothing is held.
Status RebuiltStream::open(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms,
                           bool replay) {
  if (connector == nullptr) return ExchangeError::not_connected();
  std::vector<std::string> texts;
  if (replay) {
    Result<std::vector<std::string>> built = build_all(build);
    if (!built.ok()) return std::move(built).error();
    texts = std::move(built).value();
  }
  Result<std::unique_ptr<WsConnection>> connected = connector->connect(url);
  Status outcome;
  if (!connected.ok()) {
    outcome = std::move(connected).error();
  } else if (!connected.value()) {
    outcome = ExchangeError::not_connected();
  } else {
    // Taken before the pointer is moved into the link: the connection itself does not move, so the
    // reference stays good for the sends below.
    WsConnection& fresh = *connected.value();
    // The number of keys recorded so far decides the fate of the old connection: with none,
    // replace() drops it without a gap.
    link_.replace(std::move(connected).value(), keys_.size(), now_ms);
    // A failed replay leaves the connection to the poll's recovery.
    for (const std::string& text : texts) {
      outcome = fresh.send_text(text);
      if (!outcome.ok()) break;
    }
  }
  // Success, a failed connect and a failed send all pass through here, so the built texts are
  // wiped in each case.
  wipe(texts);
  return outcome;
}

Status RebuiltStream::ensure_open(WsConnector* connector, std::string_view url, const Builder& build, int64_t now_ms) {
  if (link_.held() && link_.connection()->is_open()) return {};
  return open(connector, url, build, now_ms, true);
}

// Needs a held connection, so ensure_open comes first. The key is recorded only after its text was
// sent: a failed subscription is not replayed later. Sending a recorded key again sends the text
// again but leaves one record.
Status RebuiltStream::send_and_record(WsConnector* connector, std::string_view url, const Builder& build,
                                      int64_t now_ms, std::string key) {
  if (!link_.held()) return ExchangeError::not_connected();
  RR_TRY(std::string text, build(key));
  // The reopening replays the recorded keys, and this text follows them on the new connection.
  Status sent = send_or_reopen(link_, connector, text, [&] { return open(connector, url, build, now_ms, true); });
  wipe(text);
  RR_TRY_STATUS(std::move(sent));
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(std::move(key));
  return {};
}

// For streams where one message stands for the whole subscription. Connections opened here replay
// nothing, as the new message takes the place of all recorded ones. With A and B recorded, sending
// C leaves only C; if the send fails, A and B stay recorded and recover() goes on using them.
Status RebuiltStream::send_and_replace(WsConnector* connector, std::string_view url, const Builder& build,
                                       int64_t now_ms, std::string key) {
  RR_TRY(std::string text, build(key));
  Status sent;
  if (!link_.held() || !link_.connection()->is_open()) sent = open(connector, url, build, now_ms, false);
  if (sent.ok())
    sent = send_or_reopen(link_, connector, text, [&] { return open(connector, url, build, now_ms, false); });
  wipe(text);
  RR_TRY_STATUS(std::move(sent));
  keys_.clear();
  keys_.push_back(std::move(key));
  return {};
}

// Only takes the key out of later replays; nothing is sent to the venue. Once the last key is
// gone, recover() no longer watches the connection.
void RebuiltStream::forget(std::string_view key) {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) keys_.erase(it);
}

void RebuiltStream::recover(WsConnector* connector, std::string_view url, const Builder& build, const KeepAlive& keep,
                            int64_t now_ms, std::vector<Event>& events) {
  if (keys_.empty()) return;
  // True also means that no connection is held any more, so held() below tells whether open() got
  // one.
  if (!link_.step(keep, now_ms, keys_.size(), events)) return;
  if (connector == nullptr) return link_.give_up();
  if (!open(connector, url, build, now_ms, true).ok()) {
    // Nothing opened: a failed attempt. A replay that failed: the new
    // connection's worker is gone, and the step below counts it failed.
    if (!link_.held()) return link_.attempt_failed(now_ms);
    link_.abandon();
  }
  (void)link_.step(keep, now_ms, keys_.size(), events);
}

namespace {

// Here a key is the message itself, so building it is a plain copy. This lets ReplayedStream use
// RebuiltStream unchanged for messages that can be sent again as they were.
Result<std::string> same_text(std::string_view text) { return std::string(text); }

}  // namespace

Status ReplayedStream::ensure_open(WsConnector* connector, std::string_view url, int64_t now_ms) {
  return stream_.ensure_open(connector, url, same_text, now_ms);
}

Status ReplayedStream::send_and_record(WsConnector* connector, std::string_view url, int64_t now_ms,
                                       std::string message) {
  return stream_.send_and_record(connector, url, same_text, now_ms, std::move(message));
}

Status ReplayedStream::send_and_replace(WsConnector* connector, std::string_view url, int64_t now_ms,
                                        std::string message) {
  return stream_.send_and_replace(connector, url, same_text, now_ms, std::move(message));
}

void ReplayedStream::recover(WsConnector* connector, std::string_view url, const KeepAlive& keep, int64_t now_ms,
                             std::vector<Event>& events) {
  stream_.recover(connector, url, same_text, keep, now_ms, events);
}

// ---- delivered once ------------------------------------------------------------

RecentIds::RecentIds(std::size_t per_scope, std::size_t max_scopes)
    : per_scope_(std::max<std::size_t>(per_scope, 1)), max_scopes_(std::max<std::size_t>(max_scopes, 1)) {}

// Remembers an id and tells whether it was new within its scope. The scopes are listed by last use
// and the least recently used one goes when a new one needs room. The ids of a scope go in order
// of arrival, and seeing one again does not renew it. With room for two, a, b and c push out a, so
// a second a counts as new.
bool RecentIds::first_time(std::string_view scope, std::string_view id) {
  auto found = index_.find(scope);
  if (found == index_.end()) {
    if (scopes_.size() == max_scopes_) {
      // The name is read from the list's last scope, so the index entry must go before the scope
      // itself.
      index_.erase(scopes_.back().name);
      scopes_.pop_back();
    }
    scopes_.emplace_front();
    scopes_.front().name = std::string(scope);
    found = index_.emplace(scopes_.front().name, scopes_.begin()).first;
  } else if (found->second != scopes_.begin()) {
    // Splicing moves the node without copying it, and the iterators held in index_ stay valid.
    scopes_.splice(scopes_.begin(), scopes_, found->second);
  }
  Scope& held = *found->second;
  // A repeated id still counts as use of its scope, which was moved to the front above.
  if (held.ids.count(id) != 0) return false;
  if (held.order.size() == per_scope_) {
    held.ids.erase(held.order.front());
    held.order.pop_front();
  }
  held.order.emplace_back(id);
  held.ids.insert(held.order.back());
  return true;
}

// A pure look: unlike first_time it neither records the id nor moves the scope forward.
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

// Venue code that stops on a fault (a clock before the epoch) fails only
// this attempt: the events already drained are still returned.
Result<Opening> start(const RevivedStream::Opener& opener) {
  try {
    return opener();
  } catch (const Fault&) {
    return ExchangeError::not_connected();
  }
}

}  // namespace

// Makes an opened connection the current one. Frames received during the opening are taken as the
// starting count, so liveness waits for new ones. The early messages go behind what the backlog
// holds, to be handled before the connection's own queue.
void RevivedStream::adopt(Opening opening, std::vector<std::string> early, int64_t now_ms) {
  connection_ = std::move(opening.connection);
  for (std::string& text : early) backlog_.push_back(std::move(text));
  liveness_.restart(now_ms, connection_->progress().frames);
  backoff_.reset();
  error_.clear();
  wanted_ = true;
}

// Opens for the caller and blocks until the judge is content. The old connection is left alone
// until the new one is accepted, so a failed call keeps it; a revival under way is dropped either
// way.
Status RevivedStream::open(const Opener& opener, const ReplyWait& wait, int64_t now_ms) {
  // A refusal met during polls is handed to the next open() without a connection attempt, and only
  // once: the call after that tries again.
  if (refusal_) {
    ExchangeError refusal = std::move(*refusal_);
    refusal_.reset();
    return refusal;
  }
  // The caller's own subscription replaces a revival under way.
  pending_.reset();
  preparing_.cancel();
  RR_TRY(Opening opening, opener());
  if (!opening.connection) return ExchangeError::not_connected();
  WsConnection& connection = *opening.connection;
  std::vector<std::string> early;
  if (opening.judge) {
    const WaitTools tools = tools_of(wait);
    // The deadline runs on the wait's own clock. now_ms is only used to start the liveness times
    // and is not compared with it.
    const int64_t deadline = tools.now_ms() + int64_t(wait.timeout.count());
    for (bool complete = false; !complete;) {
      Result<std::optional<std::string>> item = connection.try_recv();
      if (!item.ok()) return std::move(item).error();
      if (item->has_value()) {
        RR_TRY(const Answer answer, opening.judge(**item, connection));
        // Other is a message that has nothing to do with the opening, and DataOpens is data that
        // also completes it, so both are kept for the handler. A Complete answer is used up here.
        // Data judged Other followed by an acknowledgement judged Complete leaves just the data in
        // `early`.
        if (answer == Answer::Other || answer == Answer::DataOpens) early.push_back(std::move(**item));
        complete = answer == Answer::Complete || answer == Answer::DataOpens;
        if (complete) break;
      } else if (!connection.is_open()) {
        return ExchangeError::not_connected();
      }
      // A caller who interrupts the wait gives up on the answers as on late ones.
      if (tools.now_ms() >= deadline || interrupted()) return ExchangeError::timeout();
      if (!item->has_value()) tools.sleep(wait.interval);
    }
  }
  // What the connection replaced here had received and nobody read yet is
  // still the caller's: it comes first, then the gap the replacement opens.
  for (std::string& text : backlog_) replaced_.push_back(std::move(text));
  backlog_.clear();
  if (connection_) {
    for (std::size_t taken = 0; taken < kMaxDrainBatch; ++taken) {
      Result<std::optional<std::string>> item = connection_->try_recv();
      if (!item.ok() || !item->has_value()) break;
      // After a refusal wanted_ is false, and what the old connection still delivers is read and
      // thrown away.
      if (wanted_) replaced_.push_back(std::move(**item));
    }
    connection_->close();
    // If the loss was already reported, the reader has its DisconnectedEvent and needs only the
    // reconnect.
    if (!down_) replaced_gap_ = true;
  }
  adopt(std::move(opening), std::move(early), now_ms);
  // A first opening meets neither condition and gives no ReconnectedEvent.
  if (down_ || replaced_gap_) {
    down_ = false;
    announce_ = true;
  }
  return {};
}

// Delivers in the order things happened: messages of the replaced connection, its gap, the
// reconnect, the new connection's early messages, then its queue.
void RevivedStream::drain(const MessageHandler& handle, std::vector<Event>& events) {
  for (const std::string& text : replaced_) handle(text, events);
  replaced_.clear();
  if (replaced_gap_) {
    replaced_gap_ = false;
    events.emplace_back(DisconnectedEvent{});
  }
  if (announce_) {
    announce_ = false;
    events.emplace_back(ReconnectedEvent{});
  }
  for (const std::string& text : backlog_) handle(text, events);
  backlog_.clear();
  if (!connection_) return;
  // What follows a refusal on the same connection is not the caller's.
  (void)toolkit::drain(
      *connection_,
      [&](std::string_view text, std::vector<Event>& out) {
        // Asked for each message, because the handler may call refuse() halfway through the queue.
        if (wanted_) handle(text, out);
      },
      events, &error_);
}

void RevivedStream::refuse(ExchangeError why, std::vector<Event>& events) {
  // Venue code may call this while its messages are drained: the connection
  // is closed, not released, and the next step lets it go.
  if (connection_) {
    connection_->close();
    // Setting down_ here keeps check_held from reporting the same loss again when it releases the
    // closed connection.
    if (!down_) {
      down_ = true;
      events.emplace_back(DisconnectedEvent{});
    }
  }
  stop(std::move(why));
}

// Ends any attempt and keeps the reason for the next open(). With wanted_ false, check_held
// returns false and polls start no new attempt.
void RevivedStream::stop(ExchangeError why) {
  pending_.reset();
  preparing_.cancel();
  wanted_ = false;
  warn("private stream refused; not revived until subscribed again", {{"error", why.to_string()}});
  refusal_ = std::move(why);
}

// Takes an attempt as far as the queued messages allow, without waiting. True means the connection
// is ready to adopt. False means either that the answers are still due, with pending_ kept, or
// that the attempt is over and pending_ is empty.
bool RevivedStream::read_pending(int64_t answer_timeout_ms, int64_t now_ms) {
  Pending& pending = *pending_;
  WsConnection& connection = *pending.opening.connection;
  std::string why;
  if (!pending.opening.judge) {
    // Without a judge, the completed handshake is all that is needed.
    if (connection.is_open() && connection.progress().opened) return true;
  } else {
    for (std::size_t taken = 0; taken < kMaxDrainBatch; ++taken) {
      Result<std::optional<std::string>> item = connection.try_recv();
      if (!item.ok()) {
        why = item.error().to_string();
        break;
      }
      if (!item->has_value()) break;
      Result<Answer> answer = pending.opening.judge(**item, connection);
      if (!answer.ok()) {
        if (is_refusal(answer.error())) {
          // stop() clears pending_, so `pending` and `connection` refer to nothing afterwards and
          // the function must return at once.
          stop(std::move(answer).error());
          return false;
        }
        why = answer.error().to_string();
        // Closing makes the check below the loop count this as a failed attempt now rather than
        // when the time is up.
        connection.close();
        break;
      }
      if (*answer == Answer::Other || *answer == Answer::DataOpens) pending.early.push_back(std::move(**item));
      // Messages behind this one stay in the connection's queue, for the normal drain after it is
      // adopted.
      if (*answer == Answer::Complete || *answer == Answer::DataOpens) return true;
      if (taken + 1 == kMaxDrainBatch) note_arrival();  // more may wait for the next poll
    }
  }
  // Counted from the start of the attempt: started at 1000 with 5000 allowed, it still waits at
  // 5999 and has expired at 6000.
  const bool expired = now_ms - pending.started_ms >= answer_timeout_ms;
  if (connection.is_open() && !expired) return false;
  if (why.empty()) why = expired ? "no answer in time" : "closed before it opened";
  pending_.reset();
  backoff_.failed(now_ms);
  warn("private stream could not be revived; retrying later",
       {{"error", std::move(why)}, {"retry_in_ms", uint64_t(backoff_.delay_ms())}});
  return false;
}

// True when no connection is held and one is wanted. A closed or silent connection is released
// here, with one DisconnectedEvent unless down_ says the loss is already known. This is also where
// a connection closed by refuse() is let go.
bool RevivedStream::check_held(const KeepAlive& keep, int64_t now_ms, std::vector<Event>& events) {
  if (connection_) {
    bool silent = false;
    if (connection_->is_open() && !liveness_.tick(*connection_, keep, now_ms)) {
      silent = true;
      connection_->close();
    }
    if (!silent && connection_->is_open()) return false;
    if (!down_) {
      down_ = true;
      events.emplace_back(DisconnectedEvent{});
      if (silent)
        warn("private stream went silent; reviving");
      else if (!error_.empty())
        warn("private stream failed; reviving", {{"error", error_}});
      else
        info("private stream closed by the peer; reviving");
    }
    connection_.reset();
    error_.clear();
  }
  return wanted_;
}

void RevivedStream::attempt_failed(ExchangeError error, int64_t now_ms) {
  // A refusal stops the revival for good; other errors only lengthen the pause before the next
  // attempt.
  if (is_refusal(error)) return stop(std::move(error));
  backoff_.failed(now_ms);
  // Only the kind: a REST or connector text may carry what must not be logged.
  warn("private stream could not be revived; retrying later",
       {{"error", std::string(error.kind_name())}, {"retry_in_ms", uint64_t(backoff_.delay_ms())}});
}

// Completes an attempt once its answers are in; otherwise it leaves the rest to a later poll.
void RevivedStream::finish(int64_t answer_timeout_ms, int64_t now_ms, const MessageHandler& handle,
                           std::vector<Event>& events) {
  if (!read_pending(answer_timeout_ms, now_ms)) return;
  Pending done = std::move(*pending_);
  // Cleared before any handler runs, as a handler may call refuse(), which resets pending_ too.
  pending_.reset();
  adopt(std::move(done.opening), std::move(done.early), now_ms);
  down_ = false;
  // Comes before the early messages are handled, so that the events they give follow the
  // reconnect.
  events.emplace_back(ReconnectedEvent{});
  info("private stream revived");
  for (const std::string& text : backlog_) handle(text, events);
  backlog_.clear();
}

namespace {

// What an attempt's start gave, a missing connection counted as a failure.
Result<Opening> started_or_failed(Result<Opening> started) {
  if (started.ok() && !started->connection) return ExchangeError::not_connected();
  return started;
}

}  // namespace

// Runs once a poll. An attempt starts only when the back-off is due, and its answers are looked at
// in the same poll. Without an opener the held connection is still watched, but a lost one is not
// revived.
void RevivedStream::revive(const Opener& opener, const KeepAlive& keep, int64_t answer_timeout_ms, int64_t now_ms,
                           const MessageHandler& handle, std::vector<Event>& events) {
  if (!check_held(keep, now_ms, events) || !opener) return;
  if (!pending_) {
    if (!backoff_.due(now_ms)) return;
    Result<Opening> started = started_or_failed(start(opener));
    if (!started.ok()) return attempt_failed(std::move(started).error(), now_ms);
    pending_ = Pending{std::move(started).value(), now_ms, {}};
  }
  finish(answer_timeout_ms, now_ms, handle, events);
}

// Like revive(), with a step before it: the worker prepares the opener, which may take several
// polls. Only then is a connection started, so each poll finds the attempt idle, preparing or
// waiting for answers.
void RevivedStream::revive_prepared(FetchWorker& worker, const Preparer& prepare, const KeepAlive& keep,
                                    int64_t answer_timeout_ms, int64_t now_ms, const MessageHandler& handle,
                                    std::vector<Event>& events) {
  if (!check_held(keep, now_ms, events) || !prepare) return;
  if (!pending_) {
    if (preparing_.idle()) {
      // The pause is checked only before a preparation begins; a finished one is used at once.
      if (!backoff_.due(now_ms)) return;
      preparing_.start(worker, prepare);
    }
    std::optional<Result<Opener>> ready = preparing_.take();
    // Still being prepared: a later poll asks again.
    if (!ready) return;
    if (!ready->ok()) return attempt_failed(std::move(*ready).error(), now_ms);
    Result<Opening> started = started_or_failed(start(ready->value()));
    // The opener holds what was fetched (a token): it goes now.
    ready.reset();
    if (!started.ok()) return attempt_failed(std::move(started).error(), now_ms);
    pending_ = Pending{std::move(started).value(), now_ms, {}};
  }
  finish(answer_timeout_ms, now_ms, handle, events);
}

// ---- the supervisor ------------------------------------------------------------

Status StreamSupervisor::subscribe(WsConnector* connector, std::string_view url, int64_t now_ms,
                                   std::string_view venue_symbol, const Symbol& symbol,
                                   const std::function<std::string(uint64_t id)>& build_message) {
  return subscribe(public_, connector, url, now_ms, venue_symbol, symbol, build_message);
}

// ensure_open comes first because send_and_record needs a held connection. The id is used up even
// if the send fails, so a later message does not repeat it. The symbol is remembered only once the
// message is out.
Status StreamSupervisor::subscribe(ReplayedStream& stream, WsConnector* connector, std::string_view url, int64_t now_ms,
                                   std::string_view venue_symbol, const Symbol& symbol,
                                   const std::function<std::string(uint64_t id)>& build_message) {
  RR_TRY_STATUS(stream.ensure_open(connector, url, now_ms));
  const uint64_t id = ++subscription_id_;
  RR_TRY_STATUS(stream.send_and_record(connector, url, now_ms, build_message(id)));
  symbols_.remember(venue_symbol, symbol);
  return {};
}

// Draining comes before recovery for two reasons: received messages are delivered ahead of the
// gap, and the drain stores the failure text that recovery logs. The private stream is revived
// before the public one is recovered.
std::vector<Event> StreamSupervisor::poll(WsConnector* connector, std::string_view public_url, const PollHooks& hooks,
                                          int64_t now_ms) {
  std::vector<Event> events;
  events.reserve(last_poll_events_);
  if (hooks.on_public) public_.drain(hooks.on_public, events);
  if (hooks.on_private) private_.drain(hooks.on_private, events);
  // Preparing in the background needs both the hook and a worker; with either missing,
  // open_private is called within the poll itself.
  if (hooks.prepare_private && hooks.fetches != nullptr) {
    private_.revive_prepared(*hooks.fetches, hooks.prepare_private, hooks.private_keepalive, hooks.answer_timeout_ms,
                             now_ms, hooks.on_private, events);
  } else {
    private_.revive(hooks.open_private, hooks.private_keepalive, hooks.answer_timeout_ms, now_ms, hooks.on_private,
                    events);
  }
  public_.recover(connector, public_url, hooks.public_keepalive, now_ms, events);
  // A burst is not held on to for good.
  constexpr std::size_t kRoomKept = 1024;
  // The last count is a guess at the next poll's size. After 5000 events only 1024 places are
  // reserved.
  last_poll_events_ = std::min(events.size(), kRoomKept);
  return events;
}

// ---- request and reply ---------------------------------------------------------

ReplyWait ReplyWait::system(std::chrono::milliseconds timeout) {
  ReplyWait wait;
  wait.timeout = timeout;
  // The steady clock does not jump when the system time is set, so a deadline keeps its length.
  // Its values have no relation to calendar time.
  wait.now_ms = [] {
    return int64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  wait.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return wait;
}

// Blocks until the judge gives a verdict, which may itself be an error. Messages without one are
// dropped here; a judge that needs them must keep them, as the one in Link::await_answer does.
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
  // The matcher owns its key and id, since it may outlive the request in the list of owed replies.
  // A message without the member does not match.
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
  // Replies owed on the old connection cannot arrive on the new one, and an old matcher could
  // swallow a reply meant for a new request.
  owed_.clear();
  watched_ = false;
}

void RequestChannel::keep_alive(const KeepAlive& keep, int64_t now_ms) {
  if (!connection_ || !connection_->is_open()) return;
  // adopt() is given no time, so the liveness times start at the first call here, with the frames
  // received until then as the starting count.
  if (!watched_) {
    liveness_.restart(now_ms, connection_->progress().frames);
    watched_ = true;
  }
  if (!liveness_.tick(*connection_, keep, now_ms)) connection_->close();
}

Result<json::Value> RequestChannel::request(std::string_view text, const ReplyMatcher& is_reply,
                                            const ReplyWait& wait) {
  // A request that could not be sent returns here and leaves no owed reply.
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
  // At the limit the oldest matcher goes, and a reply to it that still came would be treated like
  // any other message.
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

// Reads until the wanted reply comes. Messages that are not valid JSON, or that match neither an
// owed reply nor this one, are skipped and not kept.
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
        // Owed replies are looked at first. If request A timed out and B is now waiting, A's late
        // reply removes A's matcher and the wait goes on until B's own reply arrives, even if B's
        // matcher would have accepted both.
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

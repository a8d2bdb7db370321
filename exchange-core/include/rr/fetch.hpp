#pragma once
// REST calls a stream needs but the caller did not make (a stream token, a
// listen key, a REST order book to start a book from) run here, off the
// caller's thread, so that no poll ever waits on them: a poll asks for what it
// needs and takes it up on a later poll, once it has arrived.
//
//   // The adapter's VenueState holds the worker (`state_.fetches`).
//   toolkit::Fetch<Token> token_;                      // a member of the stream that needs it
//   ...
//   // On a poll: ask once, then look on each poll after.
//   if (token_.idle()) token_.start(state_.fetches, [&state = state_, url = url_] { return fetch_token(state, url); });
//   if (std::optional<Result<Token>> got = token_.take()) { ... use *got, or back off on its error ... }
//   // The stream closed: what is under way is dropped.
//   token_.cancel();
//
// The job runs on the worker's thread while the caller goes on. It may use
// what no call changes while it runs and what outlives the Fetch that started
// it (a running job is cut short and waited for when its Fetch goes): the
// VenueState's transport, credentials, prepared key and wall clock, the
// adapter's endpoints, and what it holds by value; never what the caller's
// calls change, and never the Python interpreter. It is bounded by
// the transport: the request time-out and the throttle's repeats (their
// sleeps included) happen on the worker's thread. A cancelled fetch, and every
// fetch of a worker that is destroyed, has its waits cut short (the transport
// sees `interrupted()`), and its outcome is dropped unread.
//
// The worker runs one fetch at a time, in the order they were started; its
// thread starts with the first fetch and is joined when the worker goes. The
// transport is shared with the caller's own REST calls, which it serialises.
//
// The integrations for streams: `FetchedConnection` (a connection whose URL a
// fetch gives, for a venue's WsConnector) and `RevivedStream`'s
// prepared revival (rr/streams.hpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr::toolkit {

namespace detail {

// One fetch as the worker sees it.
class FetchTicket {
 public:
  virtual ~FetchTicket() = default;
  // Runs the job on the worker's thread and keeps its outcome.
  virtual void run() = 0;

  // Ends a cancelled fetch's waits; the worker skips one not yet begun.
  std::atomic<bool> cancelled{false};
  // The outcome is there to be read.
  std::atomic<bool> done{false};
  // Queued, running, finished, or skipped (cancelled before it began).
  enum Phase : int { kQueued, kRunning, kFinished, kSkipped };
  std::atomic<int> phase{kQueued};

  // Cancels and, when the job is running, waits for it to end (its waits
  // cut short): what it uses may go once this returns.
  void cancel_and_wait();
};

}  // namespace detail

class FetchWorker {
 public:
  FetchWorker();
  // Every fetch is cancelled and the thread joined; a fetch under way ends
  // within the interrupt poll of its waits.
  ~FetchWorker();
  FetchWorker(FetchWorker&&) noexcept;
  FetchWorker& operator=(FetchWorker&&) noexcept;
  FetchWorker(const FetchWorker&) = delete;
  FetchWorker& operator=(const FetchWorker&) = delete;

  // Queues one fetch (Fetch::start does this).
  void post(std::shared_ptr<detail::FetchTicket> ticket);
  // Fetches queued or running.
  std::size_t busy() const;
  // For tests: waits, really, until no fetch is queued or running, at most
  // `limit`; true when none is.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One fetch that venue code asks for and takes up later, on the caller's
// thread. At most one is under way per Fetch; it is dropped (cancelled) when
// the Fetch goes.
template <class T>
class Fetch {
 public:
  // Runs off the caller's thread (see the head of this file).
  using Job = std::function<Result<T>()>;

  Fetch() = default;
  // A job still running ends (cut short) before the Fetch goes, so that it
  // may use what outlives the Fetch; drop one with cancel() where no wait
  // at all is allowed.
  ~Fetch() {
    if (state_) state_->cancel_and_wait();
  }
  Fetch(Fetch&&) noexcept = default;
  Fetch& operator=(Fetch&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // Nothing asked, or what was asked has been taken or dropped.
  bool idle() const { return state_ == nullptr; }
  // Asked and not yet taken: under way, or arrived.
  bool asked() const { return state_ != nullptr; }
  bool arrived() const { return state_ != nullptr && state_->done.load(std::memory_order_acquire); }

  // Starts `job` on `worker`; one under way before is dropped.
  void start(FetchWorker& worker, Job job) {
    cancel();
    state_ = std::make_shared<State>(std::move(job));
    worker.post(state_);
  }
  // The outcome once it has arrived (the Fetch is idle again), else nothing;
  // never waits.
  std::optional<Result<T>> take() {
    if (!arrived()) return std::nullopt;
    std::optional<Result<T>> outcome = std::move(state_->outcome);
    state_.reset();
    return outcome;
  }
  // Drops the fetch: its waits are cut short and its outcome is never read.
  void cancel() {
    if (!state_) return;
    state_->cancelled.store(true, std::memory_order_release);
    state_.reset();
  }

 private:
  class State final : public detail::FetchTicket {
   public:
    explicit State(Job job) : job_(std::move(job)) {}
    void run() override {
      outcome.emplace(guarded());
      // What the job holds (a signed request's parts) goes with it, here.
      job_ = nullptr;
      done.store(true, std::memory_order_release);
      note_arrival();
    }
    std::optional<Result<T>> outcome;

   private:
    Result<T> guarded() {
      try {
        return job_();
      } catch (const std::exception&) {
        // A fault in venue code (a clock before the epoch) fails this fetch only.
        return ExchangeError::not_connected();
      }
    }
    Job job_;
  };

  std::shared_ptr<State> state_;
};

// A stream connection whose URL needs a REST call first (a venue that hands
// out its stream servers and tokens by REST), for a venue's WsConnector to
// return at once: it counts as still opening until the fetch has arrived and
// the connection it dials has opened. Texts sent meanwhile are queued and
// go out, in order, on the dialled connection; a failed fetch is the
// connection's error (only its kind: a REST text may carry what must not be
// logged), after which it is closed. Closing it drops the fetch.
class FetchedConnection final : public WsConnection {
 public:
  // Makes the connection on the caller's thread (never waiting) with what
  // the fetch gave; holds what it needs (a token) until it goes.
  using Dialer = std::function<Result<std::unique_ptr<WsConnection>>()>;
  // Runs off the caller's thread (see the head of this file).
  using Preparer = std::function<Result<Dialer>()>;

  FetchedConnection(FetchWorker& worker, Preparer prepare);
  ~FetchedConnection() override;

  Status send_text(std::string_view text) override;
  Result<std::optional<std::string>> try_recv() override;
  bool is_open() const override;
  void close() override;
  WsProgress progress() const override;

  // The fetch has arrived and its connection was made.
  bool dialled() const { return connection_ != nullptr; }

 private:
  // Takes up the fetch once it has arrived; called by every look at the
  // connection, all on the caller's thread.
  void advance() const;

  mutable Fetch<Dialer> fetch_;
  mutable std::unique_ptr<WsConnection> connection_;
  mutable std::deque<std::string> queued_;  // wiped once sent or dropped
  mutable std::optional<ExchangeError> failure_;
  mutable bool failure_told_ = false;
  bool closed_ = false;
};

}  // namespace rr::toolkit

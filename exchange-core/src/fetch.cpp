#include "rr/fetch.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rr/crypto.hpp"
#include "rr/interrupt.hpp"

namespace rr::toolkit {

// Shared with the thread, which holds it until it ends.
struct FetchWorker::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::deque<std::shared_ptr<detail::FetchTicket>> queue;
  std::shared_ptr<detail::FetchTicket> running;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void loop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stopping.load() || !queue.empty(); });
      if (stopping.load()) break;
      std::shared_ptr<detail::FetchTicket> ticket = std::move(queue.front());
      queue.pop_front();
      int queued = detail::FetchTicket::kQueued;
      if (ticket->cancelled.load(std::memory_order_acquire) ||
          !ticket->phase.compare_exchange_strong(queued, detail::FetchTicket::kRunning))
        continue;
      running = ticket;
      lock.unlock();
      {
        // The transport's waits and the throttle's sleeps ask this.
        InterruptScope scope([this, raw = ticket.get()] {
          return stopping.load(std::memory_order_acquire) || raw->cancelled.load(std::memory_order_acquire);
        });
        ticket->run();
      }
      ticket->phase.store(detail::FetchTicket::kFinished);
      ticket->phase.notify_all();
      // A dropped fetch's outcome (a token) goes here, off the caller's thread.
      ticket.reset();
      lock.lock();
      running.reset();
      changed.notify_all();
    }
    queue.clear();
    running.reset();
    changed.notify_all();
  }
};

void detail::FetchTicket::cancel_and_wait() {
  cancelled.store(true, std::memory_order_release);
  int queued = kQueued;
  if (phase.compare_exchange_strong(queued, kSkipped)) return;
  while (phase.load() == kRunning) phase.wait(kRunning);
}

FetchWorker::FetchWorker() = default;
FetchWorker::FetchWorker(FetchWorker&&) noexcept = default;

FetchWorker& FetchWorker::operator=(FetchWorker&& other) noexcept {
  if (this != &other) {
    FetchWorker gone(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

FetchWorker::~FetchWorker() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping.store(true, std::memory_order_release);
    impl_->changed.notify_all();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FetchWorker::post(std::shared_ptr<detail::FetchTicket> ticket) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queue.push_back(std::move(ticket));
  if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
  impl_->changed.notify_all();
}

std::size_t FetchWorker::busy() const {
  if (!impl_) return 0;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->queue.size() + (impl_->running ? 1 : 0);
}

bool FetchWorker::settle(std::chrono::milliseconds limit) const {
  if (!impl_) return true;
  before_waiting();
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->queue.empty() && !impl_->running; });
}

// ---- a connection dialled once its fetch arrived ---------------------------------

namespace {

void wipe(std::string& text) { secure_zero(text.data(), text.size()); }

}  // namespace

FetchedConnection::FetchedConnection(FetchWorker& worker, Preparer prepare) {
  fetch_.start(worker, std::move(prepare));
}

FetchedConnection::~FetchedConnection() {
  for (std::string& text : queued_) wipe(text);
}

void FetchedConnection::advance() const {
  if (connection_ || failure_ || closed_) return;
  std::optional<Result<Dialer>> ready = fetch_.take();
  if (!ready) return;
  Result<std::unique_ptr<WsConnection>> dialled =
      ready->ok() ? (ready->value() ? ready->value()() : Result<std::unique_ptr<WsConnection>>(nullptr))
                  : Result<std::unique_ptr<WsConnection>>(std::move(*ready).error());
  // The dialer holds what it needed (a token): it goes now.
  ready.reset();
  if (dialled.ok() && dialled.value() == nullptr) dialled = ExchangeError::not_connected();
  if (!dialled.ok()) {
    failure_ = ExchangeError::network(std::string("the stream's token request failed: ") +
                                      std::string(dialled.error().kind_name()));
    for (std::string& text : queued_) wipe(text);
    queued_.clear();
    return;
  }
  connection_ = std::move(dialled).value();
  while (!queued_.empty()) {
    const Status sent = connection_->send_text(queued_.front());
    wipe(queued_.front());
    queued_.pop_front();
    if (!sent.ok()) break;
  }
  for (std::string& text : queued_) wipe(text);
  queued_.clear();
}

Status FetchedConnection::send_text(std::string_view text) {
  advance();
  if (connection_) return connection_->send_text(text);
  if (closed_ || failure_) return ExchangeError::not_connected();
  queued_.emplace_back(text);
  return {};
}

Result<std::optional<std::string>> FetchedConnection::try_recv() {
  advance();
  if (connection_) return connection_->try_recv();
  if (failure_ && !failure_told_) {
    failure_told_ = true;
    return *failure_;
  }
  return std::optional<std::string>();
}

bool FetchedConnection::is_open() const {
  advance();
  if (connection_) return connection_->is_open();
  return !closed_ && !failure_;
}

void FetchedConnection::close() {
  closed_ = true;
  fetch_.cancel();
  for (std::string& text : queued_) wipe(text);
  queued_.clear();
  if (connection_) connection_->close();
}

WsProgress FetchedConnection::progress() const {
  advance();
  return connection_ ? connection_->progress() : WsProgress{};
}

}  // namespace rr::toolkit

#include "rr/interrupt.hpp"

#include <algorithm>
#include <thread>

namespace rr {

namespace {

thread_local InterruptScope* t_scope = nullptr;

}  // namespace

InterruptScope::InterruptScope(std::function<bool()> check, std::function<void()> before_wait)
    : check_(std::move(check)), before_wait_(std::move(before_wait)), outer_(t_scope) {
  t_scope = this;
}

InterruptScope::~InterruptScope() { t_scope = outer_; }

void before_waiting() {
  InterruptScope* scope = t_scope;
  if (scope == nullptr || !scope->before_wait_) return;
  // Cleared first: the hook runs once even if it asks again.
  const std::function<void()> hook = std::move(scope->before_wait_);
  scope->before_wait_ = nullptr;
  hook();
}

bool interrupted() {
  InterruptScope* scope = t_scope;
  if (scope == nullptr) return false;
  before_waiting();
  if (scope->fired_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!scope->timed_) {
    scope->timed_ = true;
    scope->next_check_ = now + kInterruptPoll;
    return false;
  }
  if (now < scope->next_check_ || !scope->check_) return false;
  scope->next_check_ = now + kInterruptPoll;
  scope->fired_ = scope->check_();
  return scope->fired_;
}

bool interrupt_fired() {
  const InterruptScope* scope = t_scope;
  return scope != nullptr && scope->fired_;
}

bool sleep_unless_interrupted(std::chrono::nanoseconds d) {
  if (t_scope == nullptr) {
    std::this_thread::sleep_for(d);
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    if (interrupted()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, kInterruptPoll));
  }
}

}  // namespace rr

#pragma once
// Lets the caller of a blocking operation cut its waits short (a pending
// Ctrl-C, for instance). Every wait of the library asks `interrupted()` at
// least every kInterruptPoll; the question goes to the check installed on the
// waiting thread, at most once per kInterruptPoll, and once the check has
// said yes the answer stays yes for the rest of the scope.
#include <chrono>
#include <functional>

namespace rr {

inline constexpr std::chrono::milliseconds kInterruptPoll{50};

class InterruptScope {
 public:
  // `check` runs on this thread, inside waits; true asks them to stop.
  // `before_wait`, when given, runs once on this thread before the scope's
  // first wait (see before_waiting()): a caller that holds something others
  // need while it waits, and need not give it up for work that never waits,
  // gives it up there.
  explicit InterruptScope(std::function<bool()> check, std::function<void()> before_wait = nullptr);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether a wait was told to stop.
  bool fired() const { return fired_; }

 private:
  friend bool interrupted();
  friend bool interrupt_fired();
  friend void before_waiting();
  std::function<bool()> check_;
  std::function<void()> before_wait_;
  // Set by the first question: most scopes (a poll that finds its messages
  // in memory) never wait, and need not read the clock.
  std::chrono::steady_clock::time_point next_check_{};
  bool timed_ = false;
  bool fired_ = false;
  InterruptScope* outer_;
};

// True once the check installed on this thread asked to stop; false when
// none is installed.
bool interrupted();

// Whether the check installed on this thread has already asked to stop,
// without reading the clock or running the check.
bool interrupt_fired();

// This thread is about to wait: on a sleep, the network, or a lock that a
// waiting thread may hold. Runs the installed scope's `before_wait` once.
// Every wait asks it first; interrupted() asks it too, since only a wait asks
// that.
void before_waiting();

// Sleeps on this thread for `d`, waking early when interrupted(); false when
// cut short.
bool sleep_unless_interrupted(std::chrono::nanoseconds d);

}  // namespace rr

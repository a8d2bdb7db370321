#include "rr/interrupt.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace rr {
namespace {

// The hook gives up what the caller holds (the interpreter lock): a call
// that never waits must not pay for it, and one that waits must have paid
// before its first wait, once.
TEST(InterruptScopeHook, RunsOnceBeforeTheFirstWaitAndNeverForWorkThatDoesNotWait) {
  int ran = 0;
  {
    InterruptScope scope([] { return false; }, [&] { ++ran; });
    EXPECT_FALSE(interrupt_fired());
    EXPECT_EQ(ran, 0);
  }
  EXPECT_EQ(ran, 0);

  for (auto wait : {+[] { (void)interrupted(); }, +[] { before_waiting(); },
                    +[] { (void)sleep_unless_interrupted(std::chrono::microseconds(10)); }}) {
    ran = 0;
    InterruptScope scope([] { return false; }, [&] { ++ran; });
    wait();
    wait();
    EXPECT_FALSE(interrupted());
    EXPECT_EQ(ran, 1);
  }

  // Outside any scope, and for a scope inside another, only the innermost
  // scope's hook runs.
  before_waiting();
  int outer = 0;
  ran = 0;
  {
    InterruptScope scope([] { return false; }, [&] { ++outer; });
    {
      InterruptScope inner([] { return false; }, [&] { ++ran; });
      before_waiting();
    }
    EXPECT_EQ(outer, 0);
    before_waiting();
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(outer, 1);
}

// The check is first asked a polling interval after the first question, and
// then at most once per interval.
TEST(InterruptScopeHook, TheCheckWaitsAnIntervalFromTheFirstQuestion) {
  int asked = 0;
  InterruptScope scope([&] { return ++asked >= 2; });
  EXPECT_FALSE(interrupted());
  EXPECT_FALSE(interrupted());
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(sleep_unless_interrupted(kInterruptPoll * 3));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(interrupted());
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace rr

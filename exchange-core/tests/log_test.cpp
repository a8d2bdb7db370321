#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rr/log.hpp"
#include "support/log_capture.hpp"

namespace rr {
namespace {

TEST(LogFacade, NoSinkByDefaultAndEmitIsHarmless) {
  log::set_sink(nullptr);
  EXPECT_FALSE(log::enabled());
  log::emit(log::Level::Warn, log::kThrottleTarget, "dropped", {{"attempt", uint32_t(1)}});
}

TEST(LogFacade, CaptureKeepsLevelTargetMessageAndTypedFields) {
  fixtures::LogCapture logs;
  EXPECT_TRUE(log::enabled());
  log::emit(log::Level::Debug, log::kThrottleTarget, "retrying after delay",
            {{"attempt", uint32_t(0)},
             {"delay_ms", (unsigned __int128)250},
             {"venue_advised", false},
             {"method", std::string("Get")}});
  log::emit(log::Level::Info, log::kWsutilTarget, "reconnected and replayed every subscription",
            {{"replayed", uint64_t(2)}});

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "revoda_reruzore_revi::throttle");
  EXPECT_EQ(records[1].target, "revoda_reruzore_revi::wsutil");
  EXPECT_EQ(logs.lines(log::kThrottleTarget),
            (std::vector<std::string>{
                R"(DEBUG "retrying after delay" attempt=0u32 delay_ms=250u128 venue_advised=false method="Get")"}));
  EXPECT_EQ(logs.lines(log::kWsutilTarget),
            (std::vector<std::string>{R"(INFO "reconnected and replayed every subscription" replayed=2u64)"}));
  EXPECT_EQ(log::level_name(log::Level::Warn), "WARN");
  EXPECT_EQ(log::level_name(log::Level::Error), "ERROR");
  EXPECT_EQ(log::level_name(log::Level::Trace), "TRACE");
}

TEST(LogFacade, RemovingTheSinkStopsDelivery) {
  auto sink = std::make_shared<fixtures::CapturingSink>();
  log::set_sink(sink);
  log::emit(log::Level::Info, "t", "one");
  log::set_sink(nullptr);
  EXPECT_FALSE(log::enabled());
  log::emit(log::Level::Info, "t", "two");
  ASSERT_EQ(sink->records().size(), 1u);
  EXPECT_EQ(sink->records()[0].message, "one");
}

TEST(LogFacade, SinkSwapsWhileOtherThreadsEmit) {
  auto first = std::make_shared<fixtures::CapturingSink>();
  auto second = std::make_shared<fixtures::CapturingSink>();
  log::set_sink(first);
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int t = 0; t < 3; ++t) {
    emitters.emplace_back([&] {
      while (!stop.load()) log::emit(log::Level::Debug, "t", "tick", {{"n", uint64_t(1)}});
    });
  }
  for (int i = 0; i < 200; ++i) log::set_sink(i % 2 ? first : second);
  log::set_sink(nullptr);
  stop = true;
  for (auto& th : emitters) th.join();
  // Every delivered record is whole, whichever sink took it.
  for (const auto& sink : {first, second}) {
    for (const auto& r : sink->records()) {
      ASSERT_EQ(r.message, "tick");
      ASSERT_EQ(r.fields.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace rr

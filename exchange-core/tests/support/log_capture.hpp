#pragma once
// Collects log records for a test. Installing a LogCapture makes it the
// process-wide sink until it goes out of scope, when no sink is left
// installed. The sink is global, so only one capture may be live at a time and
// tests using it must not run on parallel threads (gtest runs tests one after
// another in one process).
//
//   rr::fixtures::LogCapture logs;
//   ... code under test ...
//   EXPECT_EQ(logs.lines(rr::log::kThrottleTarget),
//             (std::vector<std::string>{R"(DEBUG "retrying after delay" attempt=0u32 ...)"}));
//
// describe() shows a record's level, message and typed fields in one line
// (counts carry their width: 0u32, 3u64, 250u128; flags true/false; texts
// quoted), so one comparison checks names, values and types.
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/log.hpp"

namespace rr::fixtures {

class CapturingSink : public log::Sink {
 public:
  void write(const log::Record& record) override;
  std::vector<log::Record> records() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far, or only those of one target.
  std::vector<log::Record> records() const { return sink_->records(); }
  std::vector<log::Record> records(std::string_view target) const;
  // Messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  // describe() of each record of one target, in order.
  std::vector<std::string> lines(std::string_view target) const;
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

// The value of a named field of a record, if present.
std::optional<log::FieldValue> field(const log::Record& record, std::string_view name);

std::string describe(const log::FieldValue& value);
// LEVEL "message" name=value ... (the target is left out).
std::string describe(const log::Record& record);

}  // namespace rr::fixtures

namespace rr::log {
// Readable gtest failure output.
void PrintTo(const Field& field, std::ostream* os);
void PrintTo(const Record& record, std::ostream* os);
}  // namespace rr::log

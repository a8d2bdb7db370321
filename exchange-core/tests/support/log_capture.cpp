#include "support/log_capture.hpp"

#include <ostream>
#include <type_traits>
#include <variant>

namespace rr::fixtures {

namespace {

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), char('0' + int(v % 10)));
    v /= 10;
  }
  return out;
}

}  // namespace

void CapturingSink::write(const log::Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<log::Record> CapturingSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

LogCapture::LogCapture() : sink_(std::make_shared<CapturingSink>()) { log::set_sink(sink_); }

LogCapture::~LogCapture() { log::set_sink(nullptr); }

std::vector<log::Record> LogCapture::records(std::string_view target) const {
  std::vector<log::Record> out;
  for (auto& r : sink_->records()) {
    if (r.target == target) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : records(target)) out.push_back(r.message);
  return out;
}

std::vector<std::string> LogCapture::lines(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : records(target)) out.push_back(describe(r));
  return out;
}

std::optional<log::FieldValue> field(const log::Record& record, std::string_view name) {
  for (const auto& f : record.fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

std::string describe(const log::FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, uint32_t>) return std::to_string(v) + "u32";
        else if constexpr (std::is_same_v<T, uint64_t>) return std::to_string(v) + "u64";
        else if constexpr (std::is_same_v<T, unsigned __int128>) return u128_text(v) + "u128";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else return "\"" + v + "\"";
      },
      value);
}

std::string describe(const log::Record& record) {
  std::string out = std::string(log::level_name(record.level)) + " \"" + record.message + "\"";
  for (const auto& f : record.fields) out += " " + f.name + "=" + describe(f.value);
  return out;
}

}  // namespace rr::fixtures

namespace rr::log {

void PrintTo(const Field& field, std::ostream* os) { *os << field.name << "=" << fixtures::describe(field.value); }

void PrintTo(const Record& record, std::ostream* os) { *os << record.target << ": " << fixtures::describe(record); }

}  // namespace rr::log

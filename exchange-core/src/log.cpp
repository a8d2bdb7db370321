#include "rr/log.hpp"

#include <atomic>
#include <mutex>

#include "rr/secrets.hpp"

namespace rr::log {

namespace {
// The flag lets emit() return without touching the lock when no sink is set.
std::atomic<bool> g_enabled{false};
std::mutex g_mutex;
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink;
  return sink;
}
}  // namespace

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_sink(std::shared_ptr<Sink> sink) {
  std::shared_ptr<Sink> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::move(sink_slot());
    sink_slot() = std::move(sink);
    g_enabled.store(sink_slot() != nullptr, std::memory_order_release);
  }
  // The previous sink is released outside the lock: its destructor may log.
}

bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!enabled()) return;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = sink_slot();
  }
  if (!sink) return;
  // A record may carry a venue's text, and the venue may have echoed a secret.
  Record record{level, std::string(target), std::string(message), std::move(fields)};
  redact_secrets(record.message);
  for (Field& field : record.fields) {
    if (auto* text = std::get_if<std::string>(&field.value)) redact_secrets(*text);
  }
  sink->write(record);
}

}  // namespace rr::log

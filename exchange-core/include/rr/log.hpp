#pragma once
// Structured logging facade: level, target, message and named typed fields.
// No sink is installed by default; events are then dropped without being
// formatted. Never log a secret, a header or a body. A venue's text may be
// logged (a refusal's reason): emit takes every secret the process's adapters
// hold out of the message and the text fields (rr/secrets.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace rr::log {

enum class Level : uint8_t { Trace, Debug, Info, Warn, Error };
std::string_view level_name(Level l);  // "DEBUG", "INFO", ...

inline constexpr std::string_view kThrottleTarget = "revoda_reruzore_revi::throttle";
inline constexpr std::string_view kWsutilTarget = "revoda_reruzore_revi::wsutil";

// Field value: unsigned 32/64/128-bit counts, a flag, or a debug text.
using FieldValue = std::variant<uint32_t, uint64_t, unsigned __int128, bool, std::string>;

struct Field {
  std::string name;
  FieldValue value;
  bool operator==(const Field&) const = default;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // May be called from any thread.
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink (nullptr removes it). Thread-safe.
void set_sink(std::shared_ptr<Sink> sink);
// True when a sink is installed; lets callers skip building fields.
bool enabled();
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

}  // namespace rr::log

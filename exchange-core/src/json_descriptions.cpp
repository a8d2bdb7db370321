// The words of a mismatch: what a value is, and what the record expected.
#include <string>

#include "json_reading.hpp"

namespace rr::json::reading {

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Int:
    case Value::Type::UInt: return "integer `" + write(v) + "`";
    case Value::Type::Double: return "floating point `" + write(v) + "`";
    case Value::Type::String: return "string " + quote(*v.as_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string struct_expectation(const RecordInfo& info) { return "struct " + std::string(info.name); }

std::string length_expectation(const RecordInfo& info) {
  return "struct " + std::string(info.name) + " with " + std::to_string(info.count) +
         (info.count == 1 ? " element" : " elements");
}

}  // namespace rr::json::reading

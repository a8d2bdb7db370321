// The record reader's entry points that belong to no one source: a record's
// field table, pairs, and the syntax check. The sources are json_tree_source,
// json_byte_source and json_text_source; messages are json_message.
#include <algorithm>
#include <optional>
#include <string>

#include "json_reading.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace rr::json {

namespace detail {

void fill_slots(const FieldInfo* fields, uint32_t count, uint16_t* slots, uint32_t size) {
  std::fill(slots, slots + size, kEmptySlot);
  const uint32_t mask = size - 1;
  for (uint32_t f = 0; f < count; ++f) {
    for (uint32_t name = 0; name <= fields[f].alias_count; ++name) {
      const std::string_view key = name == 0 ? fields[f].key : fields[f].aliases[name - 1];
      uint32_t i = key_hash(key) & mask;
      bool taken = false;
      for (; slots[i] != kEmptySlot; i = (i + 1) & mask) {
        const FieldInfo& other = fields[slots[i] & 0xFF];
        const uint32_t other_name = slots[i] >> 8;
        taken |= (other_name == 0 ? other.key : other.aliases[other_name - 1]) == key;
      }
      if (!taken) slots[i] = uint16_t(f | (name << 8));
    }
  }
}

uint64_t name_lengths(const FieldInfo* fields, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t f = 0; f < count; ++f) {
    bits |= length_bit(fields[f].key.size());
    for (uint32_t name = 0; name < fields[f].alias_count; ++name) bits |= length_bit(fields[f].aliases[name].size());
  }
  return bits;
}

Status read_pair_element(Source& s, void* ctx) {
  auto& cursor = *static_cast<PairCursor*>(ctx);
  const size_t index = cursor.count++;
  if (index < 2) return cursor.element(s, cursor.pair, index);
  Value surplus;  // read only to be counted
  return s.read_value(surplus);
}

Status pair_length(size_t count) {
  if (count < 2)
    return ExchangeError::deserialization("invalid length " + std::to_string(count) +
                                          ", expected an array of length 2");
  if (count > 2)
    return ExchangeError::deserialization("invalid length " + std::to_string(count) +
                                          ", expected fewer elements in array");
  return {};
}

std::optional<std::string> syntax_error(std::string_view text) {
  if (auto d = reading::diagnose(text)) return d->message + reading::position_suffix(text, d->offset);
  return std::nullopt;
}

}  // namespace detail

Result<Value> parse(std::string_view text) { return read<Value>(text); }

std::string write(const Loose& value) {
  switch (value.kind) {
    case Loose::Kind::Absent: return {};
    case Loose::Kind::String: return quote(value.text);
    case Loose::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out += ',';
        out += write(value.elements[i]);
      }
      out += ']';
      return out;
    }
    default: return value.text;
  }
}
}  // namespace rr::json

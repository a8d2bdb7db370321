#pragma once
// Flat JSON request bodies written straight to text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rr/json.hpp"

namespace rr::toolkit {

// A JSON object of texts, booleans and integers, written exactly as
// json::write writes a json::Object holding the same members (keys in byte
// order; a repeated key keeps its first value), without a tree node per
// member.
class FlatBody {
 public:
  FlatBody() { values_.reserve(256); }

  FlatBody& emplace(std::string_view key, std::string_view value) { return add(key, Kind::Text, value); }
  FlatBody& emplace(std::string_view key, const std::string& value) { return add(key, Kind::Text, value); }
  FlatBody& emplace(std::string_view key, const char* value) { return emplace(key, std::string_view(value)); }
  FlatBody& emplace(std::string_view key, bool value) { return add(key, Kind::Raw, value ? "true" : "false"); }
  FlatBody& emplace(std::string_view key, int64_t value);

  std::string write() const;

 private:
  enum class Kind : uint8_t { Text, Raw };
  // A member is its key and value copied into one shared text, found by
  // where its value starts: a member costs no allocation of its own, and one
  // scan of that text tells whether anything needs an escape.
  struct Member {
    uint32_t at = 0, key_size = 0, size = 0;
    Kind kind = Kind::Text;
  };
  static constexpr size_t kInline = 24;

  FlatBody& add(std::string_view key, Kind kind, std::string_view value) {
    values_.append(key);
    const Member m{uint32_t(values_.size()), uint32_t(key.size()), uint32_t(value.size()), kind};
    values_.append(value);
    if (count_ < kInline)
      inline_[count_] = m;
    else
      more_.push_back(m);
    ++count_;
    return *this;
  }
  std::string write_verbatim(const uint32_t* order, size_t room) const;
  const Member& member(size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  std::string_view key(const Member& m) const { return {values_.data() + m.at - m.key_size, m.key_size}; }
  std::string_view value(const Member& m) const { return {values_.data() + m.at, m.size}; }

  std::array<Member, kInline> inline_{};
  std::vector<Member> more_;
  size_t count_ = 0;
  std::string values_;
};

}  // namespace rr::toolkit

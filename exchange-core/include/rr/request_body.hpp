#pragma once
// Flat JSON request bodies written straight to text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rr/json.hpp"

namespace rr::toolkit {

// A JSON object of texts, booleans and integers, written exactly as
// json::write writes a json::Object holding the same members (keys in byte
// order; a repeated key keeps its first value), without a tree node per
// member. Keys are not copied: pass texts that outlive the body (literals).
class FlatBody {
 public:
  FlatBody() { members_.reserve(16); }
  FlatBody& emplace(std::string_view key, std::string_view value) { return add(key, Kind::Text, std::string(value)); }
  FlatBody& emplace(std::string_view key, std::string&& value) { return add(key, Kind::Text, std::move(value)); }
  FlatBody& emplace(std::string_view key, const char* value) { return emplace(key, std::string_view(value)); }
  FlatBody& emplace(std::string_view key, bool value) { return add(key, Kind::Raw, value ? "true" : "false"); }
  FlatBody& emplace(std::string_view key, int64_t value) { return add(key, Kind::Raw, std::to_string(value)); }

  std::string write() const;

 private:
  enum class Kind : uint8_t { Text, Raw };
  struct Member {
    std::string_view key;
    Kind kind;
    std::string value;
  };
  FlatBody& add(std::string_view key, Kind kind, std::string value) {
    members_.push_back(Member{key, kind, std::move(value)});
    return *this;
  }

  std::vector<Member> members_;
};

}  // namespace rr::toolkit

// Most documents are objects and arrays of plain strings and numbers, a few
// levels deep: they are read straight from the bytes, every byte checked by
// the strict scanner's rules on the way, so they need no parse of their own.
// Anything else (an escape, deeper nesting, a wrong type, a repeated or
// missing field, any failure at all) gives up, and the full reader reads the
// document from its start, with its own values, failures and positions.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json_flat_record.hpp"
#include "json_levels.hpp"
#include "json_reading.hpp"
#include "json_steps.hpp"

namespace rr::json::reading {

namespace {

class ByteSource final : public detail::Source {
 public:
  explicit ByteSource(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}
  // The top-level object's members, found (and the whole text checked) before:
  // its record reads them without walking it again.
  ByteSource(std::string_view text, const TopMember* members, uint32_t count)
      : text_(text), pos_(0), top_(members), top_count_(count) {}
  // Where the next value starts: past what was read.
  size_t position() const { return pos_; }

  // The value at the current position is an object or an array, read by
  // `root` with only blanks after it.
  bool read_document(ReadFn root, void* out) {
    blanks();
    if (pos_ >= text_.size() || (text_[pos_] != '{' && text_[pos_] != '[')) return false;
    if (!root(*this, out).ok()) return false;
    blanks();
    return pos_ == text_.size();
  }

  Status kind(Kind& out) override {
    if (pos_ >= text_.size()) return give_up();
    const char c = text_[pos_];
    switch (c) {
      case '"': out = Kind::String; return {};
      case '[': out = Kind::Array; return {};
      case '{': out = Kind::Object; return {};
      case 't':
      case 'f': out = Kind::Bool; return {};
      case 'n': out = Kind::Null; return {};
      default:
        if (c != '-' && !is_digit(c)) return give_up();
        out = Kind::Number;
        return {};
    }
  }
  Status skip() override {
    if (!skip_strict(text_, pos_, kByteDepth - depth_)) return give_up();
    return {};
  }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_integer(as_signed, as_unsigned);
  }
  Status read_string(std::string& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_string(out);
  }
  Status read_text(std::string_view& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_text(out);
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_signed(out, lo, hi, expected);
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_unsigned(out, hi, expected);
  }
  Status read_double(double& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_double(out);
  }
  Status read_bool(bool& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_bool(out);
  }
  Status read_decimal(Decimal& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_decimal(out);
  }
  Status read_value(Value& out) override {
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] == '[') {
      out = Value(Array{});
      Array& items = *out.as_array();
      return each_element([&] { return read_value(items.emplace_back()); });
    }
    if (text_[pos_] == '{') {
      out = Value(Object{});
      Object& members = *out.as_object();
      return each_member([&](std::string_view key) -> Status {
        Value child;
        RR_TRY_STATUS(read_value(child));
        // A repeated key keeps its last value.
        auto it = members.find(key);
        if (it != members.end())
          it->second = std::move(child);
        else
          members.emplace(std::string(key), std::move(child));
        return {};
      });
    }
    RR_TRY_STATUS(scalar());
    return scalar_.read_value(out);
  }
  Status read_level(BookLevel& out) override {
    std::string_view texts[2];
    size_t count = 0;
    RR_TRY_STATUS(each_element([&]() -> Status {
      if (count == 2) return give_up();
      return read_text(texts[count++]);
    }));
    if (count < 2) return give_up();
    RR_TRY_STATUS(decimal_from(texts[0], out.price));
    return decimal_from(texts[1], out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    out.clear();
    return each_element([&] { return read_level(out.emplace_back()); });
  }
  Status read_depth(DepthLevels& out, bool numbers) override {
    out = DepthLevels{};
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] != '[') return skip();
    out.listed = true;
    const char* stop = nullptr;
    if (depth_ + 2 > kByteDepth ||
        !scan_depth(text_.data() + pos_, text_.data() + text_.size(), numbers, out.levels, &stop))
      return give_up();
    pos_ = size_t(stop - text_.data());
    return {};
  }
  Status scan_keyed_levels(const detail::LevelKeys& keys, std::vector<BookLevel>& first, std::vector<BookLevel>& second,
                           bool& scanned) override {
    scanned = false;
    if (pos_ >= text_.size() || text_[pos_] != '[' || depth_ + 2 > kByteDepth) return {};
    size_t stop = 0;
    if (!scan_keyed(text_, pos_, keys, first, second, &stop)) {
      first.clear();
      second.clear();
      return {};
    }
    pos_ = stop;
    scanned = true;
    return {};
  }
  Status read_loose(Loose& out) override {
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] == '[') {
      out.kind = Loose::Kind::Array;
      out.text.clear();
      out.elements.clear();
      return each_element([&] { return read_loose(out.elements.emplace_back()); });
    }
    if (text_[pos_] == '{') {
      Value v;
      RR_TRY_STATUS(read_value(v));
      out.elements.clear();
      out.kind = Loose::Kind::Object;
      out.text = write(v);
      return {};
    }
    RR_TRY_STATUS(scalar());
    return scalar_.read_loose(out);
  }
  Status read_seq(void* ctx, ReadFn element) override {
    return each_element([&] { return element(*this, ctx); });
  }
  Status read_members(void* ctx, MemberFn member) override {
    std::vector<std::string_view> seen;
    return each_member([&](std::string_view key) -> Status {
      auto at = std::lower_bound(seen.begin(), seen.end(), key);
      if (at != seen.end() && *at == key) return give_up();
      seen.insert(at, key);
      return member(*this, ctx, key);
    });
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    if (pos_ >= text_.size()) return give_up();
    if (top_ != nullptr && depth_ == 0 && text_[pos_] == '{') {
      const TopMember* members = std::exchange(top_, nullptr);
      uint64_t seen = 0;
      ++depth_;
      for (uint32_t k = 0; k < top_count_; ++k) {
        const int idx = find_field(info, text_.substr(members[k].key, members[k].key_size));
        if (idx < 0) continue;
        const uint64_t bit = uint64_t(1) << idx;
        if ((seen & bit) != 0) return give_up();
        seen |= bit;
        pos_ = members[k].value;
        RR_TRY_STATUS(info.fields[idx].read(*this, obj));
      }
      --depth_;
      pos_ = text_.size();
      return absent_fields(info, obj, seen);
    }
    if (text_[pos_] == '{' && info.flat) {
      if (depth_ >= kByteDepth || !read_flat_object(text_, pos_, kByteDepth - depth_ - 1, info, obj)) return give_up();
      return {};
    }
    if (text_[pos_] == '{') {
      uint64_t seen = 0;
      RR_TRY_STATUS(each_member([&](std::string_view key) -> Status {
        const int idx = find_field(info, key);
        if (idx < 0) return skip();
        const uint64_t bit = uint64_t(1) << idx;
        if ((seen & bit) != 0) return give_up();
        seen |= bit;
        return info.fields[idx].read(*this, obj);
      }));
      return absent_fields(info, obj, seen);
    }
    if (text_[pos_] == '[') {
      uint64_t seen = 0;
      uint32_t index = 0;
      RR_TRY_STATUS(each_element([&]() -> Status {
        if (index == info.count) return give_up();
        seen |= uint64_t(1) << index;
        return info.fields[index++].read(*this, obj);
      }));
      return absent_fields(info, obj, seen);
    }
    return give_up();
  }
  bool take_null() override {
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

 private:
  static ExchangeError give_up() { return failure("not in the common form"); }

  void blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  // The scalar at the current position, consumed into `scalar_`.
  Status scalar() {
    const size_t begin = pos_;
    if (pos_ >= text_.size() || !scan_scalar(text_, pos_)) return give_up();
    scalar_.tok = text_.substr(begin, pos_ - begin);
    return {};
  }

  // Each element of the array at the current position, `element` called
  // with the position on it.
  template <class F>
  Status each_element(F&& element) {
    if (pos_ >= text_.size() || text_[pos_] != '[' || ++depth_ > kByteDepth) return give_up();
    ++pos_;
    blanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      --depth_;
      return {};
    }
    for (;;) {
      RR_TRY_STATUS(element());
      blanks();
      if (pos_ >= text_.size()) return give_up();
      const char c = text_[pos_++];
      if (c == ']') break;
      if (c != ',') return give_up();
      blanks();
    }
    --depth_;
    return {};
  }

  // Each member of the object at the current position, `member` called with
  // its key (one without escapes) and the position on its value.
  template <class F>
  Status each_member(F&& member) {
    if (pos_ >= text_.size() || text_[pos_] != '{' || ++depth_ > kByteDepth) return give_up();
    ++pos_;
    blanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      --depth_;
      return {};
    }
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] != '"') return give_up();
      const size_t key_begin = pos_ + 1;
      if (!step_plain_string(text_, pos_)) return give_up();
      const std::string_view key = text_.substr(key_begin, pos_ - 1 - key_begin);
      blanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return give_up();
      ++pos_;
      blanks();
      RR_TRY_STATUS(member(key));
      blanks();
      if (pos_ >= text_.size()) return give_up();
      const char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') return give_up();
      blanks();
    }
    --depth_;
    return {};
  }

  static Status absent_fields(const RecordInfo& info, void* obj, uint64_t seen) {
    if (!apply_absent(info, obj, seen)) return give_up();
    return {};
  }

  std::string_view text_;
  size_t pos_;
  size_t depth_ = 0;
  const TopMember* top_ = nullptr;
  uint32_t top_count_ = 0;
  ScalarSource scalar_;
};

}  // namespace

bool read_bytes_at(std::string_view text, size_t& pos, ReadFn root, void* out) {
  ByteSource src(text, pos);
  if (!root(src, out).ok()) return false;
  pos = src.position();
  return true;
}

bool read_indexed_bytes(std::string_view text, const TopMember* members, uint32_t count, ReadFn root, void* out) {
  ByteSource src(text, members, count);
  return src.read_document(root, out);
}

}  // namespace rr::json::reading

namespace rr::json::detail {

bool read_bytes(std::string_view text, ReadFn root, void* out) {
  reading::ByteSource src(text);
  return src.read_document(root, out);
}

}  // namespace rr::json::detail

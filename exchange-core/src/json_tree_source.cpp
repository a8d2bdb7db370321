// The record reader over a parsed Value: hand-built values, and a lone
// root scalar once it is checked.
#include <string>
#include <utility>

#include "json_reading.hpp"

namespace rr::json::reading {

const Value kNull;

namespace {

class TreeSource final : public detail::Source {
 public:
  TreeSource(const Value* root, std::string suffix) : cur_(root), suffix_(std::move(suffix)) {}

  Status kind(Kind& out) override {
    switch (cur_->type()) {
      case Value::Type::Null: out = Kind::Null; break;
      case Value::Type::Bool: out = Kind::Bool; break;
      case Value::Type::Int:
      case Value::Type::UInt:
      case Value::Type::Double: out = Kind::Number; break;
      case Value::Type::String: out = Kind::String; break;
      case Value::Type::Array: out = Kind::Array; break;
      case Value::Type::Object: out = Kind::Object; break;
    }
    return {};
  }
  Status skip() override { return {}; }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, "a number"));
    integer_readings(*n, as_signed, as_unsigned);
    return {};
  }

  Status read_string(std::string& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    out = *s;
    return {};
  }
  Status read_text(std::string_view& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    out = *s;
    return {};
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, expected));
    if (auto m = to_signed(*n, out, lo, hi, expected)) return fail(std::move(*m));
    return {};
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, expected));
    if (auto m = to_unsigned(*n, out, hi, expected)) return fail(std::move(*m));
    return {};
  }
  Status read_double(double& out) override {
    auto d = cur_->number();
    if (!d) return fail(invalid_type(*cur_, "f64"));
    out = *d;
    return {};
  }
  Status read_bool(bool& out) override {
    const bool* b = cur_->as_bool();
    if (b == nullptr) return fail(invalid_type(*cur_, "a boolean"));
    out = *b;
    return {};
  }
  Status read_decimal(Decimal& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    return decimal_from(*s, out);
  }
  Status read_value(Value& out) override {
    out = *cur_;
    return {};
  }
  Status read_level(BookLevel& out) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "an array of length 2"));
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded");
    for (size_t i = 0; i < a->size() && i < 2; ++i)
      if (!(*a)[i].is_string()) return fail(invalid_type((*a)[i], "a string"));
    if (a->size() < 2) return fail("invalid length " + std::to_string(a->size()) + ", expected an array of length 2");
    if (a->size() > 2)
      return fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
    RR_TRY_STATUS(decimal_from(*(*a)[0].as_string(), out.price));
    return decimal_from(*(*a)[1].as_string(), out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "a sequence"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    out.clear();
    out.reserve(a->size());
    for (const Value& level : *a) {
      cur_ = &level;
      RR_TRY_STATUS(read_level(out.emplace_back()));
    }
    --depth_;
    return {};
  }
  Status read_depth(DepthLevels& out, bool numbers) override { return read_depth_levels(*this, out, numbers); }
  Status scan_keyed_levels(const detail::LevelKeys&, std::vector<BookLevel>&, std::vector<BookLevel>&,
                           bool& scanned) override {
    scanned = false;  // read element by element
    return {};
  }
  Status read_loose(Loose& out) override {
    const Value& v = *cur_;
    out.elements.clear();
    switch (v.type()) {
      case Value::Type::Null:
        out.kind = Loose::Kind::Null;
        out.text = "null";
        return {};
      case Value::Type::Bool:
        out.kind = Loose::Kind::Bool;
        out.text = *v.as_bool() ? "true" : "false";
        return {};
      case Value::Type::Int:
      case Value::Type::UInt:
      case Value::Type::Double:
        out.kind = Loose::Kind::Number;
        out.text = write(v);
        return {};
      case Value::Type::String:
        out.kind = Loose::Kind::String;
        out.text = *v.as_string();
        return {};
      case Value::Type::Object:
        out.kind = Loose::Kind::Object;
        out.text = write(v);
        return {};
      case Value::Type::Array: break;
    }
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    out.kind = Loose::Kind::Array;
    out.text.clear();
    for (const Value& e : *v.as_array()) {
      cur_ = &e;
      RR_TRY_STATUS(read_loose(out.elements.emplace_back()));
    }
    --depth_;
    return {};
  }
  Status read_members(void* ctx, MemberFn member) override {
    const Object* o = cur_->as_object();
    if (o == nullptr) return fail(invalid_type(*cur_, "a map"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    for (const auto& [key, value] : *o) {
      cur_ = &value;
      RR_TRY_STATUS(member(*this, ctx, key));
    }
    --depth_;
    return {};
  }
  Status read_seq(void* ctx, ReadFn element) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "a sequence"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    for (const Value& e : *a) {
      cur_ = &e;
      RR_TRY_STATUS(element(*this, ctx));
    }
    --depth_;
    return {};
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    if (const Object* o = cur_->as_object()) {
      if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
      uint64_t seen = 0;
      for (const auto& [key, value] : *o) {
        int idx = find_field(info, key);
        if (idx < 0) continue;
        const FieldInfo& f = info.fields[idx];
        if (seen & (uint64_t(1) << idx)) return fail("duplicate field `" + std::string(f.key) + "`");
        seen |= uint64_t(1) << idx;
        cur_ = &value;
        RR_TRY_STATUS(f.read(*this, obj));
      }
      for (uint32_t i = 0; i < info.count; ++i) {
        if (seen & (uint64_t(1) << i)) continue;
        const FieldInfo& f = info.fields[i];
        if (f.required) return fail("missing field `" + std::string(f.key) + "`");
        f.absent(obj);
      }
      --depth_;
      return {};
    }
    if (const Array* a = cur_->as_array()) {
      if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
      uint32_t i = 0;
      for (; i < info.count && i < a->size(); ++i) {
        cur_ = &(*a)[i];
        RR_TRY_STATUS(info.fields[i].read(*this, obj));
      }
      for (uint32_t k = i; k < info.count; ++k) {
        const FieldInfo& f = info.fields[k];
        if (f.required) return fail("invalid length " + std::to_string(k) + ", expected " + length_expectation(info));
        f.absent(obj);
      }
      if (a->size() > info.count)
        return fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
      --depth_;
      return {};
    }
    return fail(invalid_type(*cur_, struct_expectation(info)));
  }
  bool take_null() override { return cur_->is_null(); }
  size_t element_hint() override {
    const Array* a = cur_->as_array();
    return a != nullptr ? a->size() : 0;
  }

 private:
  ExchangeError fail(std::string message) { return failure(std::move(message) + suffix_); }

  const Value* cur_;
  std::string suffix_;  // a root scalar read from text keeps its position
  size_t depth_ = 0;
};

}  // namespace

Status read_tree_at(const Value& value, std::string suffix, ReadFn root, void* out) {
  TreeSource src(&value, std::move(suffix));
  return root(src, out);
}

}  // namespace rr::json::reading

namespace rr::json::detail {

Status read_tree(const Value& value, ReadFn root, void* out) { return reading::read_tree_at(value, {}, root, out); }

}  // namespace rr::json::detail

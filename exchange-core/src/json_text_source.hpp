// The record reader over simdjson On Demand: every text the readers from
// bytes give up on, with the failures and positions a caller sees. Syntax
// errors are re-diagnosed by the strict scanner so every message names the
// first offending byte, whatever simdjson's lazy iteration happened to
// notice first.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_flat_record.hpp"
#include "json_levels.hpp"
#include "json_reading.hpp"
#include "json_steps.hpp"

namespace rr::json::reading {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// simdjson needs padding after the bytes; each thread keeps one parser and one
// padded buffer.
struct Workspace {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  bool busy = false;
};

class Lease {
 public:
  explicit Lease(std::string_view text) {
    acquire();
    size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (ws_->capacity < need) {
      size_t cap = std::max(need, std::max<size_t>(ws_->capacity * 2, 4096));
      ws_->buffer.reset(new char[cap]);
      ws_->capacity = cap;
    }
    if (!text.empty()) std::memcpy(ws_->buffer.get(), text.data(), text.size());
    std::memset(ws_->buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data_ = ws_->buffer.get();
    size_ = text.size();
    room_ = ws_->capacity;
  }
  // The padding goes into the body's own spare room (made once when short),
  // so a reply is parsed where it lies instead of in a copy.
  explicit Lease(std::string& body) {
    acquire();
    const size_t size = body.size();
    body.reserve(size + simdjson::SIMDJSON_PADDING);
    body.append(simdjson::SIMDJSON_PADDING, '\0');
    body.resize(size);
    data_ = body.data();
    size_ = size;
    room_ = size + simdjson::SIMDJSON_PADDING;
  }
  ~Lease() {
    ws_->busy = false;
    // One huge body should not pin memory for good.
    if (ws_->capacity > kKeepBytes) {
      ws_->buffer.reset();
      ws_->capacity = 0;
    }
    if (ws_->parser.capacity() > kKeepBytes) ws_->parser = od::parser{};
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  std::string_view text() const { return {data_, size_}; }
  simdjson::simdjson_result<od::document> iterate() {
    if (ws_->parser.capacity() < size_) {
      size_t cap = std::max<size_t>(ws_->parser.capacity() * 2, 4096);
      cap = std::max(size_, std::min(cap, ws_->parser.max_capacity()));
      if (ws_->parser.allocate(cap) != simdjson::SUCCESS) return simdjson::MEMALLOC;
    }
    return ws_->parser.iterate(data_, size_, room_);
  }

 private:
  void acquire() {
    thread_local Workspace tls;
    ws_ = &tls;
    if (ws_->busy) {
      own_ = std::make_unique<Workspace>();
      ws_ = own_.get();
    }
    ws_->busy = true;
  }

  static constexpr size_t kKeepBytes = size_t(4) << 20;
  Workspace* ws_ = nullptr;
  std::unique_ptr<Workspace> own_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// Numbers are converted from their token; the parent's iteration steps over
// the token, which simdjson never has to parse.
inline error_code number_value(od::value& v, Num& out) {
  std::string_view tok = v.raw_json_token();
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  return convert_number(tok, out) == Number::Ok ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
}

// A string token with nothing to unescape or refuse (no backslash, no control
// character): simdjson would only copy it, so a value skipped over is checked
// without unescaping it.
inline bool plain_string(std::string_view tok) {
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"') return false;
  for (size_t i = 1; i + 1 < tok.size(); ++i) {
    const auto c = static_cast<unsigned char>(tok[i]);
    if (c == '\\' || c < 0x20) return false;
  }
  return true;
}

// Any scalar into a Value (for the dynamic value and for messages).
inline error_code scalar_value(od::value& v, od::json_type t, Value& out) {
  switch (t) {
    case od::json_type::string: {
      std::string_view s;
      if (error_code e = v.get_string().get(s)) return e;
      out = Value(s);
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      Num n;
      if (error_code e = number_value(v, n)) return e;
      out = n.value();
      return simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool b;
      if (error_code e = v.get_bool().get(b)) return e;
      out = Value(b);
      return simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (error_code e = v.is_null().get(is_null)) return e;
      if (!is_null) return simdjson::N_ATOM_ERROR;
      out = Value();
      return simdjson::SUCCESS;
    }
    default: return simdjson::INCORRECT_TYPE;
  }
}

// An array element's value; simdjson's get() is for rvalues only.
inline error_code element_value(simdjson::simdjson_result<od::value>& element, od::value& out) {
  return std::move(element).get(out);  // NOLINT(performance-move-const-arg)
}

class TextSource final : public detail::Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  od::value cur;

  Status kind(Kind& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    switch (t) {
      case od::json_type::array: out = Kind::Array; break;
      case od::json_type::object: out = Kind::Object; break;
      case od::json_type::number: out = Kind::Number; break;
      case od::json_type::string: out = Kind::String; break;
      case od::json_type::boolean: out = Kind::Bool; break;
      case od::json_type::null: out = Kind::Null; break;
    }
    return {};
  }
  Status skip() override { return skip(cur); }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    Num n;
    RR_TRY_STATUS(read_number(n, "a number"));
    integer_readings(n, as_signed, as_unsigned);
    return {};
  }

  Status read_string(std::string& out) override {
    std::string_view s;
    if (!plain_text(s)) {
      if (error_code e = cur.get_string().get(s)) return mismatch(e, "a string");
    }
    out.assign(s.data(), s.size());
    return {};
  }
  // simdjson keeps every unescaped string of a document in one buffer.
  Status read_text(std::string_view& out) override {
    if (error_code e = cur.get_string().get(out)) return mismatch(e, "a string");
    return {};
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(read_number(n, expected));
    if (auto m = to_signed(n, out, lo, hi, expected)) return fail(std::move(*m), start());
    return {};
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(read_number(n, expected));
    if (auto m = to_unsigned(n, out, hi, expected)) return fail(std::move(*m), start());
    return {};
  }
  Status read_double(double& out) override {
    Num n;
    RR_TRY_STATUS(read_number(n, "f64"));
    out = n.as_double();
    return {};
  }
  Status read_bool(bool& out) override {
    if (error_code e = cur.get_bool().get(out)) return mismatch(e, "a boolean");
    return {};
  }
  Status read_decimal(Decimal& out) override {
    std::string_view s;
    if (!plain_text(s)) {
      if (error_code e = cur.get_string().get(s)) return mismatch(e, "a string");
    }
    return decimal_from(s, out);
  }
  Status read_value(Value& out) override { return build(cur, out); }
  Status read_level(BookLevel& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("an array of length 2");
    const char* at = start();
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    std::string_view texts[2];
    size_t count = 0;
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      if (count == 2) return fail("trailing characters", v.raw_json_token().data());
      cur = v;
      if (error_code e = v.get_string().get(texts[count])) return mismatch(e, "a string");
      ++count;
    }
    if (count < 2)
      return fail("invalid length " + std::to_string(count) + ", expected an array of length 2", closing_bracket());
    RR_TRY_STATUS(decimal_from(texts[0], out.price));
    return decimal_from(texts[1], out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("a sequence");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    out.clear();
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(read_level(out.emplace_back()));
    }
    --depth_;
    return {};
  }
  size_t element_hint() override {
    const char* at = start();
    return count_elements(at, text_.data() + text_.size());
  }
  // Levels are the bulk of a book message: read in one loop, each decimal
  // straight from its token when the text needs no unescaping.
  Status read_depth(DepthLevels& out, bool numbers) override {
    out = DepthLevels{};
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return skip();
    out.listed = true;
    const char* at = start();
    if (depth_ + 2 <= kMaxDepth && scan_depth(at, text_.data() + text_.size(), numbers, out.levels)) {
      // Scanned whole: simdjson only steps over it.
      od::array scanned;
      std::string_view raw;
      if (error_code e = cur.get_array().get(scanned)) return syntax(e, at);
      if (error_code e = scanned.raw_json().get(raw)) return syntax(e, at);
      return {};
    }
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    out.levels.reserve(count_elements(at, text_.data() + text_.size()));
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      if (out.failure) {
        RR_TRY_STATUS(skip());
        continue;
      }
      if (error_code e = v.type().get(t)) return syntax(e, start());
      if (t != od::json_type::array) {
        out.failure = ExchangeError::deserialization("depth level not an array");
        RR_TRY_STATUS(skip());
        continue;
      }
      RR_TRY_STATUS(read_depth_level(numbers, out));
    }
    --depth_;
    return {};
  }
  // Levels as objects are the bulk of some venues' books: scanned in one pass
  // like the lists of arrays, simdjson only stepping over what was read.
  Status scan_keyed_levels(const detail::LevelKeys& keys, std::vector<BookLevel>& first, std::vector<BookLevel>& second,
                           bool& scanned) override {
    scanned = false;
    const char* at = start();
    if (*at != '[' || depth_ + 2 > kMaxDepth) return {};
    if (!scan_keyed(text_, size_t(at - text_.data()), keys, first, second)) {
      first.clear();
      second.clear();
      return {};
    }
    od::array list;
    std::string_view raw;
    if (error_code e = cur.get_array().get(list)) return syntax(e, at);
    if (error_code e = list.raw_json().get(raw)) return syntax(e, at);
    scanned = true;
    return {};
  }
  Status read_loose(Loose& out) override {
    od::json_type t;
    const char* at = start();
    if (error_code e = cur.type().get(t)) return syntax(e, at);
    out.elements.clear();
    switch (t) {
      case od::json_type::string: {
        std::string_view s;
        if (error_code e = cur.get_string().get(s)) return syntax(e, at);
        out.kind = Loose::Kind::String;
        out.text.assign(s.data(), s.size());
        return {};
      }
      case od::json_type::number: {
        Num checked;
        if (error_code e = number_value(cur, checked)) return syntax(e, at);
        std::string_view tok = cur.raw_json_token();
        while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
        out.kind = Loose::Kind::Number;
        out.text.assign(tok.data(), tok.size());
        return {};
      }
      case od::json_type::array: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = cur.get_array().get(a)) return syntax(e, at);
        out.kind = Loose::Kind::Array;
        out.text.clear();
        for (auto element : a) {
          od::value v;
          if (error_code e = element.get(v)) return syntax(e, nullptr);
          cur = v;
          RR_TRY_STATUS(read_loose(out.elements.emplace_back()));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        Value v;
        RR_TRY_STATUS(build(cur, v));
        out.kind = Loose::Kind::Object;
        out.text = write(v);
        return {};
      }
      default: {
        Value v;
        if (error_code e = scalar_value(cur, t, v)) return syntax(e, at);
        out.kind = v.is_bool() ? Loose::Kind::Bool : Loose::Kind::Null;
        out.text = write(v);
        return {};
      }
    }
  }
  Status read_members(void* ctx, MemberFn member) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::object) return type_error("a map");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::object o;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    std::vector<std::string> seen;
    for (auto item : o) {
      od::field f;
      if (error_code e = std::move(item).get(f)) return syntax(e, nullptr);
      const char* key_at = f.key().raw() - 1;
      std::string_view key;
      if (error_code e = key_of(f, key)) return syntax(e, key_at);
      auto pos = std::lower_bound(seen.begin(), seen.end(), key);
      if (pos != seen.end() && *pos == key) return fail("duplicate field `" + std::string(key) + "`", key_at);
      seen.emplace(pos, key);
      cur = f.value();
      RR_TRY_STATUS(member(*this, ctx, key));
    }
    --depth_;
    return {};
  }
  Status read_seq(void* ctx, ReadFn read_element) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("a sequence");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(read_element(*this, ctx));
    }
    --depth_;
    return {};
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t == od::json_type::object) return read_object(info, obj);
    if (t == od::json_type::array) return read_array(info, obj);
    return type_error(struct_expectation(info));
  }
  bool take_null() override {
    bool is_null = false;
    if (cur.is_null().get(is_null)) return false;  // the real read reports it
    return is_null;
  }

  // Whether simdjson reported a failure: its iteration cannot go on then.
  bool saw_syntax_error = false;

  // Syntax failure: the scanner names the first offending byte; simdjson's
  // own code is the fallback should the scanner find nothing.
  ExchangeError syntax(error_code e, const char* at) {
    saw_syntax_error = true;
    if (auto d = diagnose(text_)) return failure(d->message + position_suffix(text_, d->offset));
    size_t offset = at != nullptr ? size_t(at - text_.data()) : location();
    return failure(std::string("invalid JSON (") + simdjson::error_message(e) + ")" + position_suffix(text_, offset));
  }
  ExchangeError fail(std::string message, const char* at) {
    return failure(std::move(message) + position_suffix(text_, size_t(at - text_.data())));
  }
  ExchangeError fail_at(std::string message, size_t offset) {
    return failure(std::move(message) + position_suffix(text_, offset));
  }

 private:
  const char* start() { return cur.raw_json_token().data(); }

  // The current value's text in place when it is a string with nothing to
  // unescape; false (nothing consumed) otherwise.
  bool plain_text(std::string_view& out) {
    std::string_view tok = cur.raw_json_token();
    if (!plain_string(tok)) return false;
    if (cur.get_raw_json_string().error() != simdjson::SUCCESS) return false;
    while (is_blank(tok.back())) tok.remove_suffix(1);
    out = tok.substr(1, tok.size() - 2);
    return true;
  }

  // A key without escapes is taken in place (the bytes between its quotes,
  // found back from the value through the colon); others are unescaped.
  static error_code key_of(od::field& f, std::string_view& key) {
    const char* begin = f.key().raw();
    const char* p = f.value().raw_json_token().data();
    while (p > begin && is_blank(p[-1])) --p;
    if (p > begin && p[-1] == ':') {
      --p;
      while (p > begin && is_blank(p[-1])) --p;
      if (p > begin && p[-1] == '"') {
        size_t len = size_t(p - 1 - begin);
        if (std::memchr(begin, '\\', len) == nullptr) {
          key = std::string_view(begin, len);
          return simdjson::SUCCESS;
        }
      }
    }
    return f.unescaped_key().get(key);
  }

  // One level (the current value, an array) appended to `out`, or its
  // failure kept there.
  Status read_depth_level(bool numbers, DepthLevels& out) {
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    std::optional<std::string_view> texts[2];
    size_t count = 0;
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      const size_t index = count++;
      if (index > 1) {
        RR_TRY_STATUS(skip());
        continue;
      }
      od::json_type t;
      if (error_code e = v.type().get(t)) return syntax(e, start());
      if (t == od::json_type::string) {
        RR_TRY_STATUS(level_text(v, texts[index].emplace()));
      } else if (t == od::json_type::number && numbers) {
        Num checked;
        if (error_code e = number_value(v, checked)) return syntax(e, start());
        std::string_view tok = v.raw_json_token();
        while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
        texts[index] = tok;
      } else {
        RR_TRY_STATUS(skip());
      }
    }
    --depth_;
    Result<BookLevel> level = depth_level_of(texts[0], texts[1]);
    if (level.ok())
      out.levels.push_back(*level);
    else
      out.failure = std::move(level).error();
    return {};
  }

  // A string's text in place when it holds only characters a decimal is
  // written with (nothing to unescape or to check); others through simdjson.
  Status level_text(od::value& v, std::string_view& out) {
    std::string_view tok = v.raw_json_token();
    while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
    if (tok.size() >= 2 && tok.back() == '"') {
      const std::string_view inner = tok.substr(1, tok.size() - 2);
      bool plain = true;
      for (char c : inner) plain &= (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
      if (plain) {
        out = inner;
        return {};
      }
    }
    if (error_code e = v.get_string().get(out)) return mismatch(e, "a string");
    return {};
  }

  size_t location() {
    auto r = cur.current_location();
    if (r.error()) return text_.size();
    return size_t(r.value_unsafe() - text_.data());
  }

  // The bracket that closed the container just read: the last non-blank byte
  // before the next token.
  const char* closing_bracket() {
    size_t off = location();
    while (off > 0 && is_blank(text_[off - 1])) --off;
    return text_.data() + (off > 0 ? off - 1 : 0);
  }

  ExchangeError type_error(std::string_view expected) {
    const char* at = start();
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, at);
    std::string found;
    if (t == od::json_type::array) {
      found = "sequence";
    } else if (t == od::json_type::object) {
      found = "map";
    } else {
      Value v;
      if (error_code e = scalar_value(cur, t, v)) return syntax(e, at);
      found = describe(v);
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected), at);
  }

  ExchangeError mismatch(error_code e, std::string_view expected) {
    if (e == simdjson::INCORRECT_TYPE) return type_error(expected);
    return syntax(e, start());
  }

  Status read_number(Num& out, const char* expected) {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::number) return type_error(expected);
    if (error_code e = number_value(cur, out)) return syntax(e, start());
    return {};
  }

  Status read_object(const RecordInfo& info, void* obj) {
    if (info.flat && depth_ + 1 <= kMaxDepth) {
      bool done = false;
      RR_TRY_STATUS(read_flat(info, obj, done));
      if (done) return {};
    }
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::object o;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    uint64_t seen = 0;
    for (auto member : o) {
      od::field f;
      if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
      const char* key_at = f.key().raw() - 1;
      std::string_view key;
      if (error_code e = key_of(f, key)) return syntax(e, key_at);
      cur = f.value();
      int idx = find_field(info, key);
      if (idx < 0) {
        RR_TRY_STATUS(skip(cur));
        continue;
      }
      const FieldInfo& fi = info.fields[idx];
      if (seen & (uint64_t(1) << idx)) return fail("duplicate field `" + std::string(fi.key) + "`", key_at);
      seen |= uint64_t(1) << idx;
      RR_TRY_STATUS(fi.read(*this, obj));
    }
    for (uint32_t i = 0; i < info.count; ++i) {
      if (seen & (uint64_t(1) << i)) continue;
      const FieldInfo& fi = info.fields[i];
      if (fi.required) return fail("missing field `" + std::string(fi.key) + "`", closing_bracket());
      fi.absent(obj);
    }
    --depth_;
    return {};
  }

  // A flat record's object read from its bytes (see ScalarSource); `done`
  // stays false, nothing consumed, when it is not in the common form.
  Status read_flat(const RecordInfo& info, void* obj, bool& done) {
    size_t i = size_t(start() - text_.data());
    if (!read_flat_object(text_, i, kMaxDepth - depth_ - 1, info, obj)) return {};
    // Read whole: simdjson only steps over it.
    const char* at = start();
    od::object o;
    std::string_view raw;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    if (error_code e = o.raw_json().get(raw)) return syntax(e, at);
    done = true;
    return {};
  }

  Status read_array(const RecordInfo& info, void* obj) {
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    od::array_iterator it, end;
    if (error_code e = a.begin().get(it)) return syntax(e, at);
    if (error_code e = a.end().get(end)) return syntax(e, at);
    uint32_t i = 0;
    for (; i < info.count && it != end; ++i) {
      od::value v;
      if (error_code e = (*it).get(v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(info.fields[i].read(*this, obj));
      ++it;
    }
    if (i == info.count && it != end) {
      // The record is complete; what follows inside the array is surplus.
      od::value v;
      if (error_code e = (*it).get(v)) return syntax(e, nullptr);
      return fail("trailing characters", v.raw_json_token().data());
    }
    for (uint32_t k = i; k < info.count; ++k) {
      const FieldInfo& fi = info.fields[k];
      if (fi.required)
        return fail("invalid length " + std::to_string(k) + ", expected " + length_expectation(info),
                    closing_bracket());
      fi.absent(obj);
    }
    --depth_;
    return {};
  }

  // An undeclared member's value: walked so that it is still checked.
  Status skip(od::value v) {
    od::json_type t;
    if (error_code e = v.type().get(t)) return syntax(e, v.raw_json_token().data());
    switch (t) {
      case od::json_type::array: {
        const char* at = v.raw_json_token().data();
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = v.get_array().get(a)) return syntax(e, at);
        for (auto element : a) {
          od::value x;
          if (error_code e = element_value(element, x)) return syntax(e, nullptr);
          RR_TRY_STATUS(skip(x));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        const char* at = v.raw_json_token().data();
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::object o;
        if (error_code e = v.get_object().get(o)) return syntax(e, at);
        for (auto member : o) {
          od::field f;
          if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
          std::string_view key;
          if (error_code e = key_of(f, key)) return syntax(e, nullptr);
          RR_TRY_STATUS(skip(f.value()));
        }
        --depth_;
        return {};
      }
      case od::json_type::string: {
        // Consumed all the same: simdjson checks what follows a value it was
        // handed, not one it skips over.
        if (plain_string(v.raw_json_token()) && v.get_raw_json_string().error() == simdjson::SUCCESS) return {};
        std::string_view s;
        if (error_code e = v.get_string().get(s)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      case od::json_type::number: {
        if (short_number(v.raw_json_token())) return {};
        Num scratch;
        if (error_code e = number_value(v, scratch)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      case od::json_type::boolean: {
        bool scratch;
        if (error_code e = v.get_bool().get(scratch)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      default: {
        bool is_null = false;
        error_code e = v.is_null().get(is_null);
        if (e || !is_null) return syntax(e ? e : simdjson::N_ATOM_ERROR, v.raw_json_token().data());
        return {};
      }
    }
  }

  Status build(od::value v, Value& out) {
    od::json_type t;
    const char* at = v.raw_json_token().data();
    if (error_code e = v.type().get(t)) return syntax(e, at);
    switch (t) {
      case od::json_type::array: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = v.get_array().get(a)) return syntax(e, at);
        out = Value(Array{});
        Array& arr = *out.as_array();
        for (auto element : a) {
          od::value x;
          if (error_code e = element_value(element, x)) return syntax(e, nullptr);
          RR_TRY_STATUS(build(x, arr.emplace_back()));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::object o;
        if (error_code e = v.get_object().get(o)) return syntax(e, at);
        out = Value(Object{});
        Object& obj = *out.as_object();
        for (auto member : o) {
          od::field f;
          if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
          std::string_view key;
          if (error_code e = key_of(f, key)) return syntax(e, nullptr);
          Value child;
          RR_TRY_STATUS(build(f.value(), child));
          // A repeated key keeps its last value.
          auto it = obj.find(key);
          if (it != obj.end())
            it->second = std::move(child);
          else
            obj.emplace(std::string(key), std::move(child));
        }
        --depth_;
        return {};
      }
      default:
        if (error_code e = scalar_value(v, t, out)) return syntax(e, at);
        return {};
    }
  }

  std::string_view text_;
  size_t depth_ = 0;
};

}  // namespace rr::json::reading

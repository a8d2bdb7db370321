#include "json_flat_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "json_scan.hpp"
#include "json_steps.hpp"

namespace rr::json::reading {

bool apply_absent(const RecordInfo& info, void* obj, uint64_t seen) {
  const uint64_t all = info.count == 64 ? ~uint64_t(0) : (uint64_t(1) << info.count) - 1;
  const uint64_t missing = all & ~seen;
  for (uint64_t m = missing; m != 0; m &= m - 1)
    if (info.fields[std::countr_zero(m)].required) return false;
  for (uint64_t m = missing; m != 0; m &= m - 1) info.fields[std::countr_zero(m)].absent(obj);
  return true;
}

namespace {

// The keys of the objects of a record last read on this thread, by their
// place in the object, with the field each names: replies of one kind list
// the same keys in the same order, so a key is mostly matched, with its
// closing quote and the colon after it, by comparing sixteen bytes, and is
// neither stepped over nor looked up. A match is the same plain key, so it
// names the same field.
class SeenKeys {
 public:
  // The keys of `info`, held until the object is read: a record read
  // meanwhile on the same slot (a member's reader could read one) finds
  // them held, and matches and keeps nothing.
  class Held {
   public:
    explicit Held(const RecordInfo& info) : keys_(&slot(info)) {
      if (keys_->held_) {
        keys_ = &none();
        return;
      }
      keys_->held_ = true;
      if (keys_->info_ != &info) {
        keys_->info_ = &info;
        keys_->count_ = 0;
      }
    }
    ~Held() { keys_->held_ = false; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    SeenKeys* operator->() const { return keys_; }

   private:
    SeenKeys* keys_;
  };

  // The field the key at p (after its opening quote) names, where it is the
  // key at `place` of the last object, its size set; the `room` bytes at p
  // are text, at least sixteen.
  [[gnu::always_inline]] bool match(uint32_t place, const char* p, size_t room, size_t& size, int& idx) const {
    if (place >= count_) return false;
    const Key& key = keys_[place];
    if (!same(key, 0, p)) return false;
    // A longer key in the next sixteen bytes.
    if (key.size > kShortest && (room < 32 || !same(key, 2, p + 16))) return false;
    size = key.size;
    idx = key.idx;
    return true;
  }

  // Keeps the plain key at `place` of an object of `info`, which the colon
  // follows at once, and the field it names.
  void keep(uint32_t place, std::string_view key, int idx) {
    if (info_ == nullptr || place > count_ || place >= kPlaces || key.size() > kLongest) return;
    std::array<char, 32> bytes{};
    std::array<unsigned char, 32> mask{};
    std::memcpy(bytes.data(), key.data(), key.size());
    bytes[key.size()] = '"';
    bytes[key.size() + 1] = ':';
    std::fill_n(mask.begin(), key.size() + 2, 0xFF);
    Key& kept = keys_[place];
    std::memcpy(kept.bytes.data(), bytes.data(), 32);
    std::memcpy(kept.mask.data(), mask.data(), 32);
    kept.size = uint8_t(key.size());
    kept.idx = int16_t(idx);
    if (place == count_) ++count_;
  }

 private:
  static constexpr uint32_t kPlaces = 32;
  // The longest keys with their quote and colon in sixteen and in 32 bytes.
  static constexpr size_t kShortest = 14, kLongest = 30;
  struct Key {
    std::array<uint64_t, 4> bytes;  // the key, its closing quote and colon, zeros after
    std::array<uint64_t, 4> mask;   // over those
    uint8_t size;
    int16_t idx;  // the field, -1 for none
  };
  // Whether the sixteen bytes at p are the key's from its word `word`.
  [[gnu::always_inline]] static bool same(const Key& key, size_t word, const char* p) {
    uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    return (((lo ^ key.bytes[word]) & key.mask[word]) | ((hi ^ key.bytes[word + 1]) & key.mask[word + 1])) == 0;
  }
  // A few records at once, by where their descriptions are.
  static SeenKeys& slot(const RecordInfo& info) {
    thread_local std::array<SeenKeys, 16> kept;
    return kept[(reinterpret_cast<uintptr_t>(&info) >> 4) * 0x9E3779B97F4A7C15ULL >> 60];
  }
  // Keys of no record, never matched or kept.
  static SeenKeys& none() {
    thread_local SeenKeys keys;
    keys.held_ = false;
    return keys;
  }

  const RecordInfo* info_ = nullptr;
  uint32_t count_ = 0;
  bool held_ = false;
  std::array<Key, kPlaces> keys_;
};

}  // namespace

bool read_flat_object(std::string_view text, size_t& at, size_t room, const RecordInfo& info, void* obj) {
  const size_t n = text.size();
  const char* const s = text.data();
  // Worked on in a local, which no call takes by address, and given back
  // at the end.
  size_t i = at;
  if (i >= n || s[i] != '{') return false;
  ++i;
  uint64_t seen = 0;
  ScalarSource scalar;
  if (next_is(text, i, '}')) {
    at = i + 1;
    return apply_absent(info, obj, seen);
  }
  const SeenKeys::Held seen_keys(info);
  if (!next_is(text, i, '"')) return false;
  for (uint32_t place = 0;; ++place) {
    // i is at the key's opening quote.
    const size_t key_begin = i + 1;
    int idx;
    size_t key_size;
    // The marks after the value's first byte, where the load that ended the
    // key holds them.
    unsigned rest = 0;
    if (key_begin + 16 <= n && seen_keys->match(place, s + key_begin, n - key_begin, key_size, idx)) {
      i = key_begin + key_size + 2;
    } else {
      // The marks of the 16 bytes after the key's opening quote (of those up
      // to the end of the text, near it): they end most keys, and the string
      // values of many members with them.
      unsigned marks = 0;
      bool window = false;
#if defined(__SSE2__)
      if (n >= 16) {
        const size_t base = std::min(key_begin, n - 16);
        marks = detail::plain_marks(s + base, true) >> (key_begin - base);
        window = marks != 0 && s[key_begin + size_t(std::countr_zero(marks))] == '"';
      }
#endif
      if (window) {
        i = key_begin + size_t(std::countr_zero(marks)) + 1;
      } else if (!step_plain_inline(text, i)) {
        return false;
      }
      const std::string_view key(s + key_begin, i - 1 - key_begin);
      if (!next_is(text, i, ':')) return false;
      idx = find_field(info, key);
      if (i == key_begin + key.size() + 1) seen_keys->keep(place, key, idx);
      ++i;
      const size_t after = i + 1 - key_begin;
      if (window && after < 16) rest = marks >> after;
    }
    if (i < n && static_cast<unsigned char>(s[i]) <= ' ') {
      while (i < n && is_blank(s[i])) ++i;
      rest = 0;
    }
    if (i >= n) return false;
    const size_t value_begin = i;
    const bool string = s[i] == '"';
    // Each step leaves i where it was when it fails.
    bool plain;
    if (string) {
      if (rest != 0 && s[i + 1 + size_t(std::countr_zero(rest))] == '"') {
        i += 2 + size_t(std::countr_zero(rest));
        plain = true;
      } else {
        plain = step_plain_inline(text, i);
      }
    } else {
      plain = scan_other_inline(text, i);
    }
    if (idx < 0) {
      // Most values are plain scalars; the strict scanner takes the rest.
      if (!plain && !stepped(text, i, [room](std::string_view t, size_t& k) { return skip_strict(t, k, room); }))
        return false;
    } else {
      const uint64_t bit = uint64_t(1) << idx;
      if ((seen & bit) != 0 || !plain) return false;
      seen |= bit;
      const FieldInfo& field = info.fields[idx];
      // A text member takes a string token as ScalarSource::read_string would.
      if (string && field.text != nullptr) {
        // Appended to the cleared text: the same value, without assign's
        // checks for a source inside the text itself.
        std::string& out = *field.text(obj);
        out.clear();
        out.append(s + value_begin + 1, i - value_begin - 2);
      } else {
        scalar.tok = std::string_view(s + value_begin, i - value_begin);
        if (!field.read(scalar, obj).ok()) return false;
      }
    }
    // Mostly the next key's quote after the comma.
    if (i + 2 <= n && word2(s + i) == word2(",\"")) {
      ++i;
      continue;
    }
    if (next_is(text, i, '}')) break;
    if (i >= n || s[i] != ',') return false;
    ++i;
    if (!next_is(text, i, '"')) return false;
  }
  at = i + 1;
  return apply_absent(info, obj, seen);
}

}  // namespace rr::json::reading

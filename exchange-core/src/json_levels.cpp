#include "json_levels.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "json_reading.hpp"
#include "json_scan.hpp"
#include "json_steps.hpp"

namespace rr::json::reading {

// ---- depth lists in their common form ---------------------------------------
//
// A book is mostly [["price","qty"],...]: scanned straight from the bytes,
// each decimal read in the same pass. Anything out of the common form
// (escapes, odd types, malformed text) makes the scan give up, and the full
// reader takes the list from the start.

namespace {

// A JSON number's token; false when it is not one.
bool scan_number(const char*& p, const char* end, std::string_view& token) {
  const char* begin = p;
  while (p < end && number_char(*p)) ++p;
  token = std::string_view(begin, size_t(p - begin));
  Num checked;
  return !token.empty() && convert_number(token, checked) == Number::Ok;
}

// A price or quantity written as most are: at most 19 digits with at most
// one point among them, as a string's whole text or (where numbers are
// taken) as a number, made into the decimal in the same pass, p moved past
// it. False, p unmoved, for any other form. Inlined, and one body for each
// of the two forms: a call or a test of the form per decimal costs a list's
// level a tenth more.
template <bool Quoted>
[[gnu::always_inline]] inline bool common_decimal_as(const char*& p, const char* end, Decimal& out) {
  const char* const begin = p + (Quoted ? 1 : 0);
  const char* q = begin;
  uint64_t mantissa = 0;  // wraps only past 19 digits, refused below
  for (unsigned d; q < end && (d = unsigned(*q) - unsigned('0')) < 10; ++q) mantissa = mantissa * 10 + d;
  const char* const point = q;
  if (q < end && *q == '.')
    for (unsigned d; ++q < end && (d = unsigned(*q) - unsigned('0')) < 10;) mantissa = mantissa * 10 + d;
  const bool pointed = q != point;
  const size_t digits = size_t(q - begin) - (pointed ? 1 : 0);
  if (digits - 1 >= 19) return false;  // none, or more than a word holds
  if constexpr (Quoted) {
    // A point first or last reads as the decimal parser reads it.
    if (q == end || *q != '"') return false;
  } else if ((pointed && (point == begin || point + 1 == q)) || (*begin == '0' && point != begin + 1 && digits > 1) ||
             (q < end && number_char(*q))) {
    return false;  // no JSON number, or one with an exponent or sign
  }
  if (!out.assign_parts(mantissa, pointed ? uint32_t(q - point - 1) : 0U, false)) return false;
  p = q + (Quoted ? 1 : 0);
  return true;
}

[[gnu::always_inline]] inline bool common_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  if (*p == '"') return common_decimal_as<true>(p, end, out);
  return numbers && common_decimal_as<false>(p, end, out);
}

// A price or quantity out of the common form: a string of decimal
// characters, or a number where those are taken. Kept out of line so that
// the common form's reading needs no stack frame.
[[gnu::noinline]] bool scan_other_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  std::string_view text;
  if (*p == '"') {
    const char* begin = ++p;
    // Anything else of decimal characters (a sign, an exponent, long digits)
    // takes the decimal parser.
    for (; p < end && *p != '"'; ++p)
      if (!number_char(*p)) return false;
    if (p == end) return false;
    text = std::string_view(begin, size_t(p - begin));
    ++p;
  } else if (numbers) {
    const char* begin = p;
    while (p < end && number_char(*p)) ++p;
    text = std::string_view(begin, size_t(p - begin));
    // Only a number a double could refuse is converted as a check; the
    // decimal is read once, from the number's own text, below.
    Num checked;
    if (!short_number(text) && (text.empty() || convert_number(text, checked) != Number::Ok)) return false;
  } else {
    return false;
  }
  Result<Decimal> d = parse_decimal(text);
  if (!d.ok()) return false;
  out = *d;
  return true;
}

// A price or quantity: a string of decimal characters, or a number where
// those are taken.
bool scan_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  return common_decimal(p, end, numbers, out) || scan_other_decimal(p, end, numbers, out);
}

// An element past the second, only checked: a plain ASCII string or a number.
bool scan_extra(const char*& p, const char* end) {
  if (*p == '"') {
    for (++p; p < end && *p != '"'; ++p)
      if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x80) return false;
    if (p == end) return false;
    ++p;
    return true;
  }
  std::string_view token;
  return scan_number(p, end, token);
}

// The elements of the array whose '[' is at `p`, counted over its bytes
// (strings stepped over whole), so that a list read into a vector is
// allocated once; malformed text gives some count, which the read then fails.
// At most one per six bytes (a level's least text, "[1,1],"), so that a list
// of tiny elements never reserves far more than it can fill.
}  // namespace

size_t count_elements(const char* p, const char* end) {
  if (p == end || *p != '[') return 0;
  const char* const first = p;
  size_t depth = 0, commas = 0;
  bool any = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '"') {
      any = true;
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\') ++p;
    } else if (c == '[' || c == '{') {
      any |= depth == 1;
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (depth == 1) {
      if (c == ',')
        ++commas;
      else if (!is_blank(c))
        any = true;
    }
  }
  if (!any) return 0;
  return std::min(commas + 1, size_t(p - first + 1) / 6);
}

// A stream message's levels are scanned into a buffer kept by the thread and
// copied once into a vector of their exact size: no count over the text and
// no growth. A list longer than the buffer (a REST book, up to tens of MB) is
// counted once so that its vector is still allocated once.
constexpr size_t kScratchLevels = 1024;

namespace {

// One list's levels, gathered in one of the thread's buffers until it holds
// kScratchLevels, then straight in `out` with room made once for the rest;
// finish() appends what the buffer still holds.
class GatheredLevels {
 public:
  GatheredLevels(std::vector<BookLevel>& out, size_t buffer) : out_(out), sink_(&buffers()[buffer]) { sink_->clear(); }
  // `room` says, once the buffer is full, how many levels to make room for.
  // Inlined: the scans push every level, and the keyed one is too large for
  // the compiler to inline it there by itself.
  template <class Room>
  [[gnu::always_inline]] void push(const BookLevel& level, Room&& room) {
    if (sink_ != &out_ && sink_->size() == kScratchLevels) {
      out_.reserve(out_.size() + room());
      out_.insert(out_.end(), sink_->begin(), sink_->end());
      sink_ = &out_;
    }
    sink_->push_back(level);
  }
  void finish() {
    if (sink_ != &out_) out_.insert(out_.end(), sink_->begin(), sink_->end());
  }

 private:
  static std::array<std::vector<BookLevel>, 2>& buffers() {
    thread_local std::array<std::vector<BookLevel>, 2> kept;
    return kept;
  }
  std::vector<BookLevel>& out_;
  std::vector<BookLevel>* sink_;
};

}  // namespace

// The levels of the list starting at `p` ('['), `stop` set past its closing
// bracket; false, with `out` cleared, when the list is not in the common form.
bool scan_depth(const char* p, const char* end, bool numbers, std::vector<BookLevel>& out, const char** stop) {
  const char* const list = p;
  out.clear();
  GatheredLevels gathered(out, 0);
  p = skip_blanks(p + 1, end);
  if (p < end && *p == ']') {
    if (stop != nullptr) *stop = p + 1;
    return true;
  }
  for (;;) {
    if (p == end || *p != '[') break;
    p = skip_blanks(p + 1, end);
    BookLevel level;
    if (p == end || !scan_decimal(p, end, numbers, level.price)) break;
    p = skip_blanks(p, end);
    if (p == end || *p != ',') break;
    p = skip_blanks(p + 1, end);
    if (p == end || !scan_decimal(p, end, numbers, level.quantity)) break;
    p = skip_blanks(p, end);
    bool extras_ok = true;
    while (extras_ok && p < end && *p == ',') {
      p = skip_blanks(p + 1, end);
      extras_ok = p < end && scan_extra(p, end);
      p = skip_blanks(p, end);
    }
    if (!extras_ok || p == end || *p != ']') break;
    gathered.push(level, [&] { return count_elements(list, end); });
    p = skip_blanks(p + 1, end);
    if (p == end) break;
    if (*p == ']') {
      gathered.finish();
      if (stop != nullptr) *stop = p + 1;
      return true;
    }
    if (*p != ',') break;
    p = skip_blanks(p + 1, end);
  }
  out.clear();
  return false;
}

namespace {

// ---- levels sent as objects ---------------------------------------------------------
//
// [{"price":P,"qty":Q},...] with the member names of the venue (or one
// level of each side per object): each object walked straight from its
// bytes, its decimals read with parse_decimal as the record reader reads them. A repeated or missing price or quantity,
// a side that is not a plain text, a container or escape anywhere makes the scan give up, and the caller reads the list
// element by element.

// A level's price or quantity out of the common form: a plain string, or a
// number where those are taken; out of line as scan_other_decimal is.
[[gnu::noinline]] bool other_level_decimal(std::string_view text, size_t& i, bool numbers, Decimal& out) {
  std::string_view token;
  if (text[i] == '"') {
    const size_t begin = i + 1;
    if (!step_plain_string(text, i)) return false;
    token = text.substr(begin, i - 1 - begin);
  } else {
    if (!numbers) return false;
    const size_t begin = i;
    while (i < text.size() && number_char(text[i])) ++i;
    token = text.substr(begin, i - begin);
    // Only a number a double could refuse is converted as a check.
    Num checked;
    if (!short_number(token) && (token.empty() || convert_number(token, checked) != Number::Ok)) return false;
  }
  Result<Decimal> d = parse_decimal(token);
  if (!d.ok()) return false;
  out = *d;
  return true;
}

// A price or quantity: a plain string, or a number where those are taken.
bool level_decimal(std::string_view text, size_t& i, bool numbers, Decimal& out) {
  const char* p = text.data() + i;
  if (!common_decimal(p, text.data() + text.size(), numbers, out)) return other_level_decimal(text, i, numbers, out);
  i = size_t(p - text.data());
  return true;
}

// A member name known in advance, as the sixteen bytes that follow its
// opening quote when the text holds it: the name, its closing quote (and
// with `colon` the colon right after it), then anything (masked out). A
// name that leaves no room for those is never matched this way.
struct KeyBytes {
  unsigned __int128 bytes = 0, mask = 0;
  size_t size = 0;
  bool usable = false;

  explicit KeyBytes(std::string_view key, bool colon = false)
      : size(key.size()), usable(!key.empty() && key.size() + (colon ? 1 : 0) < 16) {
    if (!usable) return;
    std::array<char, 16> b{}, m{};
    std::memcpy(b.data(), key.data(), key.size());
    b[key.size()] = '"';
    if (colon) b[key.size() + 1] = ':';
    std::memset(m.data(), 0xff, key.size() + (colon ? 2 : 1));
    std::memcpy(&bytes, b.data(), 16);
    std::memcpy(&mask, m.data(), 16);
  }
  // Whether the name at `word` (the bytes after an opening quote) is this one.
  bool at(unsigned __int128 word) const { return usable && ((word ^ bytes) & mask) == 0; }
};

}  // namespace

// The list starting at text[i] ('['), its levels appended to `first` or
// `second`, `stop` set past its closing bracket; false when it is not in the
// common form.
bool scan_keyed(std::string_view text, size_t i, const detail::LevelKeys& keys, std::vector<BookLevel>& first,
                std::vector<BookLevel>& second, size_t* stop) {
  const size_t n = text.size();
  enum class Member { Price, Quantity, Side, SecondPrice, SecondQuantity, Other };
  const std::array<KeyBytes, 5> names{KeyBytes(keys.price), KeyBytes(keys.quantity), KeyBytes(keys.side),
                                      KeyBytes(keys.second_price),
                                      KeyBytes(keys.second_price.empty() ? std::string_view() : keys.second_quantity)};
  // Where every name is matched from the bytes, a name they do not match is
  // none of them, and is not compared again as a text.
  const bool all_by_bytes =
      names[0].usable && names[1].usable &&
      std::all_of(names.begin() + 2, names.end(), [](const KeyBytes& k) { return k.usable || k.size == 0; });
  const KeyBytes first_side(keys.first_side);
  auto word_at = [&](size_t at) {
    unsigned __int128 word;
    std::memcpy(&word, text.data() + at, 16);
    return word;
  };
  // The position stays in a register: the readers called below move a copy.
  auto step = [&](auto&& read) {
    size_t at = i;
    const bool ok = read(at);
    i = at;
    return ok;
  };
  auto blanks = [&] {
    while (i < n && is_blank(text[i])) ++i;
  };
  // The byte looked at first mostly is the one sought: tested here, without a call.
  auto next_is = [&](char c) { return (i < n && text[i] == c) || reading::next_is(text, i, c); };
  auto decimal = [&](Decimal& out) {
    return step([&](size_t& at) { return level_decimal(text, at, keys.numbers, out); });
  };
  auto plain_string = [&] { return step([&](size_t& at) { return step_plain_inline(text, at); }); };
  // A value of a member no level reads, mostly a short plain text (a time,
  // an id): ended by the word scan here, without a call.
  auto plain_value = [&](size_t& at) {
    if (text[at] != '"') return false;
    const size_t end = detail::plain_run(text, at + 1, true);
    if (end >= n || text[end] != '"') return false;
    at = end + 1;
    return true;
  };
  // The first level's member names in their order, as their bytes with the
  // colon where it came right after: levels mostly repeat the first one's
  // members in the same order, so a name is compared with the one expected
  // in its place before any other, and a name read by none (a time, an id)
  // is not stepped over as a text again.
  struct Expected {
    KeyBytes name{std::string_view()};
    Member member = Member::Other;
  };
  std::array<Expected, 8> expected;
  size_t learned = 0;
  bool learning = true;
  // As with lists of arrays: a stream's book goes through buffers the
  // thread keeps and is copied once at its size; a longer list (a REST
  // book) grows in place past that, so it is never held twice over.
  std::array<GatheredLevels, 2> sides{GatheredLevels(first, 0), GatheredLevels(second, 1)};
  auto no_room = [] { return size_t(0); };
  ++i;
  if (next_is(']')) {
    if (stop != nullptr) *stop = i + 1;
    return true;
  }
  for (;;) {
    if (!next_is('{')) return false;
    ++i;
    BookLevel level, other;
    bool price = false, quantity = false, side = false, to_first = keys.side.empty();
    bool other_price = keys.second_price.empty(), other_quantity = other_price;
    for (size_t place = 0;; ++place) {
      if (!next_is('"')) return false;
      // The names a level reads are matched from the bytes at once; any
      // other name is stepped over, compared as a text only where the bytes
      // could not tell.
      Member member = Member::Other;
      bool matched = false, colon = false;
      const size_t name_at = i + 1;
      const bool by_bytes = i + 17 <= n;
      if (by_bytes) {
        const unsigned __int128 word = word_at(i + 1);
        if (place < learned && expected[place].name.at(word)) {
          member = expected[place].member;
          i += expected[place].name.size + 3;
          matched = colon = true;
        } else {
          for (size_t k = 0; k < names.size(); ++k) {
            if (names[k].at(word)) {
              member = Member(k);
              i += names[k].size + 2;
              matched = true;
              break;
            }
          }
        }
      }
      if (!matched) {
        const size_t key_begin = i + 1;
        if (!plain_string()) return false;
        const std::string_view key = text.substr(key_begin, i - 1 - key_begin);
        if (!by_bytes || !all_by_bytes) {
          if (key == keys.price)
            member = Member::Price;
          else if (key == keys.quantity)
            member = Member::Quantity;
          else if (!keys.side.empty() && key == keys.side)
            member = Member::Side;
          else if (!keys.second_price.empty() && key == keys.second_price)
            member = Member::SecondPrice;
          else if (!keys.second_price.empty() && key == keys.second_quantity)
            member = Member::SecondQuantity;
        }
      }
      if (learning && place < expected.size()) {
        // Only a name matched with its colon is taken, and only from the bytes.
        const bool usable = by_bytes && i < n && text[i] == ':';
        const std::string_view name = text.substr(name_at, i - 1 - name_at);
        expected[place] = Expected{KeyBytes(usable ? name : std::string_view(), true), member};
        learned = place + 1;
      }
      if (!colon) {
        if (!next_is(':')) return false;
        ++i;
      }
      blanks();
      if (i >= n) return false;
      if (member == Member::Price) {
        if (price || !decimal(level.price)) return false;
        price = true;
      } else if (member == Member::Quantity) {
        if (quantity || !decimal(level.quantity)) return false;
        quantity = true;
      } else if (member == Member::Side) {
        const size_t begin = i + 1;
        if (side || text[i] != '"') return false;
        // The first side's text matched from the bytes is plain and ends
        // there; any other is stepped over, and compared as a text only
        // where the bytes could not tell.
        const bool by_side_bytes = first_side.usable && begin + 16 <= n;
        to_first = by_side_bytes && first_side.at(word_at(begin));
        if (to_first) {
          i = begin + first_side.size + 1;
        } else {
          if (!plain_string()) return false;
          to_first = !by_side_bytes && text.substr(begin, i - 1 - begin) == keys.first_side;
        }
        side = true;
      } else if (member == Member::SecondPrice) {
        if (other_price || !decimal(other.price)) return false;
        other_price = true;
      } else if (member == Member::SecondQuantity) {
        if (other_quantity || !decimal(other.quantity)) return false;
        other_quantity = true;
      } else if (!step([&](size_t& at) { return plain_value(at) || skip_strict(text, at, 0); })) {
        return false;
      }
      if (next_is('}')) break;
      if (i >= n || text[i] != ',') return false;
      ++i;
    }
    learning = false;
    if (!price || !quantity || !other_price || !other_quantity) return false;
    sides[to_first ? 0 : 1].push(level, no_room);
    if (!keys.second_price.empty()) sides[1].push(other, no_room);
    ++i;
    if (next_is(']')) {
      sides[0].finish();
      sides[1].finish();
      if (stop != nullptr) *stop = i + 1;
      return true;
    }
    if (i >= n || text[i] != ',') return false;
    ++i;
  }
}

}  // namespace rr::json::reading

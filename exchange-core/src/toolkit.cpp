#include "rr/toolkit.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "rr/fault.hpp"
#include "rr/text.hpp"

namespace rr::toolkit {

// ---- queries -----------------------------------------------------------------

char* Query::member(std::string_view key, size_t room) {
  // Room for a signed order's parameters at once, not a regrowth every few.
  if (text_.empty()) text_.reserve(160);
  const size_t at = text_.size();
  const bool first = at == 0;
  text_.resize(at + size_t(!first) + key.size() + 1 + room);
  char* to = text_.data() + at;
  if (!first) *to++ = '&';
  to = copy_text(to, key);
  *to++ = '=';
  return to;
}

Query& Query::add(std::string_view key, std::string_view value) {
  char* to = member(key, value.size());
  copy_text(to, value);
  return *this;
}

Query& Query::add_text(std::string_view key, std::string_view value) {
  // Written in place at its longest (every byte escaped), then cut to size.
  char* to = member(key, value.size() * 3);
  char* end = percent_encode_into(to, value);
  text_.resize(size_t(end - text_.data()));
  return *this;
}

std::string url_with_query(std::string_view base, std::string_view path, std::string_view query) {
  std::string url;
  url.reserve(base.size() + path.size() + query.size() + 1);
  url += base;
  url += path;
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

// ---- signing -------------------------------------------------------------------

std::string hmac_hex(Hmac hash, std::string_view key, std::string_view message) {
  return hash == Hmac::Sha512 ? hmac_sha512_hex(key, message) : hmac_sha256_hex(key, message);
}

std::string hmac_base64(Hmac hash, std::string_view key, std::string_view message) {
  return base64_encode(hash == Hmac::Sha512 ? hmac_sha512(key, message) : hmac_sha256(key, message));
}

std::string signed_url(std::string_view base, std::string_view path, std::string_view query,
                       std::string_view signature_key, std::string_view signature) {
  std::string url;
  url.reserve(base.size() + path.size() + query.size() + signature_key.size() + signature.size() + 3);
  url += base;
  url += path;
  url += '?';
  url += query;
  url += '&';
  url += signature_key;
  url += '=';
  url += signature;
  return url;
}

HttpRequest keyed_request(HttpMethod method, std::string url, std::string_view key_header, std::string_view api_key) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  request.header(key_header, api_key);
  return request;
}

int64_t timestamp_ms(const Clock& clock, int64_t offset_ms) {
  const int64_t now = clock();
  int64_t sum = 0;
  if (__builtin_add_overflow(now, offset_ms, &sum))
    return offset_ms > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

std::string iso8601_utc_ms(int64_t ms) {
  // Floor division, so instants before the epoch fall on the right day.
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  // Years 0 to 9999 (every signing time) in 64 bits and written by hand: a
  // signed request writes one per call.
  if (days >= -719468 && days < 2932897) {
    const int64_t z = days + 719468;
    const int64_t doe = z % 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + z / 146097 * 400 + (month <= 2 ? 1 : 0);
    if (year <= 9999) {
      char text[] = "0000-00-00T00:00:00.000Z";
      const auto put = [&text](size_t at, int64_t value, size_t width) {
        for (size_t i = at + width; i > at; --i, value /= 10) text[i - 1] = char('0' + value % 10);
      };
      put(0, year, 4);
      put(5, month, 2);
      put(8, day, 2);
      put(11, rest / 3600000, 2);
      put(14, rest / 60000 % 60, 2);
      put(17, rest / 1000 % 60, 2);
      put(20, rest % 1000, 3);
      return std::string(text, sizeof text - 1);
    }
  }
  // Days to civil date (H. Hinnant's algorithm), in 128 bits so no int64
  // instant can overflow it.
  const __int128 z = __int128(days) + 719468;
  const __int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = int64_t(z - era * 146097);
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = int64_t(yoe + era * 400) + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, rest / 3600000, rest / 60000 % 60,
                     rest / 1000 % 60, rest % 1000);
}

// ---- random identifiers --------------------------------------------------------

std::string uuid_v4(std::span<const uint8_t, 16> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<uint8_t, 16> b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

namespace {

// Bumped in a child process after fork(): its copy of a thread's batch below
// is the parent's too, and is thrown away unused.
std::atomic<uint64_t> g_fork_generation{0};

// The generator's bytes drawn a batch at a time for each thread: a draw of
// sixteen costs the generator nearly what a draw of five hundred does.
struct RandomBatch {
  std::array<uint8_t, 512> bytes{};
  size_t used = bytes.size();
  uint64_t generation = ~uint64_t(0);
};

void draw_random(std::span<uint8_t, 16> out) {
  static const bool watching_forks = pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); }) == 0;
  thread_local RandomBatch batch;
  const uint64_t generation = g_fork_generation.load(std::memory_order_relaxed);
  if (!watching_forks) {
    if (RAND_bytes(out.data(), int(out.size())) != 1) throw Fault("random generator failed");
    return;
  }
  if (batch.generation != generation || batch.used + out.size() > batch.bytes.size()) {
    if (RAND_bytes(batch.bytes.data(), int(batch.bytes.size())) != 1) throw Fault("random generator failed");
    batch.used = 0;
    batch.generation = generation;
  }
  std::memcpy(out.data(), batch.bytes.data() + batch.used, out.size());
  std::memset(batch.bytes.data() + batch.used, 0, out.size());
  batch.used += out.size();
}

}  // namespace

std::string random_uuid() {
  std::array<uint8_t, 16> bytes{};
  draw_random(bytes);
  return uuid_v4(bytes);
}

// ---- symbols -------------------------------------------------------------------

Symbol split_by_quote_suffix(std::string_view venue_symbol, std::span<const std::string_view> quotes) {
  for (std::string_view quote : quotes) {
    if (venue_symbol.size() > quote.size() && venue_symbol.ends_with(quote))
      return Symbol::make(venue_symbol.substr(0, venue_symbol.size() - quote.size()), quote);
  }
  return Symbol::make(venue_symbol, "");
}

// ---- venue texts ---------------------------------------------------------------

ExchangeError unknown_text(std::string_view what, std::string_view text) {
  return ExchangeError::deserialization(fmt::format("unknown {} {}", what, debug_str(text)));
}

// ---- orders --------------------------------------------------------------------

Order accepted_order(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id) {
  Order order;
  order.id = std::move(id);
  order.client_order_id = std::move(client_order_id);
  order.symbol = request.symbol;
  order.side = request.side;
  order.order_type = request.order_type;
  order.status = OrderStatus::New;
  order.quantity = request.quantity;
  order.price = request.price;
  return order;
}

// ---- field readers ---------------------------------------------------------------

Result<std::string_view> required_text(const json::Lenient<std::string>& field, std::string_view key) {
  if (!field.value) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(key)));
  return std::string_view(*field.value);
}

Result<Decimal> required_decimal(const json::Lenient<std::string>& field, std::string_view key) {
  RR_TRY(std::string_view text, required_text(field, key));
  return parse_decimal(text);
}

Result<int64_t> time_text_ms(const json::Lenient<std::string>& field, std::string_view key) {
  if (!field.value) return int64_t(0);
  if (std::optional<int64_t> ms = rfc3339_ms(*field.value)) return *ms;
  return ExchangeError::deserialization(fmt::format("bad {} {}", key, debug_str(*field.value)));
}

std::optional<Decimal> lenient_decimal(const json::Lenient<std::string>& field) {
  return field.value ? lenient_decimal(*field.value) : std::nullopt;
}

std::optional<Decimal> lenient_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return std::nullopt;
  Result<Decimal> value = parse_decimal(trimmed);
  if (!value.ok()) return std::nullopt;
  return *value;
}

Result<std::optional<Decimal>> given_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return std::optional<Decimal>();
  // The text as given, so that a failure quotes what the venue sent.
  RR_TRY(Decimal value, parse_decimal(text));
  return std::optional<Decimal>(value);
}

Result<Decimal> given_decimal_or_zero(std::string_view text) {
  RR_TRY(std::optional<Decimal> value, given_decimal(text));
  return value.value_or(Decimal());
}

Result<Decimal> given_decimal_or_zero(const json::Lenient<std::string>& field) {
  if (!field.value) return Decimal();
  return given_decimal_or_zero(*field.value);
}

Result<std::optional<Decimal>> given_decimal(const json::Loose& value, std::string_view key) {
  if (value.is_string()) return given_decimal(value.text);
  if (value.is_number()) {
    RR_TRY(Decimal number, parse_decimal(value.text));
    return std::optional<Decimal>(number);
  }
  if (value.absent() || value.kind == json::Loose::Kind::Null) return std::optional<Decimal>();
  return ExchangeError::deserialization(fmt::format("{} is not a decimal: {}", debug_str(key), json::write(value)));
}

std::optional<Decimal> positive_decimal(std::string_view text) {
  std::optional<Decimal> value = lenient_decimal(text);
  if (!value || !value->is_positive()) return std::nullopt;
  return value;
}

// ---- numbers from text ---------------------------------------------------------

namespace {

constexpr std::string_view kFloatEmpty = "cannot parse float from empty string";
constexpr std::string_view kFloatInvalid = "invalid float literal";
constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
constexpr std::string_view kIntDigit = "invalid digit found in string";
constexpr std::string_view kIntHigh = "number too large to fit in target type";
constexpr std::string_view kIntLow = "number too small to fit in target type";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::variant<double, std::string_view> parse_f64(std::string_view text) {
  if (text.empty()) return kFloatEmpty;
  bool negative = false;
  std::string_view rest = text;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (ascii_iequal(rest, "inf") || ascii_iequal(rest, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (ascii_iequal(rest, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // digits* ['.' digits*] [('e'|'E') [sign] digits+], at least one mantissa digit.
  size_t i = 0;
  const size_t n = rest.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(rest[i])) ++i, ++int_digits;
  const size_t int_end = i;
  if (i < n && rest[i] == '.') {
    ++i;
    while (i < n && is_digit(rest[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return kFloatInvalid;
  const size_t mantissa_end = i;
  int64_t exponent = 0;
  if (i < n && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (rest[i] == '+' || rest[i] == '-')) exp_negative = rest[i++] == '-';
    if (i >= n) return kFloatInvalid;
    for (; i < n && is_digit(rest[i]); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (rest[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return kFloatInvalid;

  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value, std::chars_format::general);
  if (ec == std::errc() && end == rest.data() + n) return negative ? -value : value;
  if (ec != std::errc::result_out_of_range) return kFloatInvalid;
  // Beyond the double range: infinity when the leading significant digit sits
  // above the units, zero below (the grammar was checked above).
  int64_t magnitude = 0;
  bool found = false;
  for (size_t k = 0; k < int_end; ++k) {
    if (rest[k] != '0') {
      magnitude = int64_t(int_end - k);
      found = true;
      break;
    }
  }
  if (!found) {
    for (size_t k = int_end + 1; k < mantissa_end; ++k) {
      if (rest[k] != '0') {
        magnitude = -int64_t(k - int_end - 1);
        found = true;
        break;
      }
    }
  }
  if (!found) return sign * 0.0;
  return magnitude + exponent > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

std::variant<int64_t, std::string_view> parse_i64(std::string_view text) {
  if (text.empty()) return kIntEmpty;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return kIntDigit;
  }
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_digit(c)) return kIntDigit;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, int64_t{10}, &value)) return negative ? kIntLow : kIntHigh;
    if (negative ? __builtin_sub_overflow(value, int64_t(digit), &value)
                 : __builtin_add_overflow(value, int64_t(digit), &value))
      return negative ? kIntLow : kIntHigh;
  }
  return value;
}

std::variant<uint64_t, std::string_view> parse_u64(std::string_view text) {
  if (text.empty()) return kIntEmpty;
  uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return kIntDigit;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return kIntHigh;
  }
  return value;
}

std::optional<uint64_t> plus_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  auto parsed = parse_u64(text);
  if (const uint64_t* value = std::get_if<uint64_t>(&parsed)) return *value;
  return std::nullopt;
}

// ---- times from text -----------------------------------------------------------

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The number of exactly `width` digits at `pos`, or -1.
int64_t fixed_digits(std::string_view text, size_t pos, size_t width) {
  if (pos + width > text.size()) return -1;
  int64_t value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<int64_t> utc_time_ms(std::string_view text) {
  // 0123456789012345678
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const int64_t year = fixed_digits(text, 0, 4), month = fixed_digits(text, 5, 2), day = fixed_digits(text, 8, 2);
  const int64_t hour = fixed_digits(text, 11, 2), minute = fixed_digits(text, 14, 2);
  const int64_t second = fixed_digits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return std::nullopt;
  if (day > days_in_month(year, month)) return std::nullopt;
  size_t pos = 19;
  int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t first = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      if (pos - first < 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    for (size_t taken = pos - first; taken < 3; ++taken) millis *= 10;
  }
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size()) return std::nullopt;
  const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000 + millis;
}

std::optional<int64_t> rfc3339_ms(std::string_view text) {
  size_t at = 0;
  // `width` digits at the cursor, or nothing.
  const auto digits = [&text, &at](size_t width) -> std::optional<int64_t> {
    const int64_t value = fixed_digits(text, at, width);
    if (value < 0) return std::nullopt;
    at += width;
    return value;
  };
  const auto take = [&text, &at](char c) {
    if (at >= text.size() || (text[at] != c && !(c >= 'A' && c <= 'Z' && text[at] == c - 'A' + 'a'))) return false;
    ++at;
    return true;
  };
  const std::optional<int64_t> year = digits(4);
  if (!year || !take('-')) return std::nullopt;
  const std::optional<int64_t> month = digits(2);
  if (!month || !take('-')) return std::nullopt;
  const std::optional<int64_t> day = digits(2);
  if (!day || !take('T')) return std::nullopt;
  const std::optional<int64_t> hour = digits(2);
  if (!hour || !take(':')) return std::nullopt;
  const std::optional<int64_t> minute = digits(2);
  if (!minute || !take(':')) return std::nullopt;
  const std::optional<int64_t> second = digits(2);
  if (!second) return std::nullopt;
  int64_t millis = 0;
  if (take('.')) {
    size_t fraction = 0;
    while (at < text.size() && is_digit(text[at])) {
      if (fraction < 3) millis = millis * 10 + (text[at] - '0');
      ++fraction;
      ++at;
    }
    if (fraction == 0) return std::nullopt;
    for (size_t i = fraction; i < 3; ++i) millis *= 10;
  }
  int64_t offset_minutes = 0;
  if (!take('Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int64_t sign = text[at] == '-' ? -1 : 1;
    ++at;
    const std::optional<int64_t> offset_hours = digits(2);
    if (!offset_hours || !take(':')) return std::nullopt;
    const std::optional<int64_t> offset_mins = digits(2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  }
  if (at != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // A leap second (60) is the instant it extends.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

// ---- candle rows ---------------------------------------------------------------

namespace {

Result<double> number_from_text(std::string_view text) {
  auto parsed = parse_f64(text);
  if (const double* v = std::get_if<double>(&parsed)) return *v;
  return ExchangeError::deserialization(
      fmt::format("kline field not a number: {}", std::get<std::string_view>(parsed)));
}

}  // namespace

Result<double> kline_number(const json::Value& field) {
  const std::string* text = field.as_string();
  if (text == nullptr) return ExchangeError::deserialization("kline field not a string");
  return number_from_text(*text);
}

Result<Candle> kline_row(std::span<const json::Value> row) {
  if (row.size() < 6) return ExchangeError::deserialization("kline row too short");
  const std::optional<int64_t> open_time = row[0].is_integer() ? row[0].to_i64() : std::nullopt;
  if (!open_time) return ExchangeError::deserialization("kline open time not an integer");
  RR_TRY(double open, kline_number(row[1]));
  RR_TRY(double high, kline_number(row[2]));
  RR_TRY(double low, kline_number(row[3]));
  RR_TRY(double close, kline_number(row[4]));
  RR_TRY(double volume, kline_number(row[5]));
  return checked_candle(open, high, low, close, volume, *open_time);
}

Result<Candle> kline_row_from_texts(std::span<const std::string> row, std::string_view time_name) {
  if (row.size() < 6) return ExchangeError::deserialization("kline row too short");
  auto start = parse_i64(row[0]);
  if (const auto* reason = std::get_if<std::string_view>(&start))
    return ExchangeError::deserialization(fmt::format("kline {} not an integer: {}", time_name, *reason));
  RR_TRY(double open, number_from_text(row[1]));
  RR_TRY(double high, number_from_text(row[2]));
  RR_TRY(double low, number_from_text(row[3]));
  RR_TRY(double close, number_from_text(row[4]));
  RR_TRY(double volume, number_from_text(row[5]));
  return checked_candle(open, high, low, close, volume, std::get<int64_t>(start));
}

Result<std::vector<BookLevel>> book_level_from_text_or_numbers(const std::vector<TextOrNumberLevel>& levels) {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(levels.size());
  for (const auto& [price, quantity] : levels) texts.emplace_back(price.text, quantity.text);
  return rr::book_level_from_texts(texts);
}

Result<BookLevel> text_or_number_level(const TextOrNumberLevel& level) {
  RR_TRY(Decimal price, parse_decimal(level.first.text));
  RR_TRY(Decimal quantity, parse_decimal(level.second.text));
  return BookLevel{price, quantity};
}

// ---- refusals every venue shares -------------------------------------------------

ExchangeError no_test_environment(std::string_view venue) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 fmt::format("{}: no test environment; connect without testnet", venue));
}

ExchangeError missing_order_id() { return ExchangeError::deserialization("missing order id"); }

ExchangeError leg_without_answer() {
  return ExchangeError::exchange("no_answer",
                                 "the venue's answer names no outcome for this leg; it may or may not have been "
                                 "placed, so reconcile it with the open orders before sending it again");
}

ExchangeError batch_symbols_differ() {
  return ExchangeError::invalid_order("every leg of this venue's batch must name the same symbol");
}

ExchangeError venue_invalid_order(std::string_view code, std::string_view message) {
  return ExchangeError::invalid_order(fmt::format("{} (code {})", message, code));
}

}  // namespace rr::toolkit

rr::Status rr::json::Codec<rr::toolkit::TextOrNumber>::read(detail::Source& source, rr::toolkit::TextOrNumber& out) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::Number) {
    Value number;
    RR_TRY_STATUS(source.read_value(number));
    out.text = write(number);
    return {};
  }
  Status status = source.read_string(out.text);
  if (!status.ok() && kind != Kind::String) {
    // The reader's own wording of what it found, naming both forms.
    std::string& message = status.error().message;
    const size_t at = message.find(" at line ");
    message.insert(at == std::string::npos ? message.size() : at, " or a number");
  }
  return status;
}

rr::Status rr::json::Codec<rr::toolkit::TextTime>::read(detail::Source& source, rr::toolkit::TextTime& out) {
  out.ms = 0;
  out.unread.reset();
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::Null) return source.skip();
  if (kind != Kind::String) return source.read_loose(out.unread.emplace());
  std::string_view text;
  RR_TRY_STATUS(source.read_text(text));
  if (std::optional<int64_t> ms = rr::toolkit::rfc3339_ms(text)) {
    out.ms = *ms;
    return {};
  }
  Loose& unread = out.unread.emplace();
  unread.kind = Loose::Kind::String;
  unread.text = std::string(text);
  return {};
}

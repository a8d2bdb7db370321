#pragma once
// Venue-neutral building blocks of the REST adapters: query building and
// signing, judging a reply by its status, splitting a venue pair at a known
// quote suffix, venue-text maps, level texts, candle rows and page walks.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "rr/candles.hpp"
#include "rr/clock.hpp"
#include "rr/crypto.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/pages.hpp"
#include "rr/positions.hpp"
#include "rr/records.hpp"
#include "rr/refusals.hpp"
#include "rr/replies.hpp"
#include "rr/result.hpp"
#include "rr/text.hpp"
#include "rr/transport.hpp"

namespace rr::toolkit {

// ---- queries -----------------------------------------------------------------

// "k=v&k=v" in the order the pairs are added.
class Query {
 public:
  Query() = default;
  // A value the adapter itself chose (a venue word, digits): added as is.
  Query& add(std::string_view key, std::string_view value);
  // A text that came from the caller: percent-encoded, so it can neither add
  // a parameter nor change what the signature covers.
  Query& add_text(std::string_view key, std::string_view value);
  template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
  Query& add_int(std::string_view key, I value) {
    return add(key, std::to_string(value));
  }

  bool empty() const { return text_.empty(); }
  const std::string& str() const& { return text_; }
  std::string str() && { return std::move(text_); }

 private:
  // Writes "&key=" (no '&' first) and leaves room for `room` more bytes;
  // where the value goes.
  char* member(std::string_view key, size_t room);

  std::string text_;
};

// "{base}{path}" when the query is empty, else "{base}{path}?{query}".
std::string url_with_query(std::string_view base, std::string_view path, std::string_view query);

// ---- signing -------------------------------------------------------------------

enum class Hmac : uint8_t { Sha256, Sha512 };

// The tag of `message` under `key`, as lower-case hexadecimal.
std::string hmac_hex(Hmac hash, std::string_view key, std::string_view message);
// The same tag in standard base64 with padding.
std::string hmac_base64(Hmac hash, std::string_view key, std::string_view message);

// "{base}{path}?{query}&{signature_key}={signature}": the signature last.
std::string signed_url(std::string_view base, std::string_view path, std::string_view query,
                       std::string_view signature_key, std::string_view signature);

// A request with no body whose only header carries the API key.
HttpRequest keyed_request(HttpMethod method, std::string url, std::string_view key_header, std::string_view api_key);

// One clock reading plus the venue's offset, in milliseconds. A clock that
// reads before the epoch throws its Fault here, before anything is built.
int64_t timestamp_ms(const Clock& clock, int64_t offset_ms);

// Milliseconds since the epoch as UTC date and time, proleptic Gregorian:
// "2024-03-05T07:08:09.012Z" (the year has at least four digits).
std::string iso8601_utc_ms(int64_t ms);
// An RFC 3339 date and time ("2023-09-25T07:49:37.708706Z", or with an
// offset "+02:00" in place of Z) as milliseconds since the epoch, digits
// past the millisecond dropped; nothing for a text of any other form or a
// date that does not exist. Years 0000 to 9999.
std::optional<int64_t> rfc3339_ms(std::string_view text);

// ---- random identifiers --------------------------------------------------------

// 16 bytes as a version-4 UUID: the version and variant bits set, written in
// the 8-4-4-4-12 lower-case form.
std::string uuid_v4(std::span<const uint8_t, 16> bytes);
// A fresh version-4 UUID from OpenSSL's generator. A generator that cannot
// give bytes throws the Fault "random generator failed".
std::string random_uuid();
// Where an adapter takes its UUIDs from: random_uuid, or a fixed sequence in tests.
using UuidSource = std::function<std::string()>;

// ---- replies -------------------------------------------------------------------

inline bool is_success_status(uint16_t status) { return status >= 200 && status <= 299; }

// A transport error unchanged; a 2xx reply's body; any other reply through
// the venue's mapper (which sees the whole reply, headers included).
template <class Mapper>
Result<std::string> judge_reply(Result<HttpResponse> outcome, Mapper&& map_error) {
  if (!outcome.ok()) return std::move(outcome).error();
  HttpResponse& response = outcome.value();
  if (is_success_status(response.status)) return std::move(response.body);
  return ExchangeError(map_error(static_cast<const HttpResponse&>(response)));
}

template <class Mapper>
Result<std::string> send_judged(Transport& transport, const HttpRequest& request, Mapper&& map_error) {
  return judge_reply(transport.execute(request), std::forward<Mapper>(map_error));
}

// ---- symbols -------------------------------------------------------------------

// Base and quote written together, as most venues name a pair (BTCUSDT).
inline std::string joined_symbol(const Symbol& symbol) { return symbol.base + symbol.quote; }

// The first suffix of `quotes` (tried in order, compared exactly) that ends
// the text and leaves at least one character before it is the quote; without
// one the whole text is the base and the quote is empty. Both parts go
// through Symbol::make, so matching happens before upper-casing.
Symbol split_by_quote_suffix(std::string_view venue_symbol, std::span<const std::string_view> quotes);

// ---- venue texts ---------------------------------------------------------------

template <class E>
struct TextMapEntry {
  std::string_view text;
  E value;
};

// Deserialization "unknown {what} {text}", the text quoted and escaped.
ExchangeError unknown_text(std::string_view what, std::string_view text);

// Exact, case-sensitive lookup; the first matching row wins.
template <class E>
Result<E> map_text(std::span<const TextMapEntry<E>> table, std::string_view text, std::string_view what) {
  for (const auto& row : table)
    if (row.text == text) return row.value;
  return unknown_text(what, text);
}

// ---- orders --------------------------------------------------------------------

// The order an accepted placement stands for: the request's symbol, side,
// type, quantity and price under the venue's `id`, New, nothing filled yet.
Order accepted_order(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id);

// ---- book levels ---------------------------------------------------------------

// One level kept as the venue's two texts (a JSON array of exactly two
// strings), so that decimals are read when the caller converts, in its order,
// with book_level_from_texts.
using TextLevel = std::pair<std::string, std::string>;

// A JSON string, or a JSON number kept as its shortest JSON text (some venues
// send the levels of one book either way).
struct TextOrNumber {
  std::string text;
};
using TextOrNumberLevel = std::pair<TextOrNumber, TextOrNumber>;
// book_level_from_texts of such levels.
Result<std::vector<BookLevel>> book_level_from_text_or_numbers(const std::vector<TextOrNumberLevel>& levels);
// One such level, as book_level_from_texts reads it.
Result<BookLevel> text_or_number_level(const TextOrNumberLevel& level);
// Such levels read straight from the reply (see LevelList).
using TextOrNumberLevels = LevelList<TextOrNumberLevel, &text_or_number_level>;

// ---- field readers ---------------------------------------------------------------

// Stream records hold their members as json::Lenient (and depth lists as
// DepthLevels, read with depth_levels): the venue code reads each member with
// these, in the order its messages are judged.

// The member's text; "missing string field {key}" (key quoted) when it is
// absent or not a string.
Result<std::string_view> required_text(const json::Lenient<std::string>& field, std::string_view key);
// parse_decimal of required_text.
Result<Decimal> required_decimal(const json::Lenient<std::string>& field, std::string_view key);
// A record's time given as an RFC 3339 text (rfc3339_ms), in milliseconds
// since the epoch: 0 where the member holds no text (the venue gave no time),
// and Deserialization "bad {key} {text}" for a text of any other form.
Result<int64_t> time_text_ms(const json::Lenient<std::string>& field, std::string_view key);
// A time member given as an RFC 3339 text, turned into milliseconds as it is
// read (rfc3339_ms), without a copy of the text. `unread` keeps any other
// value given (a text of another form, or a value that is no text; absent
// and null keep nothing) for the venue to judge in its own order.
struct TextTime {
  int64_t ms = 0;
  std::optional<json::Loose> unread;
};

// A decimal where the venue may send "", "null" or junk for "none": the text
// trimmed, then read; none when it is empty, "null" or unreadable.
std::optional<Decimal> lenient_decimal(std::string_view text);
// The same for a member; none too when it is absent or not a string.
std::optional<Decimal> lenient_decimal(const json::Lenient<std::string>& field);
// lenient_decimal, and none unless positive.
std::optional<Decimal> positive_decimal(std::string_view text);

// ---- numbers from text ---------------------------------------------------------

// A binary 64-bit float: optional sign, then digits with an optional point
// and exponent, or inf, infinity, nan in any case; nothing around it. The
// failure is a fixed reason: "cannot parse float from empty string" or
// "invalid float literal". Out-of-range magnitudes become infinity or zero.
std::variant<double, std::string_view> parse_f64(std::string_view text);

// A signed 64-bit decimal integer with an optional sign and nothing around
// it. Reasons: "cannot parse integer from empty string", "invalid digit found
// in string", "number too large to fit in target type", "number too small to
// fit in target type".
std::variant<int64_t, std::string_view> parse_i64(std::string_view text);

// An unsigned 64-bit decimal integer: digits only, a sign is refused
// ("invalid digit found in string"); the other reasons as above.
std::variant<uint64_t, std::string_view> parse_u64(std::string_view text);
// The same, where a text may also carry a leading '+'; nullopt when it does not read.
std::optional<uint64_t> plus_u64(std::string_view text);

// |value| as unsigned, the most negative value included.
constexpr uint64_t magnitude(int64_t value) { return value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value); }

// ---- times from text -----------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS", optionally followed by a fraction of a second (cut to
// milliseconds) and a "Z", read as UTC: milliseconds since the Unix epoch.
// Nothing else is accepted (no offsets, no blanks); nullopt for any other
// text or for a date or time that does not exist.
std::optional<int64_t> utc_time_ms(std::string_view text);

// ---- candle rows ---------------------------------------------------------------

// One OHLCV field of a row: a JSON string holding a float.
// "kline field not a string" / "kline field not a number: {reason}".
Result<double> kline_number(const json::Value& field);

// [open time (JSON integer fitting 64 bits signed), open, high, low, close,
// volume, ...]: checked in that order ("kline row too short", "kline open
// time not an integer", the field texts above), then candle_validate.
Result<Candle> kline_row(std::span<const json::Value> row);

// A row of texts whose first is the start time as integer text
// ("kline {time_name} not an integer: {reason}"); the others as above.
Result<Candle> kline_row_from_texts(std::span<const std::string> row, std::string_view time_name = "start");

// ---- replies judged by their body -----------------------------------------------

// For venues whose body carries its own verdict whatever the HTTP status: the
// body checker's failure to decode is refined by the reply's status
// (enrich_decode_error), and a rate limit without a delay takes the reply's
// Retry-After. A success passes unchanged.
template <class T>
Result<T> refine_body_verdict(const HttpResponse& response, Result<T> verdict) {
  if (verdict.ok()) return verdict;
  ExchangeError error = enrich_decode_error(response, std::move(verdict).error());
  if (error.kind == ErrorKind::RateLimited && !error.retry_after) error.retry_after = read_retry_after(response);
  return error;
}

// A reply read once, straight from its body, as `Reply` (the venue's envelope
// with its payload as records) when `accepted(reply)` holds; any other reply
// goes to the venue's `judge(response)` first, so a refusal keeps the verdict
// and texts it always had, and then fails as the typed read failed.
template <class Reply, class Accepted, class Judge>
Result<Reply> read_accepted(Result<HttpResponse> outcome, Accepted accepted, Judge judge) {
  if (!outcome.ok()) return std::move(outcome).error();
  HttpResponse& response = outcome.value();
  Result<Reply> reply = json::read_body<Reply>(response.body);
  if (!reply.ok() || !accepted(*reply)) RR_TRY_STATUS(judge(response));
  return reply;
}

// The envelope most venues wrap a reply in: a code text and the payload.
template <class T>
struct CodeData {
  std::string code;
  T data;
};
template <class T>
constexpr auto describe_json(json::Tag<CodeData<T>>) {
  return json::record<CodeData<T>>("Envelope", json::field("code", &CodeData<T>::code),
                                   json::field("data", &CodeData<T>::data));
}

// The payload of a {"code", "data"} reply as T: read once, in place, when the
// code is `accepted_code`; any other reply goes through the venue's `judge`
// (which hands out the data as a json::Value) and is read from that, as ever.
template <class T, class Judge>
Result<T> read_code_data(Result<HttpResponse> outcome, std::string_view accepted_code, Judge judge) {
  RR_TRY(CodeData<T> reply,
         read_accepted<CodeData<T>>(
             std::move(outcome), [accepted_code](const CodeData<T>& r) { return r.code == accepted_code; },
             [&](const HttpResponse& response) -> Result<CodeData<T>> {
               RR_TRY(json::Value data, judge(response));
               RR_TRY(T payload, json::read<T>(data));
               return CodeData<T>{std::string(accepted_code), std::move(payload)};
             }));
  return std::move(reply.data);
}

// ---- refusals every venue shares -------------------------------------------------

// Exchange "unsupported": "{venue}: no test environment; connect without testnet".
ExchangeError no_test_environment(std::string_view venue);
// Deserialization "missing order id": the venue accepted an order without naming it.
ExchangeError missing_order_id();
// Exchange "no_answer": the venue's batch answer does not cover one leg.
ExchangeError leg_without_answer();
// InvalidOrder: a venue whose batch names one symbol cannot carry legs of several.
ExchangeError batch_symbols_differ();
// InvalidOrder for a venue's refusal of the request by its code, the code kept
// beside the venue's text: "{message} (code {code})".
ExchangeError venue_invalid_order(std::string_view code, std::string_view message);

// ---- figures as the venue gave them --------------------------------------------------

// A decimal the venue may leave out: none for an absent member's "" (and the
// venue's "null"); any other text must read, else the record fails.
Result<std::optional<Decimal>> given_decimal(std::string_view text);
// given_decimal, 0 when none is given (a sum that has nothing in it yet).
Result<Decimal> given_decimal_or_zero(std::string_view text);
// The same for a stream member; a member that is no string (null) is none.
Result<Decimal> given_decimal_or_zero(const json::Lenient<std::string>& field);
// A member kept as written: none when absent, null or ""; a text or a number
// read as the venue wrote it; anything else fails naming `key`.
Result<std::optional<Decimal>> given_decimal(const json::Loose& value, std::string_view key);

}  // namespace rr::toolkit

template <>
struct rr::json::Codec<rr::toolkit::TextOrNumber> {
  static Status read(detail::Source& source, rr::toolkit::TextOrNumber& out);
};
template <>
struct rr::json::Codec<rr::toolkit::TextTime> {
  static Status read(detail::Source& source, rr::toolkit::TextTime& out);
};
// A time is a scalar member: the records holding one stay read straight
// from their bytes.
template <>
struct rr::json::detail::is_scalar_member<rr::toolkit::TextTime> : std::true_type {};

/*
 * Checks and repairs UTF-8, inflates gzip payloads under a size cap, and strips the private parts
 * of a URL. Validation and lossy decoding share one scan: a fast pass skips ASCII, then a sequence
 * decoder judges the next non-ASCII bytes, and the caller either stops or substitutes. The
 * inflater allocates its zlib state once in the constructor and resets it at the start of each
 * run, so an earlier failed run does not affect the next.
 */
#include "text.hpp"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace rr::net {
namespace {

// Length of the UTF-8 sequence at p[0..n): `complete` says whether it is a
// whole well-formed scalar; otherwise the result is the length of the maximal
// ill-formed prefix (at least 1), as the replacement rule needs.
size_t sequence(const unsigned char* p, size_t n, bool& complete) {
  const unsigned char b0 = p[0];
  complete = false;
  if (b0 < 0x80) {
    complete = true;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, and 80..BF are continuation bytes, so they fall
  // through to the one-byte error below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return 1;
  for (size_t i = 2; i < need; ++i) {
    // For E2 82 41 this returns 2: one replacement covers E2 82, and 41 is then read afresh as
    // 'A'.
    if (i >= n || p[i] < 0x80 || p[i] > 0xBF) return i;
  }
  complete = true;
  return need;
}

// Bytes from `i` on that are ASCII, eight at a time.
size_t skip_ascii(const unsigned char* p, size_t i, size_t n) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A set top bit marks a non-ASCII byte somewhere in the word; the byte loop below finds
    // exactly where.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i >= n) return true;
    bool complete;
    i += sequence(p + i, n - i, complete);
    if (!complete) return false;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n + 16);
  size_t i = 0;
  while (i < n) {
    size_t j = skip_ascii(p, i, n);
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= n) break;
    bool complete;
    size_t len = sequence(p + i, n - i, complete);
    if (complete) {
      out.append(bytes.data() + i, len);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

Gunzip::Gunzip() : z_(nullptr) {
  auto* z = new z_stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not a zlib one.
  if (inflateInit2(z, 16 + MAX_WBITS) == Z_OK) {
    z_ = z;
  } else {
    delete z;
  }
}

Gunzip::~Gunzip() {
  if (z_ != nullptr) {
    inflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
}

Gunzip::Outcome Gunzip::run(std::string_view bytes, std::string& out, size_t limit) {
  out.clear();
  // zlib counts input in 32 bits, so a longer payload is refused rather than cut short by the
  // cast.
  if (z_ == nullptr || bytes.size() > UINT32_MAX) return Outcome::Corrupt;
  auto* z = static_cast<z_stream*>(z_);
  if (inflateReset(z) != Z_OK) return Outcome::Corrupt;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z->avail_in = static_cast<uInt>(bytes.size());
  size_t chunk = std::max<size_t>(out.capacity(), bytes.size() * 4 + 256);
  while (true) {
    const size_t have = out.size();
    // Room for one byte past the limit tells an exact fit from an overflow.
    size_t room = limit - have;
    // `have` never exceeds `limit` here, so the subtraction cannot wrap; the guard keeps an
    // unlimited `limit` from wrapping to 0. With a limit of 10, room is 11, and an 11th byte
    // proves the overflow.
    if (room < SIZE_MAX) ++room;
    chunk = std::min({chunk, room, size_t(UINT32_MAX)});
    out.resize(have + chunk);
    z->next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z->avail_out = static_cast<uInt>(chunk);
    int rc = inflate(z, Z_NO_FLUSH);
    out.resize(have + (chunk - z->avail_out));
    if (out.size() > limit) {
      // Swapping, unlike clear(), also releases the memory.
      std::string().swap(out);
      return Outcome::TooLarge;
    }
    if (rc == Z_STREAM_END) return Outcome::Done;
    if (rc == Z_OK || (rc == Z_BUF_ERROR && z->avail_out == 0)) {
      // Only spare output room proves the input ran out early; with a full buffer zlib may still
      // hold output, so the loop goes on.
      if (z->avail_in == 0 && z->avail_out != 0) return Outcome::Corrupt;  // truncated
      // The output roughly doubles each round until the steps reach 1 MiB.
      chunk = std::min<size_t>(out.size() + 256, 1u << 20);
      continue;
    }
    return Outcome::Corrupt;
  }
}

std::string redact_url(std::string_view url) {
  std::string text(url);
  CURLU* u = curl_url();
  if (u != nullptr) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
    // Lets curl parse schemes it has no transfer support for.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
      curl_url_set(u, CURLUPART_USER, nullptr, 0);
      curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
      curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
      curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
      char* out = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &out, 0) == CURLUE_OK && out != nullptr) {
        std::string s(out);
        curl_free(out);
        return s;
      }
    }
  }
  // Not a URL curl can read: still never show what follows '?' or '#'.
  size_t cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  size_t scheme = text.find("://");
  size_t at = text.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  // A '/' before the '@' means the '@' belongs to the path, not to user info; with no '/', npos
  // compares greater and the erase goes ahead.
  if (scheme != std::string::npos && at != std::string::npos && text.find('/', scheme + 3) > at) {
    text.erase(scheme + 3, at - (scheme + 3) + 1);
  }
  return text;
}

}  // namespace rr::net

#pragma once
// Byte-level helpers of the transports: UTF-8, gzip, URL redaction.
#include <optional>
#include <string>
#include <string_view>

namespace rr::net {

// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence
// with U+FFFD; never fails.
std::string utf8_lossy(std::string_view bytes);

// Inflates one gzip member into `out`, keeping its inflate state between
// calls. Inflating stops once the output would pass `limit` bytes: a small
// payload can stand for an enormous text.
class Gunzip {
 public:
  enum class Outcome { Done, Corrupt, TooLarge };

  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  // Corrupt covers a damaged or truncated stream.
  Outcome run(std::string_view bytes, std::string& out, size_t limit);

 private:
  void* z_;  // z_stream, null when zlib could not be set up
};

// The URL without user info, query and fragment: what an error text may show.
std::string redact_url(std::string_view url);

}  // namespace rr::net

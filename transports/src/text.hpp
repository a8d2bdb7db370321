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

// Inflates one gzip member into `out`; false when the stream is corrupt or
// truncated. Keeps its inflate state between calls.
class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  bool run(std::string_view bytes, std::string& out);

 private:
  void* z_;  // z_stream, null when zlib could not be set up
};

// One-shot form of Gunzip.
std::optional<std::string> gunzip(std::string_view bytes);

// The URL without user info, query and fragment: what an error text may show.
std::string redact_url(std::string_view url);

}  // namespace rr::net

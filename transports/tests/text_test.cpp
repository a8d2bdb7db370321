#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "text.hpp"

namespace rr::net {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(NetText, LossyUtf8ReplacesEachMaximalIllFormedSubsequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\x80", kFffd},
      {"a\xE2\x82", "a" + kFffd},                            // truncated: one replacement
      {"\xE2\x82z", kFffd + "z"},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},                // surrogate
      {"\xC0\xAF", kFffd + kFffd},                            // overlong
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},    // above U+10FFFF
      {"\xF0\x9F\x98", kFffd},
      {"\xFF\xFE", kFffd + kFffd},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_EQ(is_utf8(in), in == out) << in;
  }
}

std::string gzip_of(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(NetText, GunzipInflatesAndRefusesDamage) {
  const std::string big(300000, 'q');
  Gunzip g;
  std::string out;
  for (const std::string& text : {std::string(R"({"ch":"x"})"), big, std::string()}) {
    ASSERT_TRUE(g.run(gzip_of(text), out));  // the same inflater, reused
    EXPECT_EQ(out, text);
  }
  const std::string gz = gzip_of("hello world");
  EXPECT_FALSE(g.run(gz.substr(0, gz.size() - 6), out));  // truncated
  std::string flipped = gz;
  flipped[12] = char(flipped[12] ^ 0x55);
  EXPECT_FALSE(g.run(flipped, out));
  EXPECT_FALSE(g.run("\x1F\x8B", out));
  EXPECT_EQ(gunzip(gz), "hello world");
}

TEST(NetText, RedactedUrlKeepsNoQueryFragmentOrCredentials) {
  EXPECT_EQ(redact_url("https://api.example.com/api/v3/order?symbol=X&signature=abc#f"),
            "https://api.example.com/api/v3/order");
  EXPECT_EQ(redact_url("http://user:secret@127.0.0.1:8080/p?q"), "http://127.0.0.1:8080/p");
  EXPECT_EQ(redact_url("https://h"), "https://h/");
  EXPECT_EQ(redact_url("not a url?key=1"), "not a url");
}

}  // namespace
}  // namespace rr::net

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
  using Outcome = Gunzip::Outcome;
  const std::string big(300000, 'q');
  Gunzip g;
  std::string out;
  for (const std::string& text : {std::string(R"({"ch":"x"})"), big, std::string()}) {
    ASSERT_EQ(g.run(gzip_of(text), out, SIZE_MAX), Outcome::Done);  // the same inflater, reused
    EXPECT_EQ(out, text);
  }
  const std::string gz = gzip_of("hello world");
  EXPECT_EQ(g.run(gz.substr(0, gz.size() - 6), out, SIZE_MAX), Outcome::Corrupt);  // truncated
  std::string flipped = gz;
  flipped[12] = char(flipped[12] ^ 0x55);
  EXPECT_EQ(g.run(flipped, out, SIZE_MAX), Outcome::Corrupt);
  EXPECT_EQ(g.run("\x1F\x8B", out, SIZE_MAX), Outcome::Corrupt);
}

TEST(NetText, GunzipStopsAtItsLimit) {
  using Outcome = Gunzip::Outcome;
  Gunzip g;
  std::string out;
  const std::string exact(5000, 'e');
  ASSERT_EQ(g.run(gzip_of(exact), out, exact.size()), Outcome::Done);
  EXPECT_EQ(out, exact);
  // 8 MiB of zeros in a few KiB: inflating stops one byte past the limit.
  const std::string bomb = gzip_of(std::string(size_t(8) << 20, '\0'));
  ASSERT_LT(bomb.size(), 65536u);
  EXPECT_EQ(g.run(bomb, out, exact.size()), Outcome::TooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_LE(out.capacity(), 65536u);
  ASSERT_EQ(g.run(gzip_of("after"), out, 5), Outcome::Done);
  EXPECT_EQ(out, "after");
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

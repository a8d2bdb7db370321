#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "net/text.hpp"
#include "net/ws_frames.hpp"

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

TEST(WsFrames, HeadersOfEveryLengthFormAreRead) {
  FrameHeader h;
  std::string err;
  EXPECT_EQ(read_frame_header("\x81", h, err), FrameStatus::Incomplete);
  EXPECT_EQ(read_frame_header(std::string("\x81\x05hell"), h, err), FrameStatus::Incomplete);
  ASSERT_EQ(read_frame_header(std::string("\x81\x05hello"), h, err), FrameStatus::Complete);
  EXPECT_EQ(h.opcode, Opcode::Text);
  EXPECT_TRUE(h.fin);
  EXPECT_EQ(h.header_bytes, 2u);
  EXPECT_EQ(h.payload_bytes, 5u);

  std::string mid = std::string("\x02\x7E\x01\x00", 4) + std::string(256, 'x');
  ASSERT_EQ(read_frame_header(mid, h, err), FrameStatus::Complete);
  EXPECT_FALSE(h.fin);
  EXPECT_EQ(h.opcode, Opcode::Binary);
  EXPECT_EQ(h.header_bytes, 4u);
  EXPECT_EQ(h.payload_bytes, 256u);

  std::string large("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10);
  EXPECT_EQ(read_frame_header(large, h, err), FrameStatus::Incomplete);
  EXPECT_EQ(h.header_bytes, 10u);
  EXPECT_EQ(h.payload_bytes, 65536u);

  std::string huge("\x81\x7F\x00\x00\x00\x00\x04\x00\x00\x01", 10);
  EXPECT_EQ(read_frame_header(huge, h, err), FrameStatus::Invalid);
  EXPECT_EQ(err, "Space limit exceeded: Message too long: 67108865 > 67108864");
}

TEST(WsFrames, ClientFramesAreMaskedAndReadBack) {
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  for (size_t n : {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
    std::string payload(n, 'a');
    std::string out;
    append_client_frame(Opcode::Text, payload, mask, out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(uint8_t(out[0]), 0x81);
    EXPECT_TRUE(uint8_t(out[1]) & 0x80) << n;
    size_t header = n < 126 ? 2 : n <= 0xFFFF ? 4 : 10;
    ASSERT_EQ(out.size(), header + 4 + n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(uint8_t(out[header + 4 + i]) ^ mask[i % 4], uint8_t('a')) << n;
    }
    // A server would read the same length once the mask bit is cleared.
    out[1] = char(uint8_t(out[1]) & 0x7F);
    out.erase(header, 4);
    FrameHeader h;
    std::string err;
    ASSERT_EQ(read_frame_header(out, h, err), FrameStatus::Complete) << n;
    EXPECT_EQ(h.payload_bytes, n);
  }
}

TEST(WsFrames, HandshakeAcceptMatchesTheProtocolExample) {
  EXPECT_EQ(handshake_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::string a = make_handshake_key(), b = make_handshake_key();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rr::net

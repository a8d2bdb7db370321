/*
 * Turns received bytes into frame headers, payloads into outgoing frames, and produces both
 * handshake values. The reader keeps no state between calls, so after Incomplete it must be given
 * the buffer from the frame's first byte again. append_client_frame takes its mask as an argument,
 * which random_mask can supply. Masks and handshake keys share one kernel source, with a
 * clock-seeded mixer as fallback.
 */
#include "net/ws_frames.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace rr::net {

// Fills `out` in stages: opcode and fin once two bytes pass the first checks, the sizes only after
// the whole header passes. On Incomplete the sizes may still be old values.
FrameStatus read_frame_header(std::string_view bytes, FrameHeader& out, std::string& error) {
  if (bytes.size() < 2) return FrameStatus::Incomplete;
  const auto b0 = static_cast<uint8_t>(bytes[0]);
  const auto b1 = static_cast<uint8_t>(bytes[1]);
  if (b0 & 0x70) {
    error = "WebSocket protocol error: Reserved bits are non-zero";
    return FrameStatus::Invalid;
  }
  const uint8_t op = b0 & 0x0F;
  if (!(op <= 2 || (op >= 8 && op <= 10))) {
    error = "WebSocket protocol error: Encountered invalid opcode: " + std::to_string(op);
    return FrameStatus::Invalid;
  }
  if (b1 & 0x80) {
    error = "WebSocket protocol error: Received a masked frame from server";
    return FrameStatus::Invalid;
  }
  out.opcode = static_cast<Opcode>(op);
  out.fin = (b0 & 0x80) != 0;
  uint64_t len = b1 & 0x7F;
  size_t header = 2;
  if (len == 126) {
    if (bytes.size() < 4) return FrameStatus::Incomplete;
    len = (uint64_t(uint8_t(bytes[2])) << 8) | uint8_t(bytes[3]);
    header = 4;
  } else if (len == 127) {
    if (bytes.size() < 10) return FrameStatus::Incomplete;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | uint8_t(bytes[i]);
    header = 10;
  }
  if (op >= 8) {
    if (!out.fin) {
      error = "WebSocket protocol error: Fragmented control frame";
      return FrameStatus::Invalid;
    }
    if (len > 125) {
      error = "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)";
      return FrameStatus::Invalid;
    }
  }
  // Judged from the header alone, so an oversized frame is refused without waiting for its
  // payload.
  if (len > kMaxMessageBytes) {
    error = "Space limit exceeded: Message too long: " + std::to_string(len) + " > " +
            std::to_string(kMaxMessageBytes);
    return FrameStatus::Invalid;
  }
  out.header_bytes = header;
  out.payload_bytes = len;
  // The length checks above ensure bytes.size() >= header, so this subtraction can't wrap.
  return bytes.size() - header >= len ? FrameStatus::Complete : FrameStatus::Incomplete;
}

// `payload` must not view `out`, whose growth may move the bytes. A 300-byte payload gets the
// length bytes 0xFE 0x01 0x2C, then the mask, then the masked copy.
void append_client_frame(Opcode opcode, std::string_view payload, const uint8_t mask[4], std::string& out) {
  const size_t n = payload.size();
  out.push_back(char(0x80 | uint8_t(opcode)));
  if (n < 126) {
    out.push_back(char(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(char(0x80 | 126));
    out.push_back(char(n >> 8));
    out.push_back(char(n & 0xFF));
  } else {
    out.push_back(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((uint64_t(n) >> shift) & 0xFF));
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  const size_t start = out.size();
  out.append(payload);
  char* p = out.data() + start;
  for (size_t i = 0; i < n; ++i) p[i] = char(uint8_t(p[i]) ^ mask[i & 3]);
}

namespace {
// The kernel's generator: unlike the TLS library's, it has no process-wide
// state that exit handlers tear down while a detached worker still runs.
bool kernel_random(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // May return fewer bytes than asked, so the loop continues from where it stopped.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  return true;
}
}  // namespace

void random_mask(uint8_t mask[4]) {
  if (kernel_random(mask, 4)) return;
  // The entropy source failed: still never reuse a key in a row.
  static thread_local uint64_t state =
      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint64_t(uintptr_t(&state));
  // Kept per thread, so stepping it needs no lock.
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  std::memcpy(mask, &z, 4);
}

namespace {
std::string base64(const unsigned char* data, size_t n) {
  // Four characters per started group of three bytes: 16 bytes give 24, 20 give 28.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator and isn't
  // counted in its result.
  std::string out(4 * ((n + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(n));
  out.resize(size_t(written));
  return out;
}
}  // namespace

std::string make_handshake_key() {
  unsigned char raw[16];
  if (!kernel_random(raw, sizeof raw)) {
    for (size_t i = 0; i < sizeof raw; i += 4) random_mask(raw + i);
  }
  return base64(raw, sizeof raw);
}

std::string handshake_accept(std::string_view key) {
  std::string text(key);
  // RFC 6455's fixed GUID follows the key's base64 text, not its decoded bytes.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

}  // namespace rr::net

#pragma once
// The WebSocket wire format as a client speaks it: reading server frames,
// writing masked client frames, and the opening handshake's key check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rr::net {

// Largest message accepted from a peer.
inline constexpr uint64_t kMaxMessageBytes = uint64_t(64) << 20;

enum class Opcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct FrameHeader {
  Opcode opcode = Opcode::Continuation;
  bool fin = false;
  size_t header_bytes = 0;
  uint64_t payload_bytes = 0;
};

enum class FrameStatus { Incomplete, Complete, Invalid };

// Reads the header of the frame at the start of `bytes`. Complete means the
// whole frame (header and payload) is present. Invalid fills `error` with
// the description of the protocol violation.
FrameStatus read_frame_header(std::string_view bytes, FrameHeader& out, std::string& error);

// Appends one final client frame with the payload masked by `mask`.
void append_client_frame(Opcode opcode, std::string_view payload, const uint8_t mask[4], std::string& out);

// A fresh Sec-WebSocket-Key, and the Sec-WebSocket-Accept a server must
// answer for it.
std::string make_handshake_key();
std::string handshake_accept(std::string_view key);

// Four unpredictable bytes for masking.
void random_mask(uint8_t mask[4]);

}  // namespace rr::net

#pragma once
// The secrets the live adapters of this process hold, kept out of every text
// that leaves them: error texts and log records. A venue may echo a login
// message, a request's headers or a token it issued in an error reply, and the
// adapter passes the venue's text on. An error is cleaned of its own adapter's
// secrets (another adapter's short key is no reason to touch it); a log
// record, whose adapter the log does not know, of every live one's.
//
// A secret is taken out where it stands as a value: a JSON string, a header or
// query value, a whole word. A short one is left inside a longer word (the
// passphrase "pp" is no part of "unsupported"); a long one is taken out
// wherever it occurs, since no unrelated word holds it by chance.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rr {

struct Credentials;

inline constexpr std::string_view kRedacted = "[redacted]";

// From this length a secret is taken out wherever it occurs.
inline constexpr size_t kLongSecret = 16;
// The fetched tokens a hold keeps, newest first; older ones are let go.
inline constexpr size_t kKeptTokens = 16;

// Replaces every text shaped as a web token (three base64url parts joined by
// dots, the first starting "eyJ").
void redact_web_tokens(std::string& text);

// Takes every secret a live hold keeps, in the forms a venue writes it back
// (as it is, JSON-escaped, percent-encoded), and every web token, out of `text`.
void redact_secrets(std::string& text);

// One owner's share of the process's secrets: what it keeps stays known to
// redact_secrets until the last hold of its owner is destroyed. Holds made on
// a thread while a SharedSecrets lives there belong to that one's owner. Safe
// to use from any thread.
class SecretHold {
 public:
  SecretHold();
  ~SecretHold();
  SecretHold(SecretHold&& other) noexcept;
  SecretHold& operator=(SecretHold&& other) noexcept;
  SecretHold(const SecretHold&) = delete;
  SecretHold& operator=(const SecretHold&) = delete;

  // A credential, kept for the hold's life. Empty values are ignored.
  void keep(std::string_view value) const;
  // Key, secret, passphrase and private key.
  void keep(const Credentials& credentials) const;
  // A token the owner fetched from a venue (a listen key, a stream token); the
  // last kKeptTokens are kept, as a venue may still echo one it replaced.
  void keep_token(std::string_view value) const;

  // Takes this owner's secrets, and every web token, out of `text`.
  void redact(std::string& text) const;

 private:
  friend class SharedSecrets;
  uint64_t owner_;
};

// While it lives, every SecretHold made on this thread shares `hold`'s owner:
// an adapter built inside it keeps its fetched tokens where the forwarder
// around it (holding `hold`) finds them.
class SharedSecrets {
 public:
  explicit SharedSecrets(const SecretHold& hold);
  ~SharedSecrets();
  SharedSecrets(const SharedSecrets&) = delete;
  SharedSecrets& operator=(const SharedSecrets&) = delete;

 private:
  uint64_t previous_;
};

}  // namespace rr

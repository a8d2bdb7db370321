#pragma once
// Credential values kept out of error texts. A venue may echo a request's
// headers or a login message in its error reply, and the adapter passes the
// venue's text on: the forwarders here stand between the adapter and its
// caller and replace every credential value, and any web token, with
// "[redacted]" in the errors the adapter returns.
#include <string>
#include <vector>

#include "rr/venues.hpp"

namespace rr {

inline constexpr std::string_view kRedacted = "[redacted]";

// The values to take out: key, secret, passphrase, private key, each in a
// wiping buffer of its own.
class Redactor {
 public:
  explicit Redactor(const Credentials& credentials);

  // Replaces each value, and each text shaped as a web token (three base64url
  // parts joined by dots, the first starting "eyJ"), in the message and code.
  void apply(ExchangeError& error) const;
  void apply(std::string& text) const;

 private:
  std::vector<SecretString> values_;  // longest first, so none is left half replaced
};

// The adapter as the same interface, every returned error passed through a
// Redactor of `credentials`.
BoxedAdapter redact_errors(BoxedAdapter adapter, const Credentials& credentials);

// Builds the entry's adapter from `parts` and puts it behind the redacting
// forwarders of its credentials.
BoxedAdapter build_redacted(const VenueEntry& entry, AdapterParts&& parts, Surface surface);

}  // namespace rr

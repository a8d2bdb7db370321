#pragma once
// Credential values and fetched tokens kept out of error texts: the forwarders
// here stand between the adapter and its caller and pass every error the
// adapter returns through redact_secrets (rr/secrets.hpp).
#include <string>

#include "rr/secrets.hpp"
#include "rr/venues.hpp"

namespace rr {

// Keeps key, secret, passphrase and private key known for as long as it
// lives, and cleans texts of them, of the tokens its adapter fetched (built
// under a SharedSecrets of hold()) and of web tokens.
class Redactor {
 public:
  explicit Redactor(const Credentials& credentials);

  // Cleans the message and the code.
  void apply(ExchangeError& error) const;
  void apply(std::string& text) const;
  const SecretHold& hold() const { return hold_; }

 private:
  SecretHold hold_;
};

// The adapter as the same interface, every returned error passed through a
// Redactor of `credentials`.
BoxedAdapter redact_errors(BoxedAdapter adapter, const Credentials& credentials);

// Builds the entry's adapter from `parts` and puts it behind the redacting
// forwarders of its credentials.
BoxedAdapter build_redacted(const VenueEntry& entry, AdapterParts&& parts, Surface surface);

}  // namespace rr

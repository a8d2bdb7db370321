#include "rr/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rr/crypto.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"

namespace rr {

namespace {

// Bytes that continue a word: a secret next to one is part of something longer.
bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u >= 0x80;
}

bool base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
}

// The end of a web token starting at `at` ("eyJ" then two dots between
// base64url runs), or `at` when there is none.
size_t web_token_end(std::string_view text, size_t at) {
  size_t p = at;
  for (int part = 0; part < 3; ++part) {
    const size_t start = p;
    while (p < text.size() && base64url_char(text[p])) ++p;
    if (p == start) return at;
    if (part < 2) {
      if (p == text.size() || text[p] != '.') return at;
      ++p;
    }
  }
  return p;
}

// One kept secret in every form it is looked for.
struct Entry {
  uint64_t owner;
  uint64_t order;  // when it was kept: the oldest tokens go first
  bool token;
  std::vector<SecretString> forms;
};

// A form as redaction looks for it: a view of an entry's own buffer.
struct Form {
  uint64_t owner;
  std::string_view text;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::map<uint64_t, size_t> holds;  // live holds of each owner
  uint64_t kept = 0;
  // Every entry's forms, longest first, so that no secret is left half
  // replaced by a shorter one inside it. Built at the first redaction after
  // the entries changed, and dropped at every change, as its views may not
  // outlive their entries.
  std::vector<Form> longest_first;
  bool sorted = false;

  void changed() {
    longest_first.clear();
    sorted = false;
  }
  const std::vector<Form>& forms() {
    if (sorted) return longest_first;
    for (const Entry& entry : entries)
      for (const SecretString& form : entry.forms) longest_first.push_back(Form{entry.owner, form.view()});
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [](const Form& a, const Form& b) { return a.text.size() > b.text.size(); });
    sorted = true;
    return longest_first;
  }
};

Registry& registry() {
  static Registry* const r = new Registry();  // outlives every static hold
  return *r;
}

std::atomic<uint64_t> g_next_owner{1};
thread_local uint64_t t_shared_owner = 0;

// The value as it is, and as a JSON writer or a URL encoder writes it back.
std::vector<SecretString> forms_of(std::string_view value) {
  std::vector<SecretString> forms;
  forms.emplace_back(value);
  auto add = [&forms](std::string&& form) {
    SecretString kept = SecretString::adopt(std::move(form));
    if (std::none_of(forms.begin(), forms.end(), [&](const SecretString& f) { return f.view() == kept.view(); }))
      forms.push_back(std::move(kept));
  };
  std::string quoted = json::quote(value);
  add(quoted.substr(1, quoted.size() - 2));
  secure_zero(quoted.data(), quoted.size());
  if (value.find('/') != std::string_view::npos) {
    std::string slashes;
    for (char c : forms.back().view()) {
      if (c == '/') slashes += '\\';
      slashes += c;
    }
    add(std::move(slashes));
  }
  add(percent_encode(value));
  return forms;
}

void keep_entry(uint64_t owner, std::string_view value, bool token) {
  if (value.empty() || owner == 0) return;
  std::vector<SecretString> forms = forms_of(value);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // An adapter's state and the redactor around it share an owner and keep the
  // same credentials: each value is kept once an owner. A token told again is
  // the newest; a credential never goes.
  for (Entry& entry : r.entries) {
    if (entry.owner != owner || entry.forms.front().view() != value) continue;
    if (token && entry.token) entry.order = r.kept++;
    if (!token) entry.token = false;
    return;
  }
  r.changed();
  if (token) {
    size_t held = 0;
    auto oldest = r.entries.end();
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
      if (it->owner != owner || !it->token) continue;
      ++held;
      if (oldest == r.entries.end() || it->order < oldest->order) oldest = it;
    }
    if (held >= kKeptTokens) r.entries.erase(oldest);
  }
  r.entries.push_back(Entry{owner, r.kept++, token, std::move(forms)});
}

// Replaces `value` in `text` with "[redacted]" where it stands as a value
// (every occurrence when the value is long).
void redact_value(std::string& text, std::string_view value) {
  if (value.empty()) return;
  const bool anywhere = value.size() >= kLongSecret;
  const bool opens = !word_byte(value.front());
  const bool closes = !word_byte(value.back());
  size_t at = text.find(value);
  while (at != std::string::npos) {
    const size_t end = at + value.size();
    const bool starts = anywhere || opens || at == 0 || !word_byte(text[at - 1]);
    const bool ends = anywhere || closes || end == text.size() || !word_byte(text[end]);
    if (starts && ends) {
      text.replace(at, value.size(), kRedacted);
      at = text.find(value, at + kRedacted.size());
    } else {
      at = text.find(value, at + 1);
    }
  }
}

}  // namespace

void redact_web_tokens(std::string& text) {
  for (size_t at = text.find("eyJ"); at != std::string::npos; at = text.find("eyJ", at + 1)) {
    const size_t end = web_token_end(text, at);
    if (end != at) text.replace(at, end - at, kRedacted);
  }
}

namespace {

// The secrets of `owner` (0: of every owner), then every web token.
void redact_kept(std::string& text, uint64_t owner) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Form& form : r.forms())
      if (owner == 0 || form.owner == owner) redact_value(text, form.text);
  }
  redact_web_tokens(text);
}

}  // namespace

void redact_secrets(std::string& text) { redact_kept(text, 0); }

SecretHold::SecretHold()
    : owner_(t_shared_owner != 0 ? t_shared_owner : g_next_owner.fetch_add(1, std::memory_order_relaxed)) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.holds[owner_];
}

SecretHold::~SecretHold() {
  if (owner_ == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto holds = r.holds.find(owner_);
  if (holds != r.holds.end() && --holds->second > 0) return;
  if (holds != r.holds.end()) r.holds.erase(holds);
  if (std::erase_if(r.entries, [this](const Entry& entry) { return entry.owner == owner_; }) > 0) r.changed();
}

SecretHold::SecretHold(SecretHold&& other) noexcept : owner_(std::exchange(other.owner_, 0)) {}

SecretHold& SecretHold::operator=(SecretHold&& other) noexcept {
  if (this != &other) {
    SecretHold dropped(std::move(*this));
    owner_ = std::exchange(other.owner_, 0);
  }
  return *this;
}

void SecretHold::keep(std::string_view value) const { keep_entry(owner_, value, false); }

void SecretHold::keep(const Credentials& credentials) const {
  keep(credentials.api_key.view());
  keep(credentials.api_secret.view());
  if (credentials.passphrase) keep(credentials.passphrase->view());
  if (credentials.private_key) keep(credentials.private_key->view());
}

void SecretHold::keep_token(std::string_view value) const { keep_entry(owner_, value, true); }

void SecretHold::redact(std::string& text) const {
  if (owner_ == 0) return redact_web_tokens(text);
  redact_kept(text, owner_);
}

SharedSecrets::SharedSecrets(const SecretHold& hold) : previous_(std::exchange(t_shared_owner, hold.owner_)) {}

SharedSecrets::~SharedSecrets() { t_shared_owner = previous_; }

}  // namespace rr

#include "rr/transports/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "rr/interrupt.hpp"
#include "text.hpp"
#include "tls_roots.hpp"

namespace rr {
namespace {

constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kBodyError = "error decoding response body";
// Redirects followed in a row before the request fails.
constexpr int kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// Request values may carry obs-text, never control bytes (no CR/LF smuggling).
bool valid_request_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// Reply values are kept only when every byte is TAB or visible ASCII/space.
bool plain_reply_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Url {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when none is written
};

std::optional<Url> parse_url(const std::string& text, unsigned flags) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  Url out;
  auto get = [&](CURLUPart what, std::string& into, unsigned get_flags) {
    char* part = nullptr;
    if (curl_url_get(u, what, &part, get_flags) == CURLUE_OK && part) {
      into = part;
      curl_free(part);
    }
  };
  get(CURLUPART_SCHEME, out.scheme, 0);
  out.scheme = to_lower(out.scheme);
  get(CURLUPART_HOST, out.host, 0);
  get(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  return out;
}

// Credentials and signed bodies go only where the caller sent them: a
// redirect is followed over https to the same host and port, never
// elsewhere.
bool may_follow(const Url& origin, const std::string& location) {
  auto next = parse_url(location, 0);
  return next && next->scheme == "https" && iequals(next->host, origin.host) && next->port == origin.port;
}

// Content-Length values of one reply head must agree; a list counts value
// by value. nullopt when they disagree.
std::optional<std::string> merge_length(std::optional<std::string> seen, std::string_view value) {
  while (true) {
    size_t comma = value.find(',');
    std::string_view item = trim_ows(value.substr(0, comma));
    if (seen && *seen != item) return std::nullopt;
    seen = std::string(item);
    if (comma == std::string_view::npos) return seen;
    value.remove_prefix(comma + 1);
  }
}

// A usable proxy URL, reading a text without scheme or host as http.
std::optional<std::string> read_proxy(std::string_view text) {
  auto usable = [](const std::string& s) {
    auto u = parse_url(s, CURLU_NON_SUPPORT_SCHEME);
    if (!u || u->host.empty()) return false;
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    return std::find(std::begin(kSchemes), std::end(kSchemes), u->scheme) != std::end(kSchemes);
  };
  std::string s(text);
  if (s.find("://") != std::string::npos) {
    if (usable(s)) return s;
    return std::nullopt;
  }
  std::string with_scheme = "http://" + s;
  if (usable(with_scheme)) return with_scheme;
  return std::nullopt;
}

// Upper case first, then lower case; empty counts as unset.
std::string env_first(const char* upper, const char* lower_name) {
  for (const char* name : {upper, lower_name}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string env_proxy(const char* upper, const char* lower_name) {
  std::string v = env_first(upper, lower_name);
  if (v.empty()) return {};
  return read_proxy(v).value_or(std::string());
}

CURLcode install_roots(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

struct HttpClient::Impl {
  // Why the callbacks stopped a transfer.
  enum class Failure { None, BodyTooLarge, OutOfMemory, ConflictingLength };

  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  X509_STORE* store = nullptr;
  long timeout_ms = 10000;
  size_t max_body = size_t(64) << 20;
  std::optional<std::string> user_agent;
  // The proxy of each scheme: the configured one, else the environment's
  // as read when the client was built ("" for none).
  std::string proxy_for_http, proxy_for_https, no_proxy;
  std::string proxy_set;  // what the handle holds now
  // The last origin parsed and the text it was parsed from (origin_of).
  std::string origin_text;
  Url origin;
  std::mutex mu;

  // State of the exchange in flight.
  HeaderList raw_headers;
  std::string body;
  bool in_head = false;
  bool head_complete = false;
  int head_status = 0;
  std::optional<std::string> content_length;
  Failure failure = Failure::None;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
  bool was_interrupted = false;
  char error_text[CURL_ERROR_SIZE] = {};  // libcurl's own account of a failure

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (store != nullptr) X509_STORE_free(store);
  }

  // Nothing may be thrown through libcurl: a failure stops the transfer
  // (a count other than `n`) and is kept for the caller.
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    const size_t n = size * count;
    auto* me = static_cast<Impl*>(self);
    try {
      return me->header_line(std::string_view(data, n)) ? n : 0;
    } catch (...) {
      me->failure = Failure::OutOfMemory;
      return 0;
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    const size_t n = size * count;
    auto* me = static_cast<Impl*>(self);
    if (n > me->max_body - me->body.size()) {
      me->failure = Failure::BodyTooLarge;
      return 0;
    }
    try {
      // Grown by doubling, but never past the cap.
      if (me->body.capacity() - me->body.size() < n) {
        me->body.reserve(std::min(std::max(me->body.size() + n, me->body.capacity() * 2), me->max_body));
      }
      me->body.append(data, n);
    } catch (...) {
      me->failure = Failure::OutOfMemory;
      return 0;
    }
    return n;
  }

  // libcurl calls this inside its own loops too (some of which only return
  // once the peer stops sending), so the deadline and the interrupt are
  // looked at here as well as between waits.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Impl*>(self)->should_stop() ? 1 : 0;
  }

  bool should_stop() noexcept {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
    } else if (interrupted()) {
      was_interrupted = true;
    }
    return timed_out || was_interrupted;
  }

  // False stops the transfer (failure says why).
  bool header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new head: an interim reply came before.
      raw_headers.clear();
      body.clear();
      in_head = true;
      head_complete = false;
      head_status = 0;
      content_length.reset();
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) head_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return true;
    }
    if (!in_head) return true;  // trailers
    if (line.empty()) {
      in_head = false;
      head_complete = !(head_status >= 100 && head_status < 200);
      if (head_complete && content_length) {
        // A body announced past the cap is refused before it is read.
        const std::string& text = *content_length;
        const bool digits = !text.empty() && text.size() <= 19 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && std::strtoull(text.c_str(), nullptr, 10) > max_body) {
          failure = Failure::BodyTooLarge;
          return false;
        }
      }
      return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!raw_headers.empty()) {
        auto& v = raw_headers.back().second;
        v.append(" ");
        v.append(trim_ows(line));
      }
      return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = line.substr(0, colon);
    if (!valid_header_name(name)) return true;
    std::string lname = to_lower(name);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (lname == "content-length") {
      // Two lengths that disagree make the reply's end ambiguous.
      content_length = merge_length(std::move(content_length), value);
      if (!content_length) {
        failure = Failure::ConflictingLength;
        return false;
      }
    }
    raw_headers.emplace_back(std::move(lname), std::string(value));
    return true;
  }

  // Any failure after the URL and the headers were accepted: the request
  // may have reached the server, so it is a sending error, never a build one.
  static ExchangeError sending_error(const std::string& url, std::string_view why = {}) {
    std::string text = "error sending request for url (" + net::redact_url(url) + ")";
    if (!why.empty()) {
      text += ": ";
      text += why;
    }
    return ExchangeError::network(std::move(text));
  }

  // Why libcurl gave up (name lookup, refused connection, TLS, proxy), in
  // its own words, on one line.
  std::string cause(CURLcode rc) const {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  void release_buffers() {
    std::string().swap(body);
    HeaderList().swap(raw_headers);
    content_length.reset();
  }

  // Options every request shares, set once on the new handle; false when
  // this libcurl refuses one of them.
  bool configure_handle() {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are judged here, one by one (may_follow).
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_PROXY_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Only the built-in roots: no CA file or directory of the system.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, install_roots);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(store));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    if (user_agent) set(CURLOPT_USERAGENT, user_agent->c_str());
    // An empty proxy text keeps curl from reading the environment itself.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, no_proxy.c_str());
    return ok;
  }

  // Sets what differs between exchanges: proxy (when the scheme picks it),
  // URL, deadline, method, body and headers; every other option stays as
  // configure_handle left it. `headers` and `payload` must outlive the
  // transfer.
  void prepare(const std::string& url, HttpMethod method, const std::string* payload, curl_slist* headers,
               const std::string& proxy_url, long remaining_ms) {
    raw_headers.clear();
    body.clear();
    in_head = head_complete = false;
    head_status = 0;
    content_length.reset();
    failure = Failure::None;
    timed_out = was_interrupted = false;
    error_text[0] = '\0';

    if (proxy_set != proxy_url) {
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
      proxy_set = proxy_url;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remaining_ms);

    // The method options are sticky: each request sets all of them, so a
    // verb or body of the one before never carries over.
    const char* custom = nullptr;
    switch (method) {
      case HttpMethod::Get: break;
      case HttpMethod::Post: break;
      case HttpMethod::Put: custom = "PUT"; break;
      case HttpMethod::Patch: custom = "PATCH"; break;
      case HttpMethod::Delete: custom = "DELETE"; break;
    }
    const bool sends_body =
        payload != nullptr || method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch;
    if (sends_body) {
      static const std::string kEmpty;
      const std::string& data = payload != nullptr ? *payload : kEmpty;
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.data());
    } else {
      // Clears a POST of the request before (and NOBODY, and upload).
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }

  // Runs the prepared transfer until it completes, the deadline passes or
  // the caller interrupts; the multi interface lets this thread look at the
  // clock and the interrupt between short waits, whatever the peer does.
  CURLcode perform() {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_OK;
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_OUT_OF_MEMORY;
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
          rc = m->data.result;
          done = true;
        }
      }
      if (done) break;
      if (running == 0) {
        rc = CURLE_RECV_ERROR;
        break;
      }
      if (should_stop()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const int wait_ms = int(std::min<int64_t>(left_ms.count(), kInterruptPoll.count()));
      curl_multi_poll(multi, nullptr, 0, std::max(wait_ms, 1), nullptr);
    }
    // Removing the handle mid-transfer closes that connection.
    curl_multi_remove_handle(multi, curl);
    // The handle must not keep pointers into this call's data.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    return rc;
  }

  // One request and its reply, no redirect followed.
  Result<HttpResponse> exchange(const std::string& url, HttpMethod method, const std::string* payload,
                                curl_slist* headers, const std::string& proxy_url,
                                std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ExchangeError::timeout();
    prepare(url, method, payload, headers, proxy_url, long(left.count()));
    deadline = until;
    CURLcode rc = perform();

    if (was_interrupted) return ExchangeError::network("request interrupted");
    if (timed_out) rc = CURLE_OPERATION_TIMEDOUT;
    switch (failure) {
      case Failure::None: break;
      case Failure::BodyTooLarge:
        return ExchangeError::network(std::string(kBodyError) + ": the body is larger than the limit of " +
                                      std::to_string(max_body) + " bytes");
      case Failure::OutOfMemory:
        if (head_complete) return ExchangeError::network(std::string(kBodyError) + ": out of memory");
        return sending_error(url, "out of memory");
      case Failure::ConflictingLength: return sending_error(url, "the reply has conflicting Content-Length headers");
    }
    if (rc != CURLE_OK) {
      if (head_complete) return ExchangeError::network(std::string(kBodyError));
      if (rc == CURLE_OPERATION_TIMEDOUT) return ExchangeError::timeout();
      if (rc == CURLE_URL_MALFORMAT) return ExchangeError::network(std::string(kBuilderError));
      return sending_error(url, cause(rc));
    }

    HttpResponse resp;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<uint16_t>(code);
    // Names in order of first appearance, the values of one name adjacent.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
    for (const auto& header : raw_headers) {
      const std::string& name = header.first;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
      if (it == groups.end()) {
        groups.emplace_back(name, std::vector<std::string_view>{header.second});
      } else {
        it->second.push_back(header.second);
      }
    }
    for (const auto& [name, values] : groups) {
      for (std::string_view v : values) {
        if (plain_reply_value(v)) resp.headers.emplace_back(std::string(name), std::string(v));
      }
    }
    if (net::is_utf8(body)) {
      resp.body = std::move(body);
    } else {
      resp.body = net::utf8_lossy(body);
    }
    return resp;
  }

  // Where a reply sends the request next, when it is a redirect to follow.
  std::optional<std::string> redirect_target(const HttpResponse& resp, const Url& origin) {
    const uint16_t s = resp.status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return std::nullopt;
    }
    std::string next(location);
    if (!may_follow(origin, next)) return std::nullopt;
    return next;
  }

  // Scheme, host and port of a request URL; nullptr when it is no http(s)
  // URL with a host. An adapter sends to one or two origins, so the last
  // one parsed is kept and a URL that starts with its text, up to where the
  // path, query or fragment begins, is not parsed again (libcurl still
  // refuses a malformed rest of the URL before it connects).
  const Url* origin_of(const std::string& url) {
    const size_t n = origin_text.size();
    if (n != 0 && url.size() >= n && url.compare(0, n, origin_text) == 0 &&
        (url.size() == n || url[n] == '/' || url[n] == '?' || url[n] == '#')) {
      return &origin;
    }
    origin_text.clear();
    auto parsed = parse_url(url, 0);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return nullptr;
    origin = std::move(*parsed);
    const size_t authority = url.find("://");
    if (authority != std::string::npos) origin_text = url.substr(0, url.find_first_of("/?#", authority + 3));
    return &origin;
  }

  Result<HttpResponse> run(const HttpRequest& req) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const Url* target = origin_of(req.url);
    if (target == nullptr) return ExchangeError::network(std::string(kBuilderError));

    bool has_content_type = false, has_expect = false;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    auto add = [&](const char* line) {
      curl_slist* head = curl_slist_append(headers.get(), line);
      if (head == nullptr) return false;
      if (headers == nullptr) headers.reset(head);  // later lines join the same list
      return true;
    };
    std::string line;
    for (const auto& [name, value] : req.headers) {
      if (!valid_header_name(name) || !valid_request_value(value)) {
        return ExchangeError::network(std::string(kBuilderError));
      }
      has_content_type |= iequals(name, "content-type");
      has_expect |= iequals(name, "expect");
      // "Name;" is how curl is told to send a header with an empty value.
      line.assign(name);
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      if (!add(line.c_str())) return ExchangeError::network(std::string(kBuilderError));
    }
    const bool sends_body = req.body.has_value() || req.method == HttpMethod::Post || req.method == HttpMethod::Put ||
                            req.method == HttpMethod::Patch;
    if (sends_body) {
      // Keep curl from adding a form content type or an Expect handshake.
      if (!has_content_type && !add("Content-Type:")) return ExchangeError::network(std::string(kBuilderError));
      if (!has_expect && !add("Expect:")) return ExchangeError::network(std::string(kBuilderError));
    }

    const std::string& proxy_url = target->scheme == "https" ? proxy_for_https : proxy_for_http;

    // A failed or finished request keeps no reply in memory.
    struct Release {
      Impl* impl;
      ~Release() { impl->release_buffers(); }
    } release{this};

    std::string url = req.url;
    HttpMethod method = req.method;
    const std::string* payload = req.body ? &*req.body : nullptr;
    for (int followed = 0;; ++followed) {
      Result<HttpResponse> outcome = exchange(url, method, payload, headers.get(), proxy_url, until);
      if (!outcome.ok()) return outcome;
      std::optional<std::string> next = redirect_target(*outcome, *target);
      if (!next) return outcome;
      if (followed == kMaxRedirects) {
        return ExchangeError::network("error following redirect for url (" + net::redact_url(req.url) + ")");
      }
      // As browsers do: 303, and a POST under 301 or 302, go on as a GET
      // without the body; 307 and 308 repeat the request as it was.
      const uint16_t s = outcome->status;
      if (s == 303 || ((s == 301 || s == 302) && method == HttpMethod::Post)) {
        method = HttpMethod::Get;
        payload = nullptr;
      }
      url = std::move(*next);
    }
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::execute(const HttpRequest& request) {
  // A request waits on the network, and the lock may be held by another
  // thread's request while it waits.
  before_waiting();
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->run(request);
}

Result<std::unique_ptr<HttpClient>> build_http_client(const TransportConfig& config, const HttpClientOptions& options) {
  global_init();
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->timeout_ms = std::max<long>(1, static_cast<long>(config.timeout.count()));
  if (config.user_agent) {
    if (!valid_request_value(*config.user_agent)) return ExchangeError::network(std::string(kBuilderError));
    impl->user_agent = *config.user_agent;
  }
  if (config.proxy) {
    auto p = read_proxy(*config.proxy);
    if (!p) return ExchangeError::network(std::string(kBuilderError));
    // Replaces the environment, NO_PROXY included.
    impl->proxy_for_http = impl->proxy_for_https = std::move(*p);
  } else {
    const std::string all = env_proxy("ALL_PROXY", "all_proxy");
    impl->proxy_for_http = env_proxy("HTTP_PROXY", "http_proxy");
    if (impl->proxy_for_http.empty()) impl->proxy_for_http = all;
    impl->proxy_for_https = env_proxy("HTTPS_PROXY", "https_proxy");
    if (impl->proxy_for_https.empty()) impl->proxy_for_https = all;
    impl->no_proxy = env_first("NO_PROXY", "no_proxy");
  }
  impl->store = net::new_root_store(options.extra_root_pem);
  if (impl->store == nullptr) return ExchangeError::network(std::string(kBuilderError));
  impl->max_body = options.max_body_bytes;
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return ExchangeError::network(std::string(kBuilderError));
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return ExchangeError::network(std::string(kBuilderError));
  if (!impl->configure_handle()) return ExchangeError::network(std::string(kBuilderError));
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

}  // namespace rr

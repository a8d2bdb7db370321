#include "rr/transports/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "text.hpp"
#include "tls_roots.hpp"

namespace rr {
namespace {

constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kBodyError = "error decoding response body";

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
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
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
};

std::optional<Url> parse_url(const std::string& text, unsigned flags) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  Url out;
  char* part = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
    out.scheme = to_lower(part);
    curl_free(part);
  }
  part = nullptr;
  if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    out.host = part;
    curl_free(part);
  }
  return out;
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
  CURL* curl = nullptr;
  X509_STORE* store = nullptr;
  long timeout_ms = 10000;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy;  // configured: replaces the environment
  std::string env_http, env_https, env_all, env_no;
  std::mutex mu;

  // State of the exchange in flight.
  HeaderList raw_headers;
  std::string body;
  bool in_head = false;
  bool head_complete = false;
  bool has_location = false;
  int head_status = 0;

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (store != nullptr) X509_STORE_free(store);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    size_t n = size * count;
    static_cast<Impl*>(self)->header_line(std::string_view(data, n));
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    size_t n = size * count;
    static_cast<Impl*>(self)->body.append(data, n);
    return n;
  }

  void header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new head: an interim or redirect reply came before.
      raw_headers.clear();
      body.clear();
      in_head = true;
      head_complete = false;
      has_location = false;
      head_status = 0;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) head_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return;
    }
    if (!in_head) return;  // trailers
    if (line.empty()) {
      in_head = false;
      bool interim = head_status >= 100 && head_status < 200;
      bool redirect = head_status >= 300 && head_status < 400 && head_status != 304 && has_location;
      head_complete = !interim && !redirect;
      return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!raw_headers.empty()) {
        auto& v = raw_headers.back().second;
        v.append(" ");
        v.append(trim_ows(line));
      }
      return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    if (!valid_header_name(name)) return;
    std::string lname = to_lower(name);
    if (lname == "location") has_location = true;
    raw_headers.emplace_back(std::move(lname), std::string(trim_ows(line.substr(colon + 1))));
  }

  ExchangeError sending_error(CURLcode rc, const std::string& url) {
    if (rc == CURLE_URL_MALFORMAT) return ExchangeError::network(std::string(kBuilderError));
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    bool following = rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && !following) return ExchangeError::network(std::string(kBuilderError));
    std::string text = following ? "error following redirect" : "error sending request";
    return ExchangeError::network(text + " for url (" + net::redact_url(url) + ")");
  }

  Result<HttpResponse> run(const HttpRequest& req) {
    auto target = parse_url(req.url, 0);
    if (!target || (target->scheme != "http" && target->scheme != "https") || target->host.empty()) {
      return ExchangeError::network(std::string(kBuilderError));
    }

    bool has_content_type = false, has_expect = false;
    curl_slist* headers = nullptr;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_guard(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers, line.c_str());
      if (next == nullptr) return false;
      headers = next;
      headers_guard.release();
      headers_guard.reset(headers);
      return true;
    };
    for (const auto& [name, value] : req.headers) {
      if (!valid_header_name(name) || !valid_request_value(value)) {
        return ExchangeError::network(std::string(kBuilderError));
      }
      has_content_type |= iequals(name, "content-type");
      has_expect |= iequals(name, "expect");
      // "Name;" is how curl is told to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!add(line)) return ExchangeError::network(std::string(kBuilderError));
    }
    const bool sends_body = req.body.has_value() || req.method == HttpMethod::Post ||
                            req.method == HttpMethod::Put || req.method == HttpMethod::Patch;
    if (sends_body) {
      // Keep curl from adding a form content type or an Expect handshake.
      if (!has_content_type && !add("Content-Type:")) return ExchangeError::network(std::string(kBuilderError));
      if (!has_expect && !add("Expect:")) return ExchangeError::network(std::string(kBuilderError));
    }

    curl_easy_reset(curl);
    raw_headers.clear();
    body.clear();
    in_head = head_complete = has_location = false;
    head_status = 0;

    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Only the built-in roots: no CA file or directory of the system.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_roots);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    if (user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent->c_str());

    // An empty proxy text turns proxies off, environment included; the
    // environment was read once, when the client was built.
    std::string proxy_url, no_proxy;
    if (proxy) {
      proxy_url = *proxy;
    } else {
      proxy_url = target->scheme == "https" ? env_https : env_http;
      if (proxy_url.empty()) proxy_url = env_all;
      no_proxy = env_no;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());

    const char* method = nullptr;
    switch (req.method) {
      case HttpMethod::Get: method = "GET"; break;
      case HttpMethod::Post: method = "POST"; break;
      case HttpMethod::Put: method = "PUT"; break;
      case HttpMethod::Patch: method = "PATCH"; break;
      case HttpMethod::Delete: method = "DELETE"; break;
    }
    static const std::string kEmpty;
    const std::string& payload = req.body ? *req.body : kEmpty;
    if (sends_body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(payload.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
      if (req.method != HttpMethod::Post) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      if (req.method != HttpMethod::Get) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(curl);
    // The handle must not keep pointers into this call's data.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

    if (rc != CURLE_OK) {
      if (rc == CURLE_TOO_MANY_REDIRECTS) return sending_error(rc, req.url);
      if (head_complete) return ExchangeError::network(std::string(kBodyError));
      if (rc == CURLE_OPERATION_TIMEDOUT) return ExchangeError::timeout();
      return sending_error(rc, req.url);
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
    resp.body = net::utf8_lossy(body);
    body.clear();
    body.shrink_to_fit();
    raw_headers.clear();
    return resp;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::execute(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->run(request);
}

Result<std::unique_ptr<HttpClient>> build_http_client(const TransportConfig& config,
                                                      const HttpClientOptions& options) {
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
    impl->proxy = std::move(*p);
  } else {
    impl->env_http = env_proxy("HTTP_PROXY", "http_proxy");
    impl->env_https = env_proxy("HTTPS_PROXY", "https_proxy");
    impl->env_all = env_proxy("ALL_PROXY", "all_proxy");
    impl->env_no = env_first("NO_PROXY", "no_proxy");
  }
  impl->store = net::new_root_store(options.extra_root_pem);
  if (impl->store == nullptr) return ExchangeError::network(std::string(kBuilderError));
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return ExchangeError::network(std::string(kBuilderError));
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

}  // namespace rr

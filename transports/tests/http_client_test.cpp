#include "rr/transports/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net_support.hpp"
#include "tls_roots.hpp"

namespace rr {
namespace {

using namespace nettest;

// A request that failed on its way: the URL it named, then the cause libcurl
// gave, which starts with `cause`.
void expect_sending_error(const ExchangeError& error, const std::string& url, std::string_view cause) {
  const std::string start = "Network(error sending request for url (" + url + "): ";
  const std::string text = shown(error);
  EXPECT_EQ(text.substr(0, start.size()), start) << text;
  EXPECT_EQ(text.substr(start.size(), cause.size()), cause) << text;
}

struct Seen {
  std::string method;
  std::string target;
  int conn = 0;
  HeaderList headers;
  std::string body;

  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        out.push_back(v);
      }
    }
    return out;
  }
};

Seen parse_echo(const std::string& text) {
  Seen s;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, 5, "body ") == 0) {
      s.body = text.substr(pos + 5);
      break;
    }
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.rfind("method ", 0) == 0) s.method = line.substr(7);
    if (line.rfind("target ", 0) == 0) s.target = line.substr(7);
    if (line.rfind("conn ", 0) == 0) s.conn = std::stoi(line.substr(5));
    if (line.rfind("header ", 0) == 0) {
      size_t colon = line.find(": ", 7);
      s.headers.emplace_back(line.substr(7, colon - 7), line.substr(colon + 2));
    }
  }
  return s;
}

TransportConfig config_with(std::chrono::milliseconds timeout = 5s) {
  TransportConfig c;
  c.timeout = timeout;
  return c;
}

std::unique_ptr<HttpClient> client(const TransportConfig& config = config_with(),
                                   const HttpClientOptions& options = {}) {
  auto built = build_http_client(config, options);
  if (!built.ok()) throw std::runtime_error("build failed: " + built.error().message);
  return std::move(built).value();
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_dir_ = new TempDir();
    plain_ = new Server({script("http_server.py")});
    tls_ = new Server({script("http_server.py"), "--tls", tls_dir_->path()});
    proxy_ = new Server({script("connect_proxy.py")});
    ca_pem_ = new std::string(read_file(tls_dir_->path() + "/ca.pem"));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    delete proxy_;
    delete tls_dir_;
    delete ca_pem_;
  }
  void SetUp() override { clear_proxy_env(env_); }

  static std::string http_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(plain_->port()) + path;
  }
  static std::string https_url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(tls_->port()) + path;
  }
  static std::string proxy_addr() { return "127.0.0.1:" + std::to_string(proxy_->port()); }
  static HttpClientOptions trusting_test_ca() { return HttpClientOptions{*ca_pem_}; }

  EnvGuard env_;
  static inline TempDir* tls_dir_ = nullptr;
  static inline Server* plain_ = nullptr;
  static inline Server* tls_ = nullptr;
  static inline Server* proxy_ = nullptr;
  static inline std::string* ca_pem_ = nullptr;
};

TEST_F(HttpClientTest, EveryStatusComesBackAsAResponseWithItsBody) {
  auto c = client();
  for (int code : {200, 404, 429, 503}) {
    auto r = c->execute(get(http_url("/status/" + std::to_string(code))));
    ASSERT_TRUE(r.ok()) << code << ": " << r.error().message;
    EXPECT_EQ(r->status, code);
    EXPECT_EQ(r->body, "status " + std::to_string(code));
  }
}

TEST_F(HttpClientTest, RequestLeavesAsGivenWithOnlyTheClientsDefaultHeaders) {
  struct Case {
    HttpMethod method;
    std::optional<std::string> body;
    const char* wire;
  };
  const Case cases[] = {
      {HttpMethod::Get, std::nullopt, "GET"},       {HttpMethod::Post, std::string(R"({"a":1})"), "POST"},
      {HttpMethod::Put, std::string("x=1"), "PUT"}, {HttpMethod::Patch, std::string(2000, 'p'), "PATCH"},
      {HttpMethod::Delete, std::nullopt, "DELETE"}, {HttpMethod::Delete, std::string("gone"), "DELETE"},
  };
  auto c = client();
  for (const auto& k : cases) {
    HttpRequest req = get(http_url("/echo?symbol=BTCUSDT&signature=ab%2Fc"));
    req.method = k.method;
    req.body = k.body;
    req.header("X-Key", "k1").header("X-Twice", "1").header("X-Twice", "2").header("X-Empty", "");
    auto r = c->execute(req);
    ASSERT_TRUE(r.ok()) << k.wire << ": " << r.error().message;
    Seen s = parse_echo(r->body);
    EXPECT_EQ(s.method, k.wire);
    EXPECT_EQ(s.target, "/echo?symbol=BTCUSDT&signature=ab%2Fc");
    EXPECT_EQ(s.body, k.body.value_or(""));
    EXPECT_EQ(s.values("X-Twice"), (std::vector<std::string>{"1", "2"})) << k.wire;
    EXPECT_EQ(s.values("X-Empty"), (std::vector<std::string>{""})) << k.wire;
    EXPECT_EQ(s.values("Accept"), (std::vector<std::string>{"*/*"}));
    EXPECT_TRUE(s.values("Content-Type").empty()) << k.wire;
    EXPECT_TRUE(s.values("Expect").empty()) << k.wire;
    EXPECT_TRUE(s.values("User-Agent").empty()) << k.wire;
    EXPECT_TRUE(s.values("Accept-Encoding").empty()) << k.wire;
    EXPECT_EQ(s.values("Host"), (std::vector<std::string>{"127.0.0.1:" + std::to_string(plain_->port())}));
    if (k.body) {
      EXPECT_EQ(s.values("Content-Length"), (std::vector<std::string>{std::to_string(k.body->size())}));
    }
  }
}

TEST_F(HttpClientTest, NothingOfOneRequestCarriesIntoTheNextOnTheSameConnection) {
  struct Step {
    HttpMethod method;
    std::optional<std::string> body;
    const char* header;  // sent with this request only
    const char* wire;
  };
  const Step steps[] = {
      {HttpMethod::Post, std::string("a=1&b=2"), "X-First", "POST"},
      {HttpMethod::Get, std::nullopt, nullptr, "GET"},
      {HttpMethod::Put, std::string("put-body"), "X-Put", "PUT"},
      {HttpMethod::Delete, std::nullopt, nullptr, "DELETE"},
      {HttpMethod::Post, std::nullopt, "Content-Type", "POST"},
      {HttpMethod::Patch, std::string("p"), nullptr, "PATCH"},
      {HttpMethod::Delete, std::string("gone"), "X-Delete", "DELETE"},
      {HttpMethod::Post, std::string("again"), nullptr, "POST"},
      {HttpMethod::Get, std::nullopt, nullptr, "GET"},
  };
  auto cfg = config_with();
  cfg.user_agent = "rr-test/2.0";
  auto c = client(cfg);
  int conn = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& k = steps[i];
    HttpRequest req = get(http_url("/echo?step=" + std::to_string(i)));
    req.method = k.method;
    req.body = k.body;
    if (k.header) req.header(k.header, "step-" + std::to_string(i));
    auto r = c->execute(req);
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().message;
    Seen s = parse_echo(r->body);
    EXPECT_EQ(s.method, k.wire) << i;
    EXPECT_EQ(s.target, "/echo?step=" + std::to_string(i)) << i;
    EXPECT_EQ(s.body, k.body.value_or("")) << i;
    const bool sends_body = k.body || (k.method != HttpMethod::Get && k.method != HttpMethod::Delete);
    EXPECT_EQ(s.values("Content-Length"), sends_body
                                              ? std::vector<std::string>{std::to_string(k.body.value_or("").size())}
                                              : std::vector<std::string>{})
        << i;
    for (const char* name : {"X-First", "X-Put", "X-Delete", "Content-Type"}) {
      const bool own = k.header != nullptr && std::string_view(k.header) == name;
      EXPECT_EQ(s.values(name),
                own ? std::vector<std::string>{"step-" + std::to_string(i)} : std::vector<std::string>{})
          << i << " " << name;
    }
    EXPECT_TRUE(s.values("Expect").empty()) << i;
    EXPECT_EQ(s.values("User-Agent"), (std::vector<std::string>{"rr-test/2.0"})) << i;
    if (i == 0) conn = s.conn;
    EXPECT_EQ(s.conn, conn) << i;
  }
}

TEST_F(HttpClientTest, CallersContentTypeAndConfiguredUserAgentAreSent) {
  auto cfg = config_with();
  cfg.user_agent = "rr-test/1.0";
  auto c = client(cfg);
  HttpRequest req = get(http_url("/echo"));
  req.method = HttpMethod::Post;
  req.body = "{}";
  req.header("Content-Type", "application/json");
  auto r = c->execute(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  Seen s = parse_echo(r->body);
  EXPECT_EQ(s.values("Content-Type"), (std::vector<std::string>{"application/json"}));
  EXPECT_EQ(s.values("User-Agent"), (std::vector<std::string>{"rr-test/1.0"}));
}

TEST_F(HttpClientTest, ConnectionIsKeptAliveBetweenRequests) {
  auto c = client();
  auto a = c->execute(get(http_url("/echo")));
  auto b = c->execute(get(http_url("/status/404")));
  auto d = c->execute(get(http_url("/echo")));
  ASSERT_TRUE(a.ok() && b.ok() && d.ok());
  EXPECT_EQ(parse_echo(a->body).conn, parse_echo(d->body).conn);
}

TEST_F(HttpClientTest, ReplyHeadersAreLowerCasedFilteredAndGrouped) {
  auto r = client()->execute(get(http_url("/headers")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  HeaderList expected = {
      {"x-dup", "one"},  {"x-dup", "two"},      {"x-dup", "three"},
      {"x-tab", "a\tb"}, {"set-cookie", "c=1"}, {"content-length", "1"},
  };
  EXPECT_EQ(r->headers, expected);
}

TEST_F(HttpClientTest, IllFormedUtf8BodyGetsReplacementCharacters) {
  auto r = client()->execute(get(http_url("/badutf8")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string fffd = "\xEF\xBF\xBD";
  // One U+FFFD per maximal ill-formed subsequence.
  EXPECT_EQ(r->body, "ok " + fffd + "|" + fffd + "|\xF0\x9F\x98\x80|" + fffd + fffd + fffd + "|" + fffd + fffd + "|" +
                         fffd + fffd + fffd + fffd + "|end" + fffd);
}

TEST_F(HttpClientTest, RepliesAreNotDecompressed) {
  auto c = client();
  auto r = c->execute(get(http_url("/gzip")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body.substr(0, 1), "\x1F");
  EXPECT_EQ(r->body.find("compressed text"), std::string::npos);
  auto seen = parse_echo(c->execute(get(http_url("/echo")))->body);
  EXPECT_TRUE(seen.values("Accept-Encoding").empty());
}

TEST_F(HttpClientTest, SilentServerGivesTimeoutStallInBodyGivesDecodeError) {
  auto c = client(config_with(400ms));
  auto start = Clock::now();
  auto r = c->execute(get(http_url("/hang")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_GE(Clock::now() - start, 350ms);

  auto body = c->execute(get(http_url("/stall-body")));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(shown(body.error()), "Network(error decoding response body)");

  // The client is still usable afterwards.
  auto again = c->execute(get(http_url("/status/200")));
  ASSERT_TRUE(again.ok()) << again.error().message;
}

TEST_F(HttpClientTest, SendFailuresNameTheUrlWithoutQueryOrCredentials) {
  int port = closed_port();
  auto c = client();
  auto r = c->execute(get("http://user:pw@127.0.0.1:" + std::to_string(port) + "/api/v3/order?signature=secret#frag"));
  ASSERT_FALSE(r.ok());
  expect_sending_error(r.error(), "http://127.0.0.1:" + std::to_string(port) + "/api/v3/order",
                       "Failed to connect to 127.0.0.1 port " + std::to_string(port));
  EXPECT_EQ(shown(r.error()).find("secret"), std::string::npos);
  EXPECT_EQ(shown(r.error()).find("pw"), std::string::npos);

  auto dropped = c->execute(get(http_url("/drop?k=v")));
  ASSERT_FALSE(dropped.ok());
  expect_sending_error(dropped.error(), http_url("/drop"), "Empty reply from server");
}

TEST_F(HttpClientTest, SameHostHttpsRedirectsAreFollowedUpToTen) {
  auto c = client(config_with(), trusting_test_ca());
  auto ok = c->execute(get(https_url("/redirect/10")));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "landed");
  auto r = c->execute(get(https_url("/redirect/11?x=1")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(shown(r.error()), "Network(error following redirect for url (" + https_url("/redirect/11") + "))");
}

std::string redirect_path(int code, const std::string& location) {
  return "/to?code=" + std::to_string(code) + "&location=" + location;
}

TEST_F(HttpClientTest, RedirectsAwayFromTheHostOrFromHttpsAreHandedBack) {
  auto c = client(config_with(), trusting_test_ca());
  const std::string tls_port = std::to_string(tls_->port());
  const std::pair<std::string, std::string> cases[] = {
      {https_url(redirect_path(302, "https://localhost:" + tls_port + "/echo")), "another host"},
      {https_url(redirect_path(307, http_url("/echo"))), "plain http on another port"},
      {https_url(redirect_path(308, "http://127.0.0.1:" + tls_port + "/echo")), "plain http on the same port"},
      {https_url(redirect_path(301, "https://127.0.0.1:" + std::to_string(plain_->port()) + "/echo")), "another port"},
      {http_url(redirect_path(302, "/echo")), "plain http to start with"},
  };
  for (const auto& [url, why] : cases) {
    HttpRequest req = get(url);
    req.method = HttpMethod::Post;
    req.body = "signed=1";
    req.header("X-MBX-APIKEY", "key");
    auto r = c->execute(req);
    ASSERT_TRUE(r.ok()) << why << ": " << r.error().message;
    EXPECT_NE(r->status, 200) << why;
    EXPECT_EQ(r->body, "moved") << why;
  }
}

TEST_F(HttpClientTest, EachRequestIsJudgedByItsOwnOrigin) {
  auto c = client(config_with(), trusting_test_ca());
  const std::string tls_port = std::to_string(tls_->port());
  const std::string to_localhost = redirect_path(302, "https://localhost:" + tls_port + "/echo");
  struct Case {
    std::string url;
    bool followed;
  };
  // On one client, one after the other: each origin is its own, however
  // much of the URL text it shares with the one before.
  const Case cases[] = {
      {https_url(redirect_path(302, "/echo")), true},
      {http_url(redirect_path(302, "/echo")), false},
      {https_url(to_localhost), false},
      {"https://127.0.0.1:" + tls_port + "@localhost:" + tls_port + to_localhost, true},
      {https_url(to_localhost), false},
  };
  for (const Case& k : cases) {
    auto r = c->execute(get(k.url));
    ASSERT_TRUE(r.ok()) << k.url << ": " << r.error().message;
    EXPECT_EQ(r->status, k.followed ? 200 : 302) << k.url;
  }
}

TEST_F(HttpClientTest, SameHostRedirectKeepsOrDropsTheBodyAsItsCodeSays) {
  struct Case {
    int code;
    HttpMethod method;
    const char* wire;
    const char* body;
  };
  const Case cases[] = {
      {307, HttpMethod::Post, "POST", "signed=1"},
      {308, HttpMethod::Put, "PUT", "signed=1"},
      {303, HttpMethod::Post, "GET", ""},
      {302, HttpMethod::Post, "GET", ""},
      {301, HttpMethod::Delete, "DELETE", "signed=1"},
  };
  auto c = client(config_with(), trusting_test_ca());
  for (const Case& k : cases) {
    HttpRequest req = get(https_url(redirect_path(k.code, "/echo")));
    req.method = k.method;
    req.body = "signed=1";
    req.header("X-MBX-APIKEY", "key");
    auto r = c->execute(req);
    ASSERT_TRUE(r.ok()) << k.code << ": " << r.error().message;
    ASSERT_EQ(r->status, 200) << k.code;
    Seen s = parse_echo(r->body);
    EXPECT_EQ(s.method, k.wire) << k.code;
    EXPECT_EQ(s.body, k.body) << k.code;
    EXPECT_EQ(s.values("X-MBX-APIKEY"), (std::vector<std::string>{"key"})) << k.code;
  }
}

TEST_F(HttpClientTest, RefusedAndRedirectedRequestsLeaveTheNextOneAsGiven) {
  auto c = client(config_with(), trusting_test_ca());
  // A POST turned into a GET by a redirect, then one refused before it
  // left, then a DELETE with a body and a plain GET.
  HttpRequest redirected = get(https_url(redirect_path(303, "/echo")));
  redirected.method = HttpMethod::Post;
  redirected.body = "signed=1";
  auto r = c->execute(redirected);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(parse_echo(r->body).method, "GET");

  HttpRequest refused = get(https_url("/echo"));
  refused.method = HttpMethod::Put;
  refused.body = "never";
  refused.header("X-Bad", "a\nb");
  EXPECT_FALSE(c->execute(refused).ok());

  HttpRequest del = get(https_url("/echo"));
  del.method = HttpMethod::Delete;
  del.body = "orderId=7";
  r = c->execute(del);
  ASSERT_TRUE(r.ok()) << r.error().message;
  Seen s = parse_echo(r->body);
  EXPECT_EQ(s.method, "DELETE");
  EXPECT_EQ(s.body, "orderId=7");
  EXPECT_TRUE(s.values("X-Bad").empty());

  r = c->execute(get(https_url("/echo")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  s = parse_echo(r->body);
  EXPECT_EQ(s.method, "GET");
  EXPECT_EQ(s.body, "");
  EXPECT_TRUE(s.values("Content-Length").empty());
}

TEST_F(HttpClientTest, AGarbageReplyIsASendingErrorNotABuildError) {
  auto c = client();
  for (HttpMethod method : {HttpMethod::Post, HttpMethod::Get}) {
    HttpRequest req = get(http_url("/garbage?signature=s"));
    req.method = method;
    if (method == HttpMethod::Post) req.body = "symbol=BTCUSDT&side=BUY";
    auto r = c->execute(req);
    ASSERT_FALSE(r.ok());
    expect_sending_error(r.error(), http_url("/garbage"), "Received HTTP/0.9 when not allowed");
  }
}

TEST_F(HttpClientTest, ContentLengthsThatDisagreeAreRefused) {
  auto c = client();
  auto twice = c->execute(get(http_url("/lengths/5/5")));
  ASSERT_TRUE(twice.ok()) << twice.error().message;
  EXPECT_EQ(twice->body, "01234");
  for (const char* path : {"/lengths/5/7", "/lengths/7/5"}) {
    auto r = c->execute(get(http_url(path)));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(shown(r.error()), "Network(error sending request for url (" + http_url(path) +
                                    "): the reply has conflicting Content-Length headers)");
  }
  EXPECT_TRUE(c->execute(get(http_url("/status/200"))).ok());
}

TEST_F(HttpClientTest, BodiesPastTheCapFailNamingIt) {
  HttpClientOptions options;
  options.max_body_bytes = 1 << 20;
  auto c = client(config_with(), options);
  const std::string refused =
      "Network(error decoding response body: the body is larger than the limit of 1048576 bytes)";
  for (const char* path : {"/big/1048577", "/big/50000000", "/endless"}) {
    auto r = c->execute(get(http_url(path)));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(shown(r.error()), refused) << path;
  }
  auto exact = c->execute(get(http_url("/big/1048576")));
  ASSERT_TRUE(exact.ok()) << exact.error().message;
  EXPECT_EQ(exact->body.size(), size_t(1) << 20);
}

TEST_F(HttpClientTest, AnEndlessBodyStaysWithinAnAddressSpaceBound) {
  if (!kAddressLimitsWork) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string url = http_url("/endless");
  // The default cap, with room for it several times over.
  auto outcome = run_bounded(size_t(512) << 20, [&] {
    auto r = client()->execute(get(url));
    if (r.ok()) return 1;
    std::printf("%s\n", r.error().message.c_str());
    return r.error().message == "error decoding response body: the body is larger than the limit of 67108864 bytes" ? 0
                                                                                                                    : 2;
  });
  EXPECT_EQ(outcome, "exit 0");
}

TEST_F(HttpClientTest, MemoryExhaustedInACallbackFailsOnlyThatRequestAndFreesItsBuffer) {
  if (!kAddressLimitsWork) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string endless = http_url("/endless");
  const std::string ok = http_url("/status/200");
  auto outcome = run_bounded(size_t(256) << 20, [&] {
    HttpClientOptions options;
    options.max_body_bytes = size_t(8) << 30;  // never reached: memory runs out first
    auto c = client(config_with(), options);
    auto r = c->execute(get(endless));
    if (r.ok()) return 1;
    std::printf("%s\n", r.error().message.c_str());
    if (r.error().message != "error decoding response body: out of memory") return 2;
    // The failed request's buffer is gone: the room is there again.
    void* room = std::malloc(size_t(200) << 20);
    if (room == nullptr) return 3;
    std::free(room);
    return c->execute(get(ok)).ok() ? 0 : 4;
  });
  EXPECT_EQ(outcome, "exit 0");
}

TEST_F(HttpClientTest, TheTimeOutBoundsAProxyThatNeverEndsItsRefusal) {
  auto cfg = config_with(1000ms);
  // The plain server refuses every tunnel with a 407 whose body never ends,
  // sent as the host's first label says.
  cfg.proxy = "http://127.0.0.1:" + std::to_string(plain_->port());
  for (const char* mode : {"trickle", "flood", "stream", "chunked"}) {
    auto c = client(cfg, trusting_test_ca());
    const auto start = Clock::now();
    auto r = c->execute(get(std::string("https://") + mode + ".example/echo"));
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok()) << mode;
    EXPECT_EQ(shown(r.error()), "Timeout") << mode;
    EXPECT_GE(took, 950ms) << mode;
    EXPECT_LT(took, 2000ms) << mode << " " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  }
}

TEST_F(HttpClientTest, UnusableRequestsAndSettingsAreBuilderErrors) {
  auto c = client();
  const std::string builder = "Network(builder error)";
  // After a request to the same origin too, whose text a malformed URL shares.
  ASSERT_TRUE(c->execute(get(http_url("/echo"))).ok());
  const std::string urls[] = {"not a url",
                              "ftp://127.0.0.1/x",
                              "http://",
                              "http://:80/x",
                              "",
                              http_url("/echo two"),
                              http_url("/echo\r\nX-Injected: 1"),
                              http_url("/echo?q=a b")};
  for (const std::string& url : urls) {
    auto r = c->execute(get(url));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(shown(r.error()), builder) << url;
  }
  const std::pair<std::string, std::string> bad_headers[] = {
      {"Bad Name", "v"}, {"", "v"}, {"X-Split", "a\r\nX-Injected: 1"}, {"X-Nul", std::string("a\0b", 3)}};
  for (const auto& [name, value] : bad_headers) {
    auto req = get(http_url("/echo"));
    req.header(name, value);
    auto r = c->execute(req);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(shown(r.error()), builder) << name;
  }
  auto cfg = config_with();
  cfg.user_agent = "agent\nX-Injected: 1";
  auto bad_agent = build_http_client(cfg);
  ASSERT_FALSE(bad_agent.ok());
  EXPECT_EQ(shown(bad_agent.error()), builder);
  for (std::string proxy : {"http://[::1", "ftp://127.0.0.1:21", "http://", ""}) {
    cfg = config_with();
    cfg.proxy = proxy;
    auto bad_proxy = build_http_client(cfg);
    ASSERT_FALSE(bad_proxy.ok()) << proxy;
    EXPECT_EQ(shown(bad_proxy.error()), builder) << proxy;
  }
}

TEST_F(HttpClientTest, BuiltInRootsRefuseAnUnknownCaEvenFromTheSystemSettings) {
  EXPECT_GT(net::builtin_root_count(), 100u);
  X509_STORE* store = net::new_root_store("");
  ASSERT_NE(store, nullptr);
  X509_STORE_free(store);

  // OpenSSL's own defaults point at the test CA: they must not be consulted.
  env_.set("SSL_CERT_FILE", tls_dir_->path() + "/ca.pem");
  env_.set("SSL_CERT_DIR", tls_dir_->path());
  auto refused = client()->execute(get(https_url("/echo?key=1")));
  ASSERT_FALSE(refused.ok());
  expect_sending_error(refused.error(), https_url("/echo"), "SSL certificate problem: unable to get local issuer");

  auto accepted = client(config_with(), trusting_test_ca())->execute(get(https_url("/echo")));
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  EXPECT_EQ(parse_echo(accepted->body).method, "GET");

  auto bad_extra = build_http_client(config_with(), HttpClientOptions{"not a certificate"});
  ASSERT_FALSE(bad_extra.ok());
}

TEST_F(HttpClientTest, HttpsProxyFromTheEnvironmentCarriesHttpsRequests) {
  env_.set("HTTPS_PROXY", "http://" + proxy_addr());
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(closed_port()));
  auto r = client(config_with(), trusting_test_ca())->execute(get(https_url("/echo")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(proxy_->wait_for("CONNECT "), "CONNECT 127.0.0.1:" + std::to_string(tls_->port()));

  // Plain http requests do not use HTTPS_PROXY, on a client of their own
  // or before and after an https one.
  auto direct = client()->execute(get(http_url("/echo")));
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  EXPECT_EQ(proxy_->wait_for("FORWARD ", 300ms), std::nullopt);
  auto c = client(config_with(), trusting_test_ca());
  for (const std::string& url : {http_url("/echo"), https_url("/echo"), http_url("/echo")}) {
    auto r = c->execute(get(url));
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().message;
    if (url.rfind("https", 0) == 0) {
      EXPECT_EQ(proxy_->wait_for("CONNECT "), "CONNECT 127.0.0.1:" + std::to_string(tls_->port()));
    } else {
      EXPECT_EQ(proxy_->wait_for("FORWARD ", 300ms), std::nullopt) << url;
    }
  }
}

TEST_F(HttpClientTest, LowerCaseVariablesAndNoProxyAreHonoured) {
  {
    EnvGuard env;
    env.set("http_proxy", proxy_addr());
    auto r = client()->execute(get(http_url("/echo")));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(proxy_->wait_for("FORWARD "), "FORWARD " + http_url("/echo"));
  }
  {
    EnvGuard env;
    env.set("ALL_PROXY", "http://127.0.0.1:" + std::to_string(closed_port()));
    env.set("NO_PROXY", "127.0.0.1");
    auto r = client()->execute(get(http_url("/echo")));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  {
    EnvGuard env;
    const int proxy_port = closed_port();
    env.set("ALL_PROXY", "http://127.0.0.1:" + std::to_string(proxy_port));
    auto r = client()->execute(get(http_url("/echo")));
    ASSERT_FALSE(r.ok());
    expect_sending_error(r.error(), http_url("/echo"),
                         "Failed to connect to 127.0.0.1 port " + std::to_string(proxy_port));
  }
}

TEST_F(HttpClientTest, ConfiguredProxyReplacesTheEnvironment) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  env_.set("HTTPS_PROXY", dead);
  env_.set("HTTP_PROXY", dead);
  env_.set("NO_PROXY", "*");
  auto cfg = config_with();
  cfg.proxy = "http://" + proxy_addr();
  auto r = client(cfg, trusting_test_ca())->execute(get(https_url("/echo")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(proxy_->wait_for("CONNECT "), "CONNECT 127.0.0.1:" + std::to_string(tls_->port()));
}

TEST_F(HttpClientTest, BareHostAndPortProxyIsAnHttpProxy) {
  auto cfg = config_with();
  cfg.proxy = proxy_addr();
  auto r = client(cfg)->execute(get(http_url("/echo?q=1")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(parse_echo(r->body).target, "/echo?q=1");
  EXPECT_EQ(proxy_->wait_for("FORWARD "), "FORWARD " + http_url("/echo?q=1"));

  cfg.proxy = "localhost:" + std::to_string(proxy_->port());
  auto named = client(cfg, trusting_test_ca())->execute(get(https_url("/echo")));
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(proxy_->wait_for("CONNECT "), "CONNECT 127.0.0.1:" + std::to_string(tls_->port()));
}

TEST_F(HttpClientTest, DroppingClientsLeavesNoThreadBehind) {
  const int baseline = thread_count();
  for (int i = 0; i < 3; ++i) {
    auto c = client(config_with(), trusting_test_ca());
    // A host name, so curl's resolver gets involved.
    auto r = c->execute(get("https://localhost:" + std::to_string(tls_->port()) + "/echo"));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

}  // namespace
}  // namespace rr

// What a REST order call costs on top of the network.
//
// 1. The adapter's own work per place_order (build the request, sign it, read
//    the reply into an Order): each venue's adapter, built as connect builds
//    it, with the throttle over an in-process transport that hands back a
//    fixed accepted-order reply. Baseline: the same transport called directly
//    with the same request. Each venue's own cost is also given as a ratio to
//    a reference timed in the same rounds (OpenSSL's SHA-512 of four blocks).
// 2. The HTTP client against bare libcurl (one easy handle, options set once),
//    both over one kept-alive connection to a plain HTTP server on 127.0.0.1
//    inside this process: the same GET and the same signed-style POST.
// 3. The whole path, adapter + throttle + HTTP client, to the same server,
//    against bare libcurl sending the request the adapter sent.
//
// Figures are medians of interleaved rounds. Sections 2 and 3 run with the
// process on one core (pass "spread" to leave it to the scheduler): on a
// shared machine the wake-up latency between cores varies by tens of
// microseconds from run to run and would drown a difference of one or two.
//
//   rest_overhead_bench [rounds] [adapter|client|stack] [spread]
//   (RR_BENCH_VENUES=gateio,okx limits the adapter section to those venues)
// The reference runs SHA-512 alone, as the adapters' signing does.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rr/throttle.hpp"
#include "rr/transports/http_client.hpp"
#include "rr/venues.hpp"
#include "venues/binance/binance.hpp"
#include "venues/bybit/bybit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ns_per(Clock::duration d, size_t n) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / double(n);
}

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "rest_overhead_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- 1. adapter + throttle over a canned transport ------------------------------

// Answers every request with one fixed reply, as a venue accepting the order
// would; a request whose URL holds one of `others`' texts gets that reply
// instead (a lookup the adapter makes once, before its first order).
class CannedTransport final : public rr::Transport {
 public:
  explicit CannedTransport(std::string body, const std::vector<std::pair<std::string, std::string>>& others = {}) {
    reply_.status = 200, reply_.body = std::move(body);
    for (const auto& [part, other] : others) {
      rr::HttpResponse response;
      response.status = 200, response.body = other;
      others_.emplace_back(part, std::move(response));
    }
  }
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest& request) override {
    for (const auto& [part, response] : others_)
      if (request.url.find(part) != std::string::npos) return response;
    if (keep_) last_ = request;
    return reply_;
  }
  void keep_requests(bool on) { keep_ = on; }
  const rr::HttpRequest& last() const { return last_; }

 private:
  rr::HttpResponse reply_;
  std::vector<std::pair<std::string, rr::HttpResponse>> others_;
  rr::HttpRequest last_;
  bool keep_ = false;
};

enum class Key : uint8_t { None, P256, Ed25519 };

struct VenueCase {
  const char* name;
  rr::Symbol symbol;
  const char* reply;
  bool passphrase = false;
  const char* label = nullptr;   // the row's name where one venue has two rows
  const char* secret = nullptr;  // where the venue's secret has a form of its own
  Key key = Key::None;           // a private key the venue signs with
  std::vector<std::pair<std::string, std::string>> others = {};
  const char* row() const { return label != nullptr ? label : name; }
};

// Real-shaped accepted-order replies, as each venue documents them.
std::vector<VenueCase> venue_cases() {
  const rr::Symbol btc_usdt = rr::Symbol::make("BTC", "USDT");
  return {
      {"binance", btc_usdt,
       R"({"symbol":"BTCUSDT","orderId":28457,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
       R"("transactTime":1700000000123,"price":"30000.50000000","origQty":"0.01000000","executedQty":"0.00000000",)"
       R"("origQuoteOrderQty":"0.00000000","cummulativeQuoteQty":"0.00000000","status":"NEW","timeInForce":"GTC",)"
       R"("type":"LIMIT","side":"BUY","workingTime":1700000000123,"fills":[],"selfTradePreventionMode":"EXPIRE_MAKER"})"},
      {"bybit", btc_usdt,
       R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"},)"
       R"("retExtInfo":{},"time":1700000000123})"},
      {"okx", btc_usdt,
       R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"312269865356374016","tag":"","ts":"1700000000123",)"
       R"("sCode":"0","sMsg":"Order placed"}],"inTime":"1700000000121339","outTime":"1700000000123240"})",
       true},
      {"gateio", btc_usdt,
       R"({"id":"12332324","text":"t-123456","amend_text":"-","create_time":"1700000000","update_time":"1700000000",)"
       R"("create_time_ms":1700000000123,"update_time_ms":1700000000123,"currency_pair":"BTC_USDT","status":"open",)"
       R"("type":"limit","account":"spot","side":"buy","iceberg":"0","amount":"0.01","price":"30000.5",)"
       R"("time_in_force":"gtc","left":"0.01","filled_amount":"0","fill_price":"0","filled_total":"0",)"
       R"("avg_deal_price":"0","fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0","gt_discount":false,)"
       R"("rebated_fee":"0","rebated_fee_currency":"USDT","finish_as":"open"})"},
      {"kucoin", btc_usdt,
       R"({"code":"200000","data":{"orderId":"5bd6e9286d99522a52e458de","clientOid":"5c52e11203aa677f33e493fb"}})",
       true},
      {"bitget", btc_usdt,
       R"({"code":"00000","msg":"success","requestTime":1700000000123,)"
       R"("data":{"orderId":"1001","clientOid":"121211212122"}})",
       true},
      {"kraken", rr::Symbol::make("BTC", "USD"),
       R"({"error":[],"result":{"descr":{"order":"buy 0.01000000 XBTUSD @ limit 30000.5"},"txid":["OU22CG-KLAO3-BQF4HS"]}})",
       false, nullptr, "a3Jha2VuLWJlbmNoLXNlY3JldC0wMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg=="},
      {"htx",
       btc_usdt,
       R"({"status":"ok","data":"356501383558845"})",
       false,
       nullptr,
       nullptr,
       Key::None,
       {{"/v1/account/accounts",
         R"({"status":"ok","data":[{"id":10000001,"type":"spot","subtype":"","state":"working"}]})"}}},
      {"upbit", rr::Symbol::make("BTC", "KRW"),
       R"({"uuid":"9ca023a5-851b-4fec-9f0a-48cd83c2eaae","side":"bid","ord_type":"limit","price":"30000.5",)"
       R"("state":"wait","market":"KRW-BTC","created_at":"2023-11-15T07:13:20+09:00","volume":"0.01",)"
       R"("remaining_volume":"0.01","reserved_fee":"0.15","remaining_fee":"0.15","paid_fee":"0","locked":"300.15",)"
       R"("executed_volume":"0","trades_count":0})"},
      {"coinbase", rr::Symbol::make("BTC", "USD"),
       R"({"success":true,"success_response":{"order_id":"11111-00000-000000","product_id":"BTC-USD","side":"BUY",)"
       R"("client_order_id":"0000-00000-000000"},"order_configuration":{"limit_limit_gtc":{"base_size":"0.01",)"
       R"("limit_price":"30000.5","post_only":false}}})",
       false, "coinbase-es256", nullptr, Key::P256},
      {"coinbase", rr::Symbol::make("BTC", "USD"),
       R"({"success":true,"success_response":{"order_id":"11111-00000-000000","product_id":"BTC-USD","side":"BUY",)"
       R"("client_order_id":"0000-00000-000000"},"order_configuration":{"limit_limit_gtc":{"base_size":"0.01",)"
       R"("limit_price":"30000.5","post_only":false}}})",
       false, "coinbase-eddsa", nullptr, Key::Ed25519},
  };
}

// A fresh key of the kind as the PEM text (PKCS#8) key tools write.
std::string private_key_pem(Key kind) {
  EVP_PKEY* key = kind == Key::P256 ? EVP_EC_gen("P-256") : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* bio = BIO_new(BIO_s_mem());
  if (key == nullptr || bio == nullptr ||
      PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot make a private key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, size_t(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

rr::Credentials bench_credentials(const VenueCase& v) {
  rr::Credentials credentials;
  credentials.api_key = rr::SecretString("bench-api-key-0123456789abcdef");
  credentials.api_secret =
      rr::SecretString(v.secret != nullptr ? v.secret : "bench-api-secret-0123456789abcdef0123456789abcdef");
  if (v.passphrase) credentials.passphrase = rr::SecretString("bench-passphrase");
  if (v.key != Key::None) credentials.private_key = rr::SecretString(private_key_pem(v.key));
  return credentials;
}

rr::OrderRequest limit_buy(const rr::Symbol& symbol) {
  rr::OrderRequest r;
  r.symbol = symbol;
  r.side = rr::Side::Buy;
  r.order_type = rr::OrderType::Limit;
  r.quantity = rr::dec("0.01");
  r.price = rr::dec("30000.50");
  return r;
}

struct AdapterRun {
  const VenueCase* venue;
  CannedTransport* canned;  // owned by the throttle inside the adapter
  std::unique_ptr<rr::Exchange> adapter;
  rr::OrderRequest request;
  std::vector<double> adapter_ns, direct_ns, adapter_cpu, direct_cpu;
};

AdapterRun build_adapter(const VenueCase& v, const rr::TransportConfig& config) {
  const rr::VenueEntry* entry = rr::find_venue(v.name);
  if (entry == nullptr || entry->build == nullptr) fail(std::string("no adapter for ") + v.name);
  auto canned = std::make_unique<CannedTransport>(v.reply, v.others);
  CannedTransport* raw = canned.get();
  rr::AdapterParts parts{std::make_unique<rr::Throttle>(std::move(canned), rr::RetryPolicy{250, 8000, 3}), nullptr,
                         config, bench_credentials(v)};
  rr::BoxedAdapter boxed = entry->build(std::move(parts), rr::Surface::Exchange);
  AdapterRun run{&v, raw, std::move(std::get<std::unique_ptr<rr::Exchange>>(boxed)), limit_buy(v.symbol)};
  // One call checks the reply is read as an accepted order and keeps the
  // request the baseline sends.
  raw->keep_requests(true);
  auto placed = run.adapter->place_order(run.request);
  raw->keep_requests(false);
  if (!placed.ok()) fail(std::string(v.row()) + ": " + placed.error().to_string());
  return run;
}

void time_adapter(AdapterRun& run, size_t n) {
  const double c0 = thread_cpu_ns();
  auto t0 = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto placed = run.adapter->place_order(run.request);
    if (!placed.ok()) fail(placed.error().to_string());
  }
  auto t1 = Clock::now();
  const double c1 = thread_cpu_ns();
  const rr::HttpRequest& request = run.canned->last();
  for (size_t i = 0; i < n; ++i) {
    auto reply = run.canned->execute(request);
    if (!reply.ok()) fail("canned transport failed");
  }
  auto t2 = Clock::now();
  const double c2 = thread_cpu_ns();
  run.adapter_ns.push_back(ns_per(t1 - t0, n));
  run.direct_ns.push_back(ns_per(t2 - t1, n));
  run.adapter_cpu.push_back((c1 - c0) / double(n));
  run.direct_cpu.push_back((c2 - c1) / double(n));
}

// A fixed piece of work timed in the same rounds: OpenSSL's SHA-512 of 460
// bytes, the four blocks Gate's signature hashes, which no adapter of it can
// avoid. A venue's ratio to it can be compared across machines; on a shared
// host, where the figures here can double for minutes, it also shows whether
// plain hashing slowed with them.
class Reference {
 public:
  void time(size_t n) {
    unsigned char digest[SHA512_DIGEST_LENGTH] = {};
    const double c0 = thread_cpu_ns();
    for (size_t i = 0; i < n; ++i) {
      // Each input starts with the last digest, so no call can be skipped.
      input_[0] = char(digest[0]);
      SHA512_CTX ctx;
      if (SHA512_Init(&ctx) != 1 || SHA512_Update(&ctx, input_.data(), input_.size()) != 1 ||
          SHA512_Final(digest, &ctx) != 1)
        fail("reference: digest failed");
    }
    cpu_.push_back((thread_cpu_ns() - c0) / double(n));
  }
  double median_cpu() const { return median(cpu_); }

 private:
  std::string input_ = std::string(460, 'r');
  std::vector<double> cpu_;
};

void adapter_bench(size_t rounds, size_t n) {
  const rr::TransportConfig config;
  const std::vector<VenueCase> cases = venue_cases();
  std::vector<AdapterRun> runs;
  runs.reserve(cases.size());
  // RR_BENCH_VENUES=gateio,kucoin keeps a profile to the venues it names.
  const char* chosen = std::getenv("RR_BENCH_VENUES");
  for (const VenueCase& v : cases) {
    if (chosen != nullptr && !std::string_view(chosen).empty() &&
        std::string(",").append(chosen).append(",").find(std::string(",") + v.row() + ",") == std::string::npos &&
        std::string(",").append(chosen).append(",").find(std::string(",") + v.name + ",") == std::string::npos)
      continue;
    runs.push_back(build_adapter(v, config));
  }
  Reference reference;
  for (size_t r = 0; r < rounds; ++r) {
    for (AdapterRun& run : runs) time_adapter(run, n);
    reference.time(n);
  }
  std::printf("place_order, spot limit buy, adapter + throttle over a canned transport (median of %zu rounds of %zu)\n",
              rounds, n);
  std::printf("                 %-38s   %s\n", "wall clock per call", "CPU time of the calling thread");
  std::printf("                 %12s %12s %9s   %12s %12s %9s %8s\n", "adapter", "canned alone", "own", "adapter",
              "canned alone", "own", "/ ref");
  for (const AdapterRun& run : runs) {
    const double a = median(run.adapter_ns), b = median(run.direct_ns);
    const double ac = median(run.adapter_cpu), bc = median(run.direct_cpu);
    std::printf("  %-14s %9.2f us %9.2f us %9.2f us   %9.2f us %9.2f us %9.2f us %8.2f\n", run.venue->row(), a / 1000,
                b / 1000, (a - b) / 1000, ac / 1000, bc / 1000, (ac - bc) / 1000, (ac - bc) / reference.median_cpu());
  }
  std::printf("  ref: OpenSSL's SHA-512 of 460 bytes (four blocks): %.2f us CPU time\n", reference.median_cpu() / 1000);
}

// ---- 2. the HTTP client against bare libcurl on loopback -----------------------------

constexpr std::string_view kReplyBody =
    R"({"symbol":"BTCUSDT","orderId":28457,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
    R"("transactTime":1700000000123,"price":"30000.50000000","origQty":"0.01000000","executedQty":"0.00000000",)"
    R"("cummulativeQuoteQty":"0.00000000","status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY",)"
    R"("workingTime":1700000000123,"fills":[],"selfTradePreventionMode":"EXPIRE_MAKER"})";

// A keep-alive HTTP/1.1 server on 127.0.0.1, one thread per connection,
// answering every request with the same order reply.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string_view body = kReplyBody) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      fail("loopback server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nx-mbx-used-weight: 1\r\n\r\n" + std::string(body);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads whole requests (head, then Content-Length bytes) and answers each.
  void serve(int fd) {
    std::string in;
    char buf[16384];
    while (true) {
      size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return close_quietly(fd);
        in.append(buf, size_t(got));
      }
      size_t length = 0;
      const size_t at = find_length(in, head_end);
      if (at != std::string::npos) length = std::strtoul(in.c_str() + at, nullptr, 10);
      const size_t total = head_end + 4 + length;
      while (in.size() < total) {
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return close_quietly(fd);
        in.append(buf, size_t(got));
      }
      in.erase(0, total);
      if (::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) != ssize_t(reply_.size())) return close_quietly(fd);
    }
  }

  static size_t find_length(const std::string& in, size_t head_end) {
    for (size_t pos = in.find("\r\n"); pos < head_end; pos = in.find("\r\n", pos + 2)) {
      if (strncasecmp(in.c_str() + pos + 2, "content-length:", 15) == 0) return pos + 17;
    }
    return std::string::npos;
  }

  static void close_quietly(int fd) { ::close(fd); }

  int listen_fd_ = -1;
  int port_ = 0;
  std::string reply_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// What both sides send: a signed-style GET, and a POST with a form body.
struct Shape {
  const char* name;
  rr::HttpRequest request;
};

std::vector<Shape> shapes(int port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string query =
      "symbol=BTCUSDT&orderId=28457&recvWindow=5000&timestamp=1700000000123"
      "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
  rr::HttpRequest get;
  get.url = base + "/api/v3/order?" + query;
  get.header("X-MBX-APIKEY", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A");
  rr::HttpRequest post;
  post.method = rr::HttpMethod::Post;
  post.url = base + "/api/v3/order";
  post.body =
      "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=30000.5&timeInForce=GTC&newOrderRespType=FULL"
      "&recvWindow=5000&timestamp=1700000000123"
      "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
  post.header("X-MBX-APIKEY", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A");
  post.header("Content-Type", "application/x-www-form-urlencoded");
  return {{"GET", std::move(get)}, {"POST", std::move(post)}};
}

size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Bare libcurl: one easy handle, its options set once, keep-alive.
class BareCurl {
 public:
  BareCurl(const rr::HttpRequest& r, size_t reply_size) : curl_(curl_easy_init()), reply_size_(reply_size) {
    if (curl_ == nullptr) fail("curl_easy_init");
    curl_easy_setopt(curl_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    for (const auto& [name, value] : r.headers) {
      std::string line = name;
      line += ": ";
      line += value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    if (r.body) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, r.body->data());
    }
  }
  ~BareCurl() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  void call() {
    body_.clear();
    if (curl_easy_perform(curl_) != CURLE_OK || body_.size() != reply_size_) fail("bare libcurl request failed");
  }

 private:
  CURL* curl_;
  size_t reply_size_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// Times `ours` against `theirs` in interleaved rounds of `n` calls and prints
// one row: wall clock and the calling thread's CPU time per call, each side
// and the difference.
void compare(const char* name, const std::function<void()>& ours_call, const std::function<void()>& theirs_call,
             size_t rounds, size_t n) {
  for (int i = 0; i < 200; ++i) {  // warms both connections
    ours_call();
    theirs_call();
  }
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  for (size_t r = 0; r < rounds; ++r) {
    const double c0 = thread_cpu_ns();
    auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) ours_call();
    auto t1 = Clock::now();
    const double c1 = thread_cpu_ns();
    for (size_t i = 0; i < n; ++i) theirs_call();
    auto t2 = Clock::now();
    const double c2 = thread_cpu_ns();
    ours.push_back(ns_per(t1 - t0, n));
    theirs.push_back(ns_per(t2 - t1, n));
    ours_cpu.push_back((c1 - c0) / double(n));
    theirs_cpu.push_back((c2 - c1) / double(n));
  }
  const double a = median(ours), b = median(theirs), ac = median(ours_cpu), bc = median(theirs_cpu);
  std::printf("  %-8s %9.2f us %9.2f us %9.2f us   %9.2f us %9.2f us %9.2f us\n", name, a / 1000, b / 1000,
              (a - b) / 1000, ac / 1000, bc / 1000, (ac - bc) / 1000);
}

void print_compare_head(const char* ours, const char* theirs) {
  std::printf("           %-38s   %s\n", "wall clock per request", "CPU time of the calling thread");
  std::printf("           %12s %12s %9s   %12s %12s %9s\n", ours, theirs, "overhead", ours, theirs, "overhead");
}

std::unique_ptr<rr::HttpClient> http_client() {
  auto built = rr::build_http_client(rr::TransportConfig{});
  if (!built.ok()) fail(built.error().to_string());
  return std::move(built).value();
}

void client_bench(size_t rounds, size_t n) {
  std::printf("HttpClient against bare libcurl, keep-alive to 127.0.0.1 (median of %zu rounds of %zu)\n", rounds, n);
  print_compare_head("HttpClient", "bare libcurl");
  LoopbackServer server;
  std::unique_ptr<rr::HttpClient> client = http_client();
  for (const Shape& shape : shapes(server.port())) {
    BareCurl bare(shape.request, kReplyBody.size());
    auto via_client = [&] {
      auto r = client->execute(shape.request);
      if (!r.ok() || r->status != 200 || r->body.size() != kReplyBody.size()) fail("client request failed");
    };
    compare(
        shape.name, via_client, [&] { bare.call(); }, rounds, n);
  }
}

// ---- 3. adapter + throttle + HTTP client against bare libcurl ------------------------

template <class Adapter, class Endpoints>
void stack_row(const VenueCase& v, const std::function<Endpoints(const std::string&)>& endpoints, size_t rounds,
               size_t n) {
  LoopbackServer server(v.reply);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const rr::TransportConfig config;
  const rr::OrderRequest request = limit_buy(v.symbol);
  // The request the adapter sends, for bare libcurl to repeat.
  auto canned = std::make_unique<CannedTransport>(v.reply);
  CannedTransport* seen = canned.get();
  seen->keep_requests(true);
  Adapter probe(std::move(canned), config, bench_credentials(v), endpoints(base));
  if (!probe.place_order(request).ok()) fail(std::string(v.name) + ": the canned order failed");

  Adapter adapter(std::make_unique<rr::Throttle>(http_client(), rr::RetryPolicy{250, 8000, 3}), config,
                  bench_credentials(v), endpoints(base));
  BareCurl bare(seen->last(), std::string_view(v.reply).size());
  auto via_adapter = [&] {
    auto placed = adapter.place_order(request);
    if (!placed.ok()) fail(std::string(v.name) + ": " + placed.error().to_string());
  };
  compare(
      v.name, via_adapter, [&] { bare.call(); }, rounds, n);
}

void stack_bench(size_t rounds, size_t n) {
  std::printf(
      "place_order through adapter + throttle + HttpClient against bare libcurl sending the same request,\n"
      "keep-alive to 127.0.0.1 (median of %zu rounds of %zu)\n",
      rounds, n);
  print_compare_head("adapter", "bare libcurl");
  for (const VenueCase& v : venue_cases()) {
    if (std::string_view(v.name) == "binance") {
      stack_row<rr::binance::Binance, rr::binance::Endpoints>(
          v,
          [](const std::string& base) {
            return rr::binance::Endpoints{base, base + "/ws", base + "/ws-api/v3"};
          },
          rounds, n);
    } else if (std::string_view(v.name) == "bybit") {
      stack_row<rr::bybit::Bybit, rr::bybit::Endpoints>(
          v,
          [](const std::string& base) {
            return rr::bybit::Endpoints{base, base + "/ws"};
          },
          rounds, n);
    }
  }
}

// Keeps this thread, and every thread it starts from now on, on the core it
// runs on.
void stay_on_this_core() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::fprintf(stderr, "could not pin to core %d\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rounds = argc > 1 ? std::max<size_t>(1, std::strtoul(argv[1], nullptr, 10)) : 9;
  const std::string only = argc > 2 ? argv[2] : "";
  const bool spread = argc > 3 && std::string_view(argv[3]) == "spread";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (only.empty() || only == "adapter") adapter_bench(rounds * 3, 5000);
  if (!spread) stay_on_this_core();
  if (only.empty() || only == "client") client_bench(rounds, 3000);
  if (only.empty() || only == "stack") stack_bench(rounds, 3000);
  curl_global_cleanup();
  return 0;
}

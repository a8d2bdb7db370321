#include "rr/transports/ws_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <variant>

#include "rr/fault.hpp"
#include "text.hpp"
#include "tls_roots.hpp"

namespace rr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The last item of a connection: the end marker (nullopt) or its error.
using Terminal = std::optional<ExchangeError>;

// Texts travel in blocks of length-prefixed records, so a stream of small
// frames costs the worker no allocation per frame and no memory is freed on
// another thread than the one that took it; spent blocks come back for reuse.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kSpareBlocks = 8;

// What the handle and its worker share. Each queue has its own lock so a
// busy reader never waits for a busy writer.
struct Shared {
  std::mutex in_mu;
  std::vector<std::string> blocks;
  std::vector<std::string> spare;
  std::optional<Terminal> terminal;           // set once, after every text
  bool receiver_gone = false;                 // handle dropped: later items are discarded
  std::atomic<bool> receiver_dropped{false};  // the same, readable without the lock
  bool worker_gone = false;                   // the worker has sent its last item
  std::atomic<bool> pending{false};           // something for the handle to take

  std::mutex cmd_mu;
  std::deque<std::string> commands;
  bool commands_closed = false;            // handle dropped
  bool commands_dead = false;              // worker ended: send_text gives NotConnected
  std::atomic<bool> command_ready{false};  // a text or the closed state is waiting
  bool wake_pending = false;
  std::function<void()> wake;  // posts a turn to the worker while it runs

  std::atomic<bool> stop{false};
  std::atomic<bool> opened{false};  // the upgrade completed
  std::atomic<uint64_t> frames{0};  // frames read, control frames included

  // Records and bytes (with their length prefixes) of the blocks the handle
  // has used up; the worker bounds what is still waiting by them.
  std::atomic<uint64_t> taken_records{0};
  std::atomic<uint64_t> taken_bytes{0};

  // Called with cmd_mu held.
  void notify_locked() {
    if (wake && !wake_pending) {
      wake_pending = true;
      wake();
    }
  }

  // Hands a block of records to the handle and gives back an empty one to
  // fill next; false when the handle is gone.
  bool publish(std::string& block) {
    std::lock_guard<std::mutex> lock(in_mu);
    if (receiver_gone) return false;
    blocks.push_back(std::move(block));
    if (!spare.empty()) {
      block = std::move(spare.back());
      spare.pop_back();
    } else {
      block = std::string();
    }
    pending.store(true, std::memory_order_release);
    note_arrival();
    return true;
  }

  // The worker's last act on the incoming queue.
  void end(std::optional<Terminal> last) {
    std::lock_guard<std::mutex> lock(in_mu);
    if (worker_gone) return;
    if (last && !receiver_gone) terminal = std::move(last);
    worker_gone = true;
    pending.store(true, std::memory_order_release);
    note_arrival();
  }
};

class Handle final : public WsConnection {
 public:
  explicit Handle(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  ~Handle() override {
    {
      std::lock_guard<std::mutex> lock(s_->in_mu);
      s_->receiver_gone = true;
      s_->receiver_dropped.store(true);
      s_->blocks.clear();
      s_->spare.clear();
      s_->terminal.reset();
    }
    std::lock_guard<std::mutex> lock(s_->cmd_mu);
    s_->commands_closed = true;
    s_->command_ready.store(true);
    s_->notify_locked();
  }

  Status send_text(std::string_view text) override {
    std::lock_guard<std::mutex> lock(s_->cmd_mu);
    if (s_->commands_dead) return ExchangeError::not_connected();
    s_->commands.emplace_back(text);
    s_->command_ready.store(true);
    s_->notify_locked();
    return ok_status();
  }

  Result<std::optional<std::string>> try_recv() override {
    if (block_ >= local_.size()) refill();
    if (block_ < local_.size()) {
      const std::string& b = local_[block_];
      uint32_t len;
      std::memcpy(&len, b.data() + pos_, 4);
      std::string text(b.data() + pos_ + 4, len);
      pos_ += 4 + size_t(len);
      ++block_records_;
      if (pos_ >= b.size()) {
        s_->taken_records.fetch_add(block_records_, std::memory_order_relaxed);
        s_->taken_bytes.fetch_add(b.size(), std::memory_order_relaxed);
        block_records_ = 0;
        ++block_;
        pos_ = 0;
      }
      return std::optional<std::string>(std::move(text));
    }
    if (terminal_) {
      Terminal t = std::move(*terminal_);
      terminal_.reset();
      closed_ = true;
      if (t) return std::move(*t);
      return std::optional<std::string>();
    }
    if (gone_) closed_ = true;
    return std::optional<std::string>();
  }

  bool is_open() const override { return !closed_ && !s_->stop.load(); }

  WsProgress progress() const override {
    return {s_->opened.load(std::memory_order_acquire), s_->frames.load(std::memory_order_relaxed)};
  }

  void close() override {
    s_->stop.store(true);
    // The connection reads as closed from now on, before its worker ends.
    note_arrival();
    std::lock_guard<std::mutex> lock(s_->cmd_mu);
    s_->notify_locked();
  }

 private:
  // Takes everything queued so far; never waits for the worker.
  void refill() {
    if (!s_->pending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s_->in_mu);
    for (auto& b : local_) {
      if (s_->spare.size() >= kSpareBlocks) break;
      b.clear();
      s_->spare.push_back(std::move(b));
    }
    local_.clear();
    local_.swap(s_->blocks);
    block_ = pos_ = 0;
    if (s_->terminal) {
      terminal_ = std::move(s_->terminal);
      s_->terminal.reset();
    }
    gone_ = s_->worker_gone;
    s_->pending.store(false, std::memory_order_relaxed);
  }

  std::shared_ptr<Shared> s_;
  std::vector<std::string> local_;  // blocks taken from the worker
  size_t block_ = 0, pos_ = 0;      // next record
  uint64_t block_records_ = 0;      // records taken from the current block
  std::optional<Terminal> terminal_;
  bool gone_ = false;
  bool closed_ = false;
};

struct WsUrl {
  bool tls = false;
  std::string host;         // for connecting, without IPv6 brackets
  std::string host_header;  // as written in the URL, with the port if given
  std::string port;
  std::string target;  // path and query
  HeaderList headers;  // added to the upgrade request
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

// Only ws:// and wss:// URLs with a host are accepted.
std::variant<WsUrl, std::string> parse_ws_url(std::string_view text) {
  const std::string kScheme = "URL error: URL scheme not supported";
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return kScheme;
  std::string scheme(text.substr(0, sep));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  WsUrl out;
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return kScheme;
  }
  std::string rest(text.substr(sep + 3));
  size_t end = rest.find_first_of("/?#");
  if ((end == std::string::npos ? rest : rest.substr(0, end)).empty()) {
    return std::string("URL error: No host name in the URL");
  }
  // curl's parser knows http(s) defaults; the scheme only picks the port.
  std::string as_http = (out.tls ? "https://" : "http://") + rest;
  CURLU* u = curl_url();
  if (u == nullptr) return std::string("URL error: out of memory");
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, as_http.c_str(), 0);
  if (rc == CURLUE_NO_HOST) return std::string("URL error: No host name in the URL");
  if (rc != CURLUE_OK) return std::string("URL error: ") + curl_url_strerror(rc);
  auto host = url_part(u, CURLUPART_HOST);
  if (!host || host->empty()) return std::string("URL error: No host name in the URL");
  auto explicit_port = url_part(u, CURLUPART_PORT);
  out.port = explicit_port ? *explicit_port : (out.tls ? "443" : "80");
  out.host_header = *host + (explicit_port ? ":" + *explicit_port : "");
  out.host = *host;
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.target = url_part(u, CURLUPART_PATH).value_or("/");
  if (out.target.empty()) out.target = "/";
  if (auto q = url_part(u, CURLUPART_QUERY)) out.target += "?" + *q;
  return out;
}

// What the worker reports when a message (or its inflated text) is too big.
constexpr std::string_view kMessageTooLong = "Space limit exceeded: Message too long";

bool is_end_of_stream(const error_code& ec) { return ec == asio::error::eof || ec == ssl::error::stream_truncated; }

std::string websocket_error_text(const error_code& ec) {
  using websocket::error;
  const std::string protocol = "WebSocket protocol error: ";
  switch (static_cast<error>(ec.value())) {
    case error::buffer_overflow:
    case error::message_too_big: return std::string(kMessageTooLong);
    case error::bad_frame_payload: return "UTF-8 encoding error";
    case error::bad_opcode: return protocol + "Encountered invalid opcode";
    case error::bad_data_frame: return protocol + "Received new data frame while waiting for continuation";
    case error::bad_continuation: return protocol + "Continue frame but nothing to continue";
    case error::bad_reserved_bits: return protocol + "Reserved bits are non-zero";
    case error::bad_control_fragment: return protocol + "Fragmented control frame";
    case error::bad_control_size: return protocol + "Control frame too big (payload must be 125 bytes or less)";
    case error::bad_masked_frame: return protocol + "Received a masked frame from server";
    case error::bad_size: return protocol + "Frame length not in its shortest form";
    case error::bad_close_code: return protocol + "Invalid close code";
    case error::bad_close_size: return protocol + "Invalid close frame payload size";
    case error::bad_close_payload: return protocol + "Close reason is not valid UTF-8";
    case error::no_connection:
    case error::no_connection_upgrade: return protocol + "No \"Connection: upgrade\" in server reply";
    case error::no_upgrade:
    case error::no_upgrade_websocket: return protocol + "No \"Upgrade: websocket\" in server reply";
    case error::no_sec_accept:
    case error::bad_sec_accept: return protocol + "Key mismatch in \"Sec-WebSocket-Accept\" header";
    case error::bad_http_version: return protocol + "Server reply is not HTTP/1.1";
    default: return protocol + ec.message();
  }
}

std::string describe(const error_code& ec) {
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    return websocket_error_text(ec);
  }
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
    return "TLS error: " + ec.message();
  }
  if (ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return "HTTP format error: " + ec.message();
  }
  return "IO error: " + ec.message();
}

// A peer that does not finish the closing handshake is not waited for long.
constexpr std::chrono::milliseconds kCloseWait{1000};
// Outgoing frames are masked through a buffer of this size.
constexpr size_t kWriteChunk = 64 * 1024;
// A message buffer grown past this is given back once the message is taken.
constexpr size_t kKeptMessageBytes = size_t(1) << 20;

using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Resolver = asio::ip::basic_resolver<tcp, Executor>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;

// The transport under the WebSocket stream (the socket, or TLS over it).
// Small reads are served from one large read ahead, so a stream of small
// frames costs no system call each. Its closing teardown tells the worker,
// which bounds the wait for the peer, and reports success whatever happens
// so the stream keeps the reason it was closing for.
template <class Inner>
class Layer {
 public:
  using executor_type = Executor;

  template <class... Args>
  explicit Layer(std::function<void()> on_teardown, Args&&... args)
      : inner_(std::forward<Args>(args)...), on_teardown_(std::move(on_teardown)) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    auto ex = asio::get_associated_executor(handler, get_executor());
    if (ahead_.size() != 0) {
      const size_t n = asio::buffer_copy(buffers, ahead_.data());
      ahead_.consume(n);
      asio::post(ex, beast::bind_front_handler(std::forward<Handler>(handler), error_code{}, n));
      return;
    }
    if (asio::buffer_size(buffers) >= kReadAhead) {
      inner_.async_read_some(buffers, std::forward<Handler>(handler));
      return;
    }
    inner_.async_read_some(
        ahead_.prepare(kReadAhead),
        asio::bind_executor(ex, [this, buffers, h = std::forward<Handler>(handler)](error_code ec, size_t got) mutable {
          ahead_.commit(got);
          const size_t n = asio::buffer_copy(buffers, ahead_.data());
          ahead_.consume(n);
          std::move(h)(ec, n);
        }));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return inner_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  template <class Handler>
  friend void async_teardown(beast::role_type role, Layer& layer, Handler&& handler) {
    layer.on_teardown_();
    using websocket::async_teardown;
    async_teardown(role, layer.inner_,
                   [h = std::forward<Handler>(handler)](error_code) mutable { std::move(h)(error_code{}); });
  }

 private:
  static constexpr size_t kReadAhead = 64 * 1024;

  Inner inner_;
  beast::flat_buffer ahead_;  // received, not yet asked for
  std::function<void()> on_teardown_;
};

// What a secure connection verifies its peer with, or why it has nothing.
using TlsContext = std::variant<std::shared_ptr<ssl::context>, std::string>;

TlsContext make_tls_context(const std::string& extra_root_pem) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    X509_STORE* store = net::new_root_store(extra_root_pem);
    if (store == nullptr) return std::string("TLS error: no usable root certificates");
    SSL_CTX_set_cert_store(native, store);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return "TLS error: " + e.code().message();
  } catch (const std::exception& e) {
    return std::string("TLS error: ") + e.what();
  }
}

bool wants_tls(std::string_view url) {
  constexpr std::string_view kSecure = "wss://";
  if (url.size() < kSecure.size()) return false;
  for (size_t i = 0; i < kSecure.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kSecure[i]) return false;
  }
  return true;
}

// What the reading half has yielded and the worker not yet taken.
enum class Ready { Nothing, Message, Close, End, Failure };

template <bool Tls>
class Worker {
  using Inner = std::conditional_t<Tls, ssl::stream<Socket>, Socket>;
  using Ws = websocket::stream<Layer<Inner>, false>;

 public:
  Worker(asio::io_context& ioc, asio::io_context& local, std::shared_ptr<Shared> shared, WsUrl url,
         const WsConnectorOptions& options, TlsContext tls)
      : ioc_(ioc),
        local_(local),
        s_(std::move(shared)),
        url_(std::move(url)),
        options_(options),
        tls_(std::move(tls)),
        resolver_(ioc.get_executor()),
        timer_(ioc.get_executor()),
        work_(asio::make_work_guard(ioc)) {
    std::random_device rd;
    rng_state_ = (uint64_t(rd()) << 32) ^ rd() ^ uint64_t(reinterpret_cast<uintptr_t>(this));
  }

  ~Worker() { finish(std::nullopt); }

  void start() {
    {
      std::lock_guard<std::mutex> lock(s_->cmd_mu);
      s_->wake = [this] { asio::post(ioc_, [this] { on_wake(); }); };
      if (!s_->commands.empty() || s_->commands_closed) s_->notify_locked();
    }
    auto on_teardown = [this] { arm_close_timer(); };
    if constexpr (Tls) {
      if (auto* error = std::get_if<std::string>(&tls_)) return fail(*error);
      ws_.emplace(on_teardown, ioc_.get_executor(), *std::get<std::shared_ptr<ssl::context>>(tls_));
      SSL* conn = ws_->next_layer().next_layer().native_handle();
      error_code addr_ec;
      asio::ip::make_address(url_.host, addr_ec);
      X509_VERIFY_PARAM* param = SSL_get0_param(conn);
      if (addr_ec) {
        SSL_set_tlsext_host_name(conn, url_.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0);
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
      }
    } else {
      ws_.emplace(on_teardown, ioc_.get_executor());
    }
    ws_->read_message_max(options_.max_message_bytes);
    ws_->auto_fragment(false);  // each text leaves as one frame
    ws_->write_buffer_bytes(kWriteChunk);
    ws_->text(true);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      // A ping is answered by the stream itself; a ping or pong still tells
      // the handle its peer is there (a close does not).
      if (kind == websocket::frame_type::close) return on_peer_close();
      s_->frames.fetch_add(1, std::memory_order_relaxed);
      note_arrival();
    });

    timer_.expires_after(options_.handshake_timeout);
    timer_.async_wait([this](error_code ec) {
      if (ec || !connecting_) return;
      timed_out_ = true;
      resolver_.cancel();
      error_code ignored;
      socket().close(ignored);
    });

    error_code addr_ec;
    auto addr = asio::ip::make_address(url_.host, addr_ec);
    if (!addr_ec) {
      endpoints_ = {tcp::endpoint(addr, uint16_t(std::stoul(url_.port)))};
      return do_connect();
    }
    resolver_.async_resolve(url_.host, url_.port,
                            [this](error_code ec, const typename Resolver::results_type& results) {
                              if (ec) return connect_failed(describe(ec));
                              for (const auto& r : results) endpoints_.push_back(r.endpoint());
                              do_connect();
                            });
  }

  // Ends the worker after an unexpected exception.
  void fail(const std::string& text) {
    finish(Terminal(ExchangeError::network(text)));
    shutdown();
  }

  // Hands over what was received while the event loop had work queued; the
  // loop calls it just before it waits. Texts taken before the handle went
  // away are simply discarded with it.
  void idle() {
    if (!ended_ && !publish()) block_.clear();
  }

 private:
  Socket& socket() { return beast::get_lowest_layer(*ws_); }

  void do_connect() {
    asio::async_connect(socket(), endpoints_, [this](error_code ec, const tcp::endpoint&) {
      if (ec) return connect_failed(describe(ec));
      error_code ignored;
      socket().set_option(tcp::no_delay(true), ignored);
      if constexpr (Tls) {
        ws_->next_layer().next_layer().async_handshake(ssl::stream_base::client, [this](error_code ec2) {
          if (ec2) return connect_failed(describe(ec2));
          upgrade();
        });
      } else {
        upgrade();
      }
    });
  }

  // The upgrade request carries what the protocol needs and the caller's
  // header fields.
  void upgrade() {
    if (!url_.headers.empty()) {
      ws_->set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
        for (const auto& [name, value] : url_.headers) request.set(name, value);
      }));
    }
    ws_->async_handshake(response_, url_.host_header, url_.target, [this](error_code ec) {
      if (ec == websocket::error::upgrade_declined) {
        const unsigned code = response_.result_int();
        std::string text = "HTTP error: " + std::to_string(code);
        auto reason = beast::http::obsolete_reason(beast::http::int_to_status(code));
        if (!reason.empty() && reason != "<unknown-status>") text += " " + std::string(reason);
        return connect_failed(text);
      }
      if (ec) return connect_failed(describe(ec));
      if (response_.count(beast::http::field::sec_websocket_extensions) != 0 ||
          response_.count(beast::http::field::sec_websocket_protocol) != 0) {
        return connect_failed(
            "WebSocket protocol error: Server sent an extension or subprotocol that was not asked for");
      }
      response_ = {};
      connecting_ = false;
      timer_.cancel();
      s_->opened.store(true, std::memory_order_release);
      note_arrival();
      turn();
    });
  }

  // The text names the host and port it tried, never the path or query: a
  // stream's URL may carry a token.
  void connect_failed(std::string text) {
    connecting_ = false;
    timer_.cancel();
    if (timed_out_) text = "IO error: " + std::make_error_code(std::errc::timed_out).message();
    const bool v6 = url_.host.find(':') != std::string::npos;
    text += " (connecting to " + (v6 ? "[" + url_.host + "]" : url_.host) + ":" + url_.port + ")";
    finish(Terminal(ExchangeError::network(std::move(text))));
    shutdown();
  }

  // Reads the next message into `message_`, in as many reads as it takes.
  // Completing on the local context spares each read a pass through the socket
  // context's event queue.
  void start_read() {
    reading_ = true;
    ws_->async_read_some(message_.prepare(ws_->read_size_hint(message_)),
                         asio::bind_executor(local_.get_executor(), [this](error_code ec, std::size_t n) {
                           message_.commit(n);
                           if (!ec && !ended_ && !ws_->is_message_done()) return start_read();
                           on_read(ec);
                         }));
  }

  void on_read(const error_code& ec) {
    reading_ = false;
    if (ended_) {
      // Our own Close waits for its own completion; otherwise the stream
      // has finished its closing handshake.
      if (!close_pending_) shutdown();
      return;
    }
    if (ready_ == Ready::Close) {
      // Already taken at the peer's Close frame.
    } else if (!ec) {
      ready_ = Ready::Message;
      message_text_ = ws_->got_text();
      s_->frames.fetch_add(1, std::memory_order_relaxed);
    } else if (ec == websocket::error::closed || is_end_of_stream(ec)) {
      ready_ = Ready::End;
    } else {
      ready_ = Ready::Failure;
      ready_error_ = describe(ec);
    }
    turn();
  }

  // The stream has read the peer's Close frame and answers it on its own;
  // the worker takes it as the reading half's item at its next turn.
  void on_peer_close() {
    if (ended_ || ready_ != Ready::Nothing) return;
    ready_ = Ready::Close;
    asio::post(ioc_, [this] { turn(); });
  }

  void on_wake() {
    {
      std::lock_guard<std::mutex> lock(s_->cmd_mu);
      s_->wake_pending = false;
    }
    turn();
  }

  bool coin() {
    rng_state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = rng_state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) >> 63) != 0;
  }

  enum class Pushed { Queued, ReceiverGone, Overflow };

  // Queues one text for the handle. Texts are handed over in blocks when the
  // worker is about to wait.
  Pushed push(std::string_view text) {
    if (s_->receiver_dropped.load(std::memory_order_relaxed)) return Pushed::ReceiverGone;
    const uint64_t record = 4 + uint64_t(text.size());
    const uint64_t waiting = pushed_records_ - s_->taken_records.load(std::memory_order_relaxed);
    const uint64_t waiting_bytes = pushed_bytes_ - s_->taken_bytes.load(std::memory_order_relaxed);
    if (waiting >= options_.max_queued_messages || waiting_bytes + record > options_.max_queued_bytes) {
      return Pushed::Overflow;
    }
    ++pushed_records_;
    pushed_bytes_ += record;
    const uint32_t len = static_cast<uint32_t>(text.size());
    if (block_.capacity() < kBlockBytes) block_.reserve(kBlockBytes);
    block_.append(reinterpret_cast<const char*>(&len), 4);
    block_.append(text);
    if (block_.size() >= kBlockBytes && !publish()) return Pushed::ReceiverGone;
    return Pushed::Queued;
  }

  std::string fell_behind() const {
    return "consumer fell behind: more than " + std::to_string(options_.max_queued_messages) + " messages or " +
           std::to_string(options_.max_queued_bytes) + " bytes were waiting to be polled";
  }

  bool publish() {
    if (block_.empty()) return true;
    return s_->publish(block_);
  }

  // Turns of the loop, repeated while something is ready and no frame is
  // being flushed.
  void turn() {
    while (!ended_ && !connecting_ && !writing_) {
      if (down_) {
        // The closing wait ran out while the stream was failing: its
        // reason is still the last item.
        if (ready_ != Ready::Nothing && take()) continue;
        return;
      }
      if (s_->stop.load()) return close_stream();
      const bool command_ready = s_->command_ready.load();
      if (ready_ == Ready::Nothing && !command_ready) {
        if (!reading_) start_read();
        return;
      }
      if (ready_ != Ready::Nothing && (!command_ready || coin())) {
        if (!take()) return;
        continue;
      }
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> lock(s_->cmd_mu);
        if (!s_->commands.empty()) {
          text = std::move(s_->commands.front());
          s_->commands.pop_front();
        }
        s_->command_ready.store(!s_->commands.empty() || s_->commands_closed);
      }
      if (!text) return close_stream();  // the handle was dropped
      return write_text(std::move(*text));
    }
  }

  // Sends one Text frame; the next turn waits until it is flushed.
  void write_text(std::string text) {
    out_ = std::move(text);
    writing_ = true;
    ws_->async_write(asio::buffer(out_), [this](error_code ec, std::size_t) {
      writing_ = false;
      if (ended_) return;
      if (ec) {
        finish(std::nullopt);
        return shutdown();
      }
      turn();
    });
  }

  // Handles the item the reading half yielded; false when the worker ended.
  bool take() {
    const Ready ready = ready_;
    ready_ = Ready::Nothing;
    switch (ready) {
      case Ready::Message: {
        auto bytes = message_.cdata();
        std::string_view payload(static_cast<const char*>(bytes.data()), bytes.size());
        std::optional<std::string_view> text;
        bool too_long = false;
        if (message_text_) {
          text = payload;  // the stream has checked it is UTF-8
        } else if (payload.size() >= 2 && static_cast<unsigned char>(payload[0]) == 0x1F &&
                   static_cast<unsigned char>(payload[1]) == 0x8B) {
          switch (inflater_.run(payload, inflated_, options_.max_message_bytes)) {
            case net::Gunzip::Outcome::Done:
              if (net::is_utf8(inflated_)) text = inflated_;
              break;
            case net::Gunzip::Outcome::TooLarge: too_long = true; break;
            case net::Gunzip::Outcome::Corrupt: break;
          }
        } else if (net::is_utf8(payload)) {
          text = payload;
        }
        // An undecodable binary frame is dropped without an item.
        const Pushed pushed = text ? push(*text) : Pushed::Queued;
        message_.clear();
        if (message_.capacity() > kKeptMessageBytes) message_.shrink_to_fit();
        if (inflated_.capacity() > kKeptMessageBytes) std::string().swap(inflated_);
        if (too_long) return fail_stream(std::string(kMessageTooLong));
        switch (pushed) {
          case Pushed::Queued: return true;
          case Pushed::Overflow: return fail_stream(fell_behind());
          case Pushed::ReceiverGone: break;
        }
        finish(std::nullopt);
        shutdown();
        return false;
      }
      case Ready::Close:
        // The stream's pending read ends once its answer is sent and the
        // peer has closed its side.
        finish(Terminal());
        arm_close_timer();
        if (!reading_) shutdown();
        return false;
      case Ready::End:
        finish(Terminal());
        shutdown();
        return false;
      case Ready::Failure: return fail_stream(ready_error_);
      case Ready::Nothing: break;
    }
    return true;
  }

  // Ends the connection with a Network error after the texts queued so far;
  // false, for take().
  bool fail_stream(std::string text) {
    finish(Terminal(ExchangeError::network(std::move(text))));
    shutdown();
    return false;
  }

  // Sends a Close frame without code and ends; failures are ignored. The
  // peer gets a short while to answer and close its side.
  void close_stream() {
    finish(std::nullopt);
    close_pending_ = true;
    arm_close_timer();
    ws_->async_close(websocket::close_reason{}, [this](error_code) {
      close_pending_ = false;
      shutdown();
    });
  }

  void arm_close_timer() {
    if (close_timer_armed_ || down_) return;
    close_timer_armed_ = true;
    timer_.expires_after(kCloseWait);
    timer_.async_wait([this](error_code ec) {
      if (!ec) shutdown();
    });
  }

  // Hands the last item (if any) to the handle and releases both queues.
  void finish(std::optional<Terminal> last) {
    if (ended_) return;
    ended_ = true;
    if (!publish()) last.reset();
    {
      std::lock_guard<std::mutex> lock(s_->cmd_mu);
      s_->commands_dead = true;
      s_->commands.clear();
      s_->wake = nullptr;
    }
    s_->end(std::move(last));
  }

  // Lets every pending operation complete so the event loop runs dry.
  void shutdown() {
    down_ = true;
    error_code ignored;
    resolver_.cancel();
    timer_.cancel();
    if (ws_) socket().close(ignored);
    work_.reset();
  }

  asio::io_context& ioc_;
  asio::io_context& local_;
  std::shared_ptr<Shared> s_;
  WsUrl url_;
  const WsConnectorOptions& options_;
  TlsContext tls_;  // outlives the stream
  Resolver resolver_;
  Timer timer_;
  asio::executor_work_guard<Executor> work_;
  std::optional<Ws> ws_;
  std::vector<tcp::endpoint> endpoints_;
  websocket::response_type response_;
  beast::flat_buffer message_;  // the message being read, reused
  bool message_text_ = false;
  Ready ready_ = Ready::Nothing;
  std::string ready_error_;
  net::Gunzip inflater_;
  std::string inflated_;
  std::string out_;    // the text being sent
  std::string block_;  // texts not yet handed over
  uint64_t pushed_records_ = 0, pushed_bytes_ = 0;
  bool connecting_ = true;
  bool timed_out_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool close_pending_ = false;
  bool close_timer_armed_ = false;
  bool ended_ = false;
  bool down_ = false;
  uint64_t rng_state_ = 0;
};

void finish_early(Shared& s, std::string text) {
  {
    std::lock_guard<std::mutex> lock(s.cmd_mu);
    s.commands_dead = true;
    s.commands.clear();
  }
  s.end(Terminal(ExchangeError::network(std::move(text))));
}

// Runs both contexts until the socket context has no work left: the local
// one (completions, no I/O of its own, so no system call per item) first,
// and what was received is handed over before the thread waits.
template <bool Tls>
void drive(asio::io_context& ioc, asio::io_context& local, Worker<Tls>& worker) {
  while (true) {
    const bool ran_local = local.poll() != 0;
    const bool ran_io = ioc.poll() != 0;
    if (ran_local || ran_io) continue;
    worker.idle();
    if (ioc.stopped()) return;
    ioc.run_one();
  }
}

template <bool Tls>
void run_loop(asio::io_context& ioc, asio::io_context& local, std::shared_ptr<Shared> shared, WsUrl url,
              const WsConnectorOptions& options, TlsContext tls) {
  auto local_work = asio::make_work_guard(local);
  Worker<Tls> worker(ioc, local, std::move(shared), std::move(url), options, std::move(tls));
  bool started = false;
  // After an unexpected exception the worker ends; what it left pending
  // still runs to completion before it goes away.
  for (int attempt = 0; attempt < 4; ++attempt) {
    try {
      if (!started) {
        started = true;
        worker.start();
      }
      drive(ioc, local, worker);
      return;
    } catch (const std::exception& e) {
      worker.fail(std::string("IO error: ") + e.what());
    } catch (...) {
      worker.fail("IO error: unknown failure");
    }
  }
}

void run_worker(std::string url, HeaderList headers, const std::shared_ptr<Shared>& shared,
                const WsConnectorOptions& options, TlsContext tls) {
  try {
    auto parsed = parse_ws_url(url);
    url.clear();
    if (auto* err = std::get_if<std::string>(&parsed)) return finish_early(*shared, *err);
    std::optional<asio::io_context> ioc, local;
    try {
      ioc.emplace(1);
      // Only this thread ever touches the local context.
      local.emplace(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
    } catch (const boost::system::system_error& e) {
      return finish_early(*shared, "IO error: " + e.code().message());
    }
    WsUrl u = std::get<WsUrl>(std::move(parsed));
    u.headers = std::move(headers);
    if (u.tls) {
      run_loop<true>(*ioc, *local, shared, std::move(u), options, std::move(tls));
    } else {
      run_loop<false>(*ioc, *local, shared, std::move(u), options, std::move(tls));
    }
  } catch (const std::exception& e) {
    finish_early(*shared, std::string("IO error: ") + e.what());
  } catch (...) {
    finish_early(*shared, "IO error: unknown failure");
  }
}

}  // namespace

WsClientConnector::WsClientConnector(WsConnectorOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<WsConnection>> WsClientConnector::connect(std::string_view url) {
  return connect_with_headers(url, {});
}

Result<std::unique_ptr<WsConnection>> WsClientConnector::connect_with_headers(std::string_view url,
                                                                              const HeaderList& headers) {
  const auto breaks_line = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find(':') != std::string::npos || breaks_line(name) || breaks_line(value))
      return ExchangeError::network("invalid WebSocket upgrade header");
  }
  auto shared = std::make_shared<Shared>();
  // Set up here rather than in the worker: a worker may still be starting
  // while the process exits, when the TLS wrapper's process-wide state is
  // already gone.
  TlsContext tls = wants_tls(url) ? make_tls_context(options_.extra_root_pem) : TlsContext();
  std::function<void()> body = [url = std::string(url), headers = HeaderList(headers), shared, options = options_,
                                tls]() mutable {
    options.start_thread = nullptr;
    run_worker(std::move(url), std::move(headers), shared, options, std::move(tls));
  };
  try {
    if (options_.start_thread) {
      options_.start_thread(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
  } catch (const std::system_error&) {
    throw Fault("failed to spawn thread");
  }
  return std::unique_ptr<WsConnection>(new Handle(std::move(shared)));
}

}  // namespace rr

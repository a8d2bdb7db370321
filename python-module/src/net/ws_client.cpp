/*
 * Runs a WebSocket client connection on a thread of its own and gives the caller a handle that
 * does not wait for the network. connect starts the thread and returns at once; the worker parses
 * the URL, connects, does the TLS and upgrade handshakes and then alternates between received
 * frames and queued texts. Handle and Worker meet only in Shared: texts come back in blocks
 * through one queue, commands go out through the other, and a posted wake tells the event loop to
 * look. Connection errors therefore surface through try_recv, after the texts received before
 * them.
 */
#include "net/ws_client.hpp"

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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <variant>

#include "net/text.hpp"
#include "net/tls_roots.hpp"
#include "net/ws_frames.hpp"
#include "rr/fault.hpp"

namespace rr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The last item of a connection: the end marker (nullopt) or its error.
using Terminal = std::optional<ExchangeError>;

// Texts travel in blocks of length-prefixed records, so a stream of small
// frames costs the worker no allocation per frame and no memory is freed on
// another thread than the one that took it; spent blocks come back for reuse.
constexpr size_t kBlockBytes = 64 * 1024;
// Caps the idle memory kept for reuse; blocks beyond this count are freed when refill clears the
// handle's list.
constexpr size_t kSpareBlocks = 8;

// What the handle and its worker share. Each queue has its own lock so a
// busy reader never waits for a busy writer.
struct Shared {
  // No code path holds in_mu and cmd_mu together, so there is no lock order to respect. Keep it
  // that way when adding a step that needs both queues.
  std::mutex in_mu;
  std::vector<std::string> blocks;
  std::vector<std::string> spare;
  std::optional<Terminal> terminal;  // set once, after every text
  bool receiver_gone = false;        // handle dropped: later items are discarded
  std::atomic<bool> receiver_dropped{false};  // the same, readable without the lock
  bool worker_gone = false;          // the worker has sent its last item
  // Lets an idle try_recv return after one atomic load, without taking in_mu.
  std::atomic<bool> pending{false};  // something for the handle to take

  std::mutex cmd_mu;
  std::deque<std::string> commands;
  bool commands_closed = false;  // handle dropped
  bool commands_dead = false;    // worker ended: send_text gives NotConnected
  std::atomic<bool> command_ready{false};  // a text or the closed state is waiting
  // True from the moment a wake is posted until on_wake runs, so a hundred quick send_text calls
  // post one turn, not a hundred.
  bool wake_pending = false;
  std::function<void()> wake;  // posts a turn to the worker while it runs

  std::atomic<bool> stop{false};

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
    // The block is moved away and replaced by a spare or an empty string, so the caller can go on
    // appending to the same variable. A spare keeps its capacity, which is what saves the next
    // allocation.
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
    return true;
  }

  // The worker's last act on the incoming queue.
  void end(std::optional<Terminal> last) {
    // Only the first call counts: worker_gone makes later ones return, so a late error cannot
    // replace the terminal already set. Without a terminal the handle still learns of the end
    // through worker_gone.
    std::lock_guard<std::mutex> lock(in_mu);
    if (worker_gone) return;
    if (last && !receiver_gone) terminal = std::move(last);
    worker_gone = true;
    pending.store(true, std::memory_order_release);
  }
};

// The caller's side of the connection. local_, block_, pos_, terminal_ and closed_ are used
// without a lock, so calls that read or change them must not overlap; what the worker also touches
// lives in Shared.
class Handle final : public WsConnection {
 public:
  explicit Handle(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  ~Handle() override {
    {
      // Dropping the handle does not wait for the worker. The first part makes it discard further
      // texts; the second marks the command queue closed and wakes it, so that it sends a Close
      // frame once the queue is empty.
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

  // Success means queued, not sent. Texts may be queued while the connection is still being made;
  // they wait until the upgrade is done. Once the worker has ended, the text is refused.
  Status send_text(std::string_view text) override {
    std::lock_guard<std::mutex> lock(s_->cmd_mu);
    if (s_->commands_dead) return ExchangeError::not_connected();
    s_->commands.emplace_back(text);
    s_->command_ready.store(true);
    s_->notify_locked();
    return ok_status();
  }

  // Yields one text, the final error, or an empty optional. Empty means either nothing yet or the
  // end, and is_open tells the two apart. The terminal is looked at only after the local blocks
  // are used up, so an error cannot overtake earlier texts.
  Result<std::optional<std::string>> try_recv() override {
    if (block_ >= local_.size()) refill();
    if (block_ < local_.size()) {
      const std::string& b = local_[block_];
      // Records are packed without padding, so the length may sit at an unaligned address and has
      // to be copied out. A text of 5 bytes takes 9, and pos_ moves from 0 to 9.
      uint32_t len;
      std::memcpy(&len, b.data() + pos_, 4);
      std::string text(b.data() + pos_ + 4, len);
      pos_ += 4 + size_t(len);
      if (pos_ >= b.size()) {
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
    // The worker ended without a terminal, for instance after a failed write: no error is
    // reported, but the connection counts as closed from here on.
    if (gone_) closed_ = true;
    return std::optional<std::string>();
  }

  // Stays true after the worker has ended until try_recv has handed out the remaining texts and
  // seen the end, or until close is called.
  bool is_open() const override { return !closed_ && !s_->stop.load(); }

  // stop is set before the wake is posted, so the turn it causes sees the flag. Texts still queued
  // for sending are dropped, because turn_loop checks stop before it takes a command.
  void close() override {
    s_->stop.store(true);
    std::lock_guard<std::mutex> lock(s_->cmd_mu);
    s_->notify_locked();
  }

 private:
  // Takes everything queued so far; never waits for the worker.
  void refill() {
    if (!s_->pending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s_->in_mu);
    // Runs only when each local block has been read to its end, so they can be cleared and handed
    // back. clear keeps their capacity for the worker.
    for (auto& b : local_) {
      if (s_->spare.size() >= kSpareBlocks) break;
      b.clear();
      s_->spare.push_back(std::move(b));
    }
    local_.clear();
    local_.swap(s_->blocks);
    block_ = pos_ = 0;
    // Blocks and terminal are taken under the same lock, so a terminal seen here belongs after the
    // blocks just swapped in.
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
};

// Copies the part into a std::string because curl allocates the text and it has to be freed with
// curl_free. A part the URL lacks gives nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

// Only ws:// and wss:// URLs with a host are accepted.
std::variant<WsUrl, std::string> parse_ws_url(std::string_view text) {
  // Returns either the parsed URL or the error text. A wss URL with host h, port 8443, path /a and
  // query b=1 gives port 8443, host_header h:8443 and target /a?b=1; without a port it would be
  // 443 and the header just h. A fragment is left out of the target.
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
  // The host part ends at the first slash, question mark or hash. An empty one is refused here,
  // before curl gets to interpret what follows.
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
  // An IPv6 host loses its brackets for connecting and certificate checks, while host_header,
  // built above, keeps them as the Host header requires.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.target = url_part(u, CURLUPART_PATH).value_or("/");
  if (out.target.empty()) out.target = "/";
  if (auto q = url_part(u, CURLUPART_QUERY)) out.target += "?" + *q;
  return out;
}

// The error's category picks the prefix, so callers can tell a TLS failure from a malformed HTTP
// reply or a socket error by the text alone.
std::string describe(const error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
    return "TLS error: " + ec.message();
  }
  if (ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return "HTTP format error: " + ec.message();
  }
  return "IO error: " + ec.message();
}

// A TLS peer that drops the connection without its closing alert shows up as stream_truncated; it
// counts as an ordinary end, like a plain TCP end of file.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// Looks for a whole item in a comma-separated header value, ignoring case and surrounding blanks:
// "keep-alive, Upgrade" contains "upgrade", but "upgrades" does not. An empty list runs the loop
// once with an empty item.
bool has_token(std::string_view list, std::string_view token) {
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string_view item = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// A peer that does not finish the closing handshake is not waited for long.
constexpr std::chrono::milliseconds kCloseWait{1000};
constexpr size_t kReadChunk = 64 * 1024;

using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Resolver = asio::ip::basic_resolver<tcp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;

// What the reading half offers at a turn.
enum class Ready { Nothing, Message, Ping, Pong, Close, Failure, End };

// Drives one connection on one event loop thread, so its own fields need no lock. Handlers capture
// a bare this, so the object has to outlive the loop's run. The phases are connecting_, then
// turns, then ended_ once the last item is handed over, with closing_ while a Close frame is sent
// and the peer drained.
template <bool Tls>
class Worker {
  using Stream = std::conditional_t<Tls, ssl::stream<Socket>, Socket>;

 public:
  Worker(asio::io_context& ioc, std::shared_ptr<Shared> shared, WsUrl url, const WsConnectorOptions& options)
      : ioc_(ioc),
        s_(std::move(shared)),
        url_(std::move(url)),
        options_(options),
        resolver_(ioc.get_executor()),
        timer_(ioc.get_executor()),
        work_(asio::make_work_guard(ioc)) {
    std::random_device rd;
    rng_state_ = (uint64_t(rd()) << 32) ^ rd() ^ uint64_t(reinterpret_cast<uintptr_t>(this));
  }

  ~Worker() { finish(std::nullopt); }

  void start() {
    {
      // The handle may have queued texts or been dropped before wake existed, when notify_locked
      // could do nothing, so this is made up for here under the same lock.
      std::lock_guard<std::mutex> lock(s_->cmd_mu);
      s_->wake = [this] { asio::post(ioc_, [this] { on_wake(); }); };
      if (!s_->commands.empty() || s_->commands_closed) s_->notify_locked();
    }
    if constexpr (Tls) {
      ssl_ctx_.emplace(ssl::context::tls_client);
      SSL_CTX* ctx = ssl_ctx_->native_handle();
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      X509_STORE* store = net::new_root_store(options_.extra_root_pem);
      if (store == nullptr) return fail("TLS error: no usable root certificates");
      // The context takes ownership of the store, so it is not freed here.
      SSL_CTX_set_cert_store(ctx, store);
      ssl_ctx_->set_verify_mode(ssl::verify_peer);
      stream_.emplace(ioc_.get_executor(), *ssl_ctx_);
      SSL* conn = stream_->native_handle();
      error_code addr_ec;
      asio::ip::make_address(url_.host, addr_ec);
      X509_VERIFY_PARAM* param = SSL_get0_param(conn);
      // addr_ec is set when the host is a name. Only then is it sent as the TLS server name, which
      // cannot carry an address; a literal address is matched against the certificate's IP entries
      // instead.
      if (addr_ec) {
        SSL_set_tlsext_host_name(conn, url_.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0);
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
      }
    } else {
      stream_.emplace(ioc_.get_executor());
    }

    // One deadline covers resolving, connecting, the TLS handshake and the upgrade. On expiry the
    // handler only cancels and closes; the pending step then fails and connect_failed reports it
    // as a timeout. The connecting_ check covers a timer that had already fired when it was
    // cancelled.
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
    // A literal address needs no lookup and goes straight to connecting.
    if (!addr_ec) {
      endpoints_ = {tcp::endpoint(addr, uint16_t(std::stoul(url_.port)))};
      return do_connect();
    }
    resolver_.async_resolve(url_.host, url_.port, [this](error_code ec, typename Resolver::results_type results) {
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

 private:
  Socket& socket() {
    if constexpr (Tls) {
      return stream_->next_layer();
    } else {
      return *stream_;
    }
  }

  void do_connect() {
    asio::async_connect(socket(), endpoints_, [this](error_code ec, const tcp::endpoint&) {
      if (ec) return connect_failed(describe(ec));
      error_code ignored;
      socket().set_option(tcp::no_delay(true), ignored);
      if constexpr (Tls) {
        stream_->async_handshake(ssl::stream_base::client, [this](error_code ec2) {
          if (ec2) return connect_failed(describe(ec2));
          send_upgrade();
        });
      } else {
        send_upgrade();
      }
    });
  }

  // The upgrade request carries nothing beyond what the protocol needs.
  void send_upgrade() {
    // The key is kept in a member because check_upgrade computes the expected accept value from
    // it. request_ and parser_ are members too, as they must live until the asynchronous steps
    // complete.
    key_ = net::make_handshake_key();
    request_.method(beast::http::verb::get);
    request_.target(url_.target);
    request_.version(11);
    request_.set(beast::http::field::host, url_.host_header);
    request_.set(beast::http::field::connection, "Upgrade");
    request_.set(beast::http::field::upgrade, "websocket");
    request_.set(beast::http::field::sec_websocket_version, "13");
    request_.set(beast::http::field::sec_websocket_key, key_);
    beast::http::async_write(*stream_, request_, [this](error_code ec, std::size_t) {
      if (ec) return connect_failed(describe(ec));
      parser_.emplace();
      parser_->skip(true);  // a 101 reply has no body; a refusal's body is not read
      beast::http::async_read_header(*stream_, rd_buf_, *parser_, [this](error_code ec2, std::size_t) {
        if (ec2) return connect_failed(describe(ec2));
        check_upgrade();
      });
    });
  }

  void check_upgrade() {
    const auto& res = parser_->get();
    const unsigned code = res.result_int();
    if (code != 101) {
      std::string text = "HTTP error: " + std::to_string(code);
      auto reason = beast::http::obsolete_reason(beast::http::int_to_status(code));
      if (!reason.empty() && reason != "<unknown-status>") text += " " + std::string(reason);
      return connect_failed(text);
    }
    if (!has_token(res[beast::http::field::upgrade], "websocket")) {
      return connect_failed("WebSocket protocol error: No \"Upgrade: websocket\" in server reply");
    }
    if (!has_token(res[beast::http::field::connection], "upgrade")) {
      return connect_failed("WebSocket protocol error: No \"Connection: upgrade\" in server reply");
    }
    if (res[beast::http::field::sec_websocket_accept] != net::handshake_accept(key_)) {
      return connect_failed("WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header");
    }
    // The request offers neither, so a reply naming one would mean frames in a form prepare does
    // not expect.
    if (res.count(beast::http::field::sec_websocket_extensions) != 0 ||
        res.count(beast::http::field::sec_websocket_protocol) != 0) {
      return connect_failed("WebSocket protocol error: Server sent an extension or subprotocol that was not asked for");
    }
    // Frame bytes that arrived right behind the reply are still in rd_buf_. The turn started here
    // parses them before it asks for another read.
    parser_.reset();
    connecting_ = false;
    timer_.cancel();
    turn();
  }

  // Shared exit for each failed step before the upgrade is done. After a timeout the step's own
  // error is just the result of the closed socket, so it is replaced.
  void connect_failed(std::string text) {
    connecting_ = false;
    timer_.cancel();
    if (timed_out_) text = "IO error: " + std::make_error_code(std::errc::timed_out).message();
    finish(Terminal(ExchangeError::network(std::move(text))));
    shutdown();
  }

  std::string_view buffered() const {
    auto d = rd_buf_.cdata();
    return {static_cast<const char*>(d.data()), d.size()};
  }

  // Parses what has arrived up to the next item. Non-final fragments are
  // gathered on the way; they are no item of their own.
  Ready prepare() {
    // An item stays prepared until release, even when a command is sent first. Its payload may
    // point into rd_buf_, which holds still meanwhile because a read starts only when nothing is
    // ready.
    if (ready_ != Ready::Nothing) return ready_;
    while (true) {
      net::FrameHeader h;
      std::string error;
      std::string_view bytes = buffered();
      auto st = net::read_frame_header(bytes, h, error);
      if (st == net::FrameStatus::Invalid) {
        ready_error_ = std::move(error);
        return ready_ = Ready::Failure;
      }
      if (st == net::FrameStatus::Incomplete) {
        need_ = h.header_bytes != 0 ? h.header_bytes + h.payload_bytes : 0;
        // A stored read error counts only now, when no whole frame is left in the buffer, so
        // frames received before the connection ended are still delivered.
        if (read_error_) {
          if (is_end_of_stream(read_error_)) return ready_ = Ready::End;
          ready_error_ = describe(read_error_);
          return ready_ = Ready::Failure;
        }
        return Ready::Nothing;
      }
      std::string_view payload = bytes.substr(h.header_bytes, h.payload_bytes);
      const size_t frame_bytes = h.header_bytes + size_t(h.payload_bytes);
      switch (h.opcode) {
        case net::Opcode::Text:
        case net::Opcode::Binary:
        case net::Opcode::Continuation: {
          const bool first = h.opcode != net::Opcode::Continuation;
          // Both invalid cases meet in one comparison: a new data frame while a message is being
          // gathered (true, true) and a continuation with none begun (false, false).
          if (first == assembling_) {
            ready_error_ = first ? "WebSocket protocol error: Received new data frame while waiting for continuation"
                                 : "WebSocket protocol error: Continue frame but nothing to continue";
            return ready_ = Ready::Failure;
          }
          if (first) message_text_ = h.opcode == net::Opcode::Text;
          // A message in a single frame is used in place, without a copy into message_; its bytes
          // leave rd_buf_ only in release.
          if (first && h.fin) {
            ready_payload_ = payload;
            ready_consume_ = frame_bytes;
            return ready_ = Ready::Message;
          }
          // Checked before appending, so the gathered fragments do not grow past the limit however
          // many frames the peer splits them into.
          if (message_.size() + payload.size() > net::kMaxMessageBytes) {
            ready_error_ = "Space limit exceeded: Message too long";
            return ready_ = Ready::Failure;
          }
          message_.append(payload);
          rd_buf_.consume(frame_bytes);
          assembling_ = !h.fin;
          if (h.fin) {
            ready_payload_ = message_;
            ready_consume_ = 0;
            return ready_ = Ready::Message;
          }
          continue;
        }
        case net::Opcode::Ping:
        case net::Opcode::Pong:
        case net::Opcode::Close:
          // Control frames may come between fragments, so this branch leaves message_ and
          // assembling_ untouched.
          ready_payload_ = payload;
          ready_consume_ = frame_bytes;
          return ready_ = h.opcode == net::Opcode::Ping   ? Ready::Ping
                          : h.opcode == net::Opcode::Pong ? Ready::Pong
                                                          : Ready::Close;
      }
    }
  }

  // Consumes the prepared item's bytes.
  void release() {
    // message_ is cleared only if it was the item itself. After a Ping between two fragments it
    // holds the first one, which the next continuation still needs.
    if (ready_consume_ != 0) rd_buf_.consume(ready_consume_);
    if (ready_payload_.data() == message_.data()) message_.clear();
    ready_consume_ = 0;
    ready_payload_ = {};
    ready_ = Ready::Nothing;
  }

  void start_read() {
    // At most one read is outstanding, and none starts after an error.
    if (reading_ || read_error_) return;
    reading_ = true;
    // Asks for the rest of a large frame at once: with need_ 200000 and 70000 bytes buffered it
    // wants 130000, otherwise at least 64 KiB.
    size_t want = std::max(kReadChunk, need_ > rd_buf_.size() ? need_ - rd_buf_.size() : 0);
    stream_->async_read_some(rd_buf_.prepare(want), [this](error_code ec, std::size_t n) {
      reading_ = false;
      rd_buf_.commit(n);
      if (ec) read_error_ = ec;
      if (closing_) return drain_after_close();
      if (ended_) return;
      turn();
    });
  }

  void on_wake() {
    {
      // Cleared before the turn runs, so a text queued during the turn posts a new wake.
      std::lock_guard<std::mutex> lock(s_->cmd_mu);
      s_->wake_pending = false;
    }
    turn();
  }

  // Picks a side when a received item and a command are both ready, so that neither a flood of
  // messages nor a stream of sends starves the other. The result is the top bit of the mixed
  // state.
  bool coin() {
    rng_state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = rng_state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) >> 63) != 0;
  }

  // Queues one text for the handle; false when the handle is gone. Texts
  // are handed over in blocks when the worker is about to wait.
  bool push(std::string_view text) {
    if (s_->receiver_dropped.load(std::memory_order_relaxed)) return false;
    const uint32_t len = static_cast<uint32_t>(text.size());
    if (block_.capacity() < kBlockBytes) block_.reserve(kBlockBytes);
    // The length goes in first, in the machine's own byte order, as try_recv reads it back in the
    // same process. Records of 9 bytes fill a block at the 7282nd, at 65538 bytes, so a block may
    // exceed kBlockBytes by part of its last record.
    block_.append(reinterpret_cast<const char*>(&len), 4);
    block_.append(text);
    if (block_.size() >= kBlockBytes) return publish();
    return true;
  }

  bool publish() {
    if (block_.empty()) return true;
    return s_->publish(block_);
  }

  // Turns of the loop, repeated while something is ready and no frame is
  // being flushed. Whatever was received is handed over before waiting.
  void turn() {
    // The loop returns when it must wait for a read or a write, and the texts gathered until then
    // go out as one block. If the handle is gone there is nobody to serve, and the worker ends.
    turn_loop();
    if (!ended_ && !publish()) {
      finish(std::nullopt);
      shutdown();
    }
  }

  void turn_loop() {
    while (!ended_ && !connecting_ && !writing_) {
      if (s_->stop.load()) return close_stream({});
      const bool command_ready = s_->command_ready.load();
      const Ready ready = prepare();
      if (ready == Ready::Nothing && !command_ready) return start_read();
      // Without a waiting command the item is taken directly; the coin is tossed only when both
      // are ready.
      if (ready != Ready::Nothing && (!command_ready || coin())) {
        if (!take(ready)) return;
        continue;
      }
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> lock(s_->cmd_mu);
        if (!s_->commands.empty()) {
          text = std::move(s_->commands.front());
          s_->commands.pop_front();
        }
        // Recomputed under the lock that send_text holds while setting it, so a text queued at
        // this moment is not missed. The closed state keeps it true, which leads to the empty
        // queue and the Close frame.
        s_->command_ready.store(!s_->commands.empty() || s_->commands_closed);
      }
      if (!text) return close_stream({});  // the handle was dropped
      write_frame(net::Opcode::Text, *text);
      return;
    }
  }

  // Sends one frame and waits for it to be flushed before the next turn.
  void write_frame(net::Opcode opcode, std::string_view payload) {
    // Client frames must be masked, with a fresh mask for each. out_ is the buffer the write reads
    // from, so it must not change until the completion; writing_ keeps turn_loop from starting
    // another frame before that.
    uint8_t mask[4];
    net::random_mask(mask);
    out_.clear();
    net::append_client_frame(opcode, payload, mask, out_);
    writing_ = true;
    asio::async_write(*stream_, asio::buffer(out_), [this](error_code ec, std::size_t) {
      writing_ = false;
      if (ended_) return;
      // A failed Pong is ignored; a failed text ends the worker silently.
      if (ec && !pong_in_flight_) {
        finish(std::nullopt);
        return shutdown();
      }
      pong_in_flight_ = false;
      turn();
    });
  }

  // Handles the item the reading half yielded; false when the worker ended.
  bool take(Ready ready) {
    // A false result stops turn_loop: either the worker has ended or a Pong is being written.
    switch (ready) {
      case Ready::Message: {
        std::string_view payload = ready_payload_;
        std::optional<std::string_view> text;
        if (message_text_) {
          if (!net::is_utf8(payload)) {
            finish(Terminal(ExchangeError::network("UTF-8 encoding error")));
            shutdown();
            return false;
          }
          text = payload;
        } else if (payload.size() >= 2 && static_cast<unsigned char>(payload[0]) == 0x1F &&
                   static_cast<unsigned char>(payload[1]) == 0x8B) {
          // A binary payload starting with the gzip signature is unpacked first; other binary
          // payloads are passed on if they are valid UTF-8.
          if (inflater_.run(payload, inflated_) && net::is_utf8(inflated_)) text = inflated_;
        } else if (net::is_utf8(payload)) {
          text = payload;
        }
        // An undecodable binary frame is dropped without an item.
        const bool taken = !text || push(*text);
        // Released only after push has copied the text, because the view may point into the
        // buffers that release gives up.
        release();
        // One huge message should not pin its memory, so a buffer above 1 MiB is given back while
        // smaller ones are reused.
        if (inflated_.capacity() > (1u << 20)) std::string().swap(inflated_);
        if (!taken) {
          finish(std::nullopt);
          shutdown();
          return false;
        }
        return true;
      }
      case Ready::Ping: {
        // Copied first, as release makes the view invalid.
        std::string payload(ready_payload_);
        release();
        pong_in_flight_ = true;
        write_frame(net::Opcode::Pong, payload);
        return false;  // the write's completion runs the next turn
      }
      case Ready::Pong:
        release();
        return true;
      // Only the two-byte status code is echoed: a payload of 03 E8 followed by a reason is
      // answered with 03 E8, and one shorter than two bytes with an empty payload. The end marker
      // is set first, so the finish inside close_stream changes nothing.
      case Ready::Close: {
        // Answer with the peer's code, as the closing handshake asks.
        std::string reply(ready_payload_.substr(0, ready_payload_.size() >= 2 ? 2 : 0));
        release();
        finish(Terminal());
        close_stream(reply);
        return false;
      }
      case Ready::End:
        // Terminal() is a present end marker, unlike std::nullopt, which ends the worker with no
        // last item.
        finish(Terminal());
        shutdown();
        return false;
      case Ready::Failure:
        finish(Terminal(ExchangeError::network(ready_error_)));
        shutdown();
        return false;
      case Ready::Nothing:
        break;
    }
    return true;
  }

  // Sends a Close frame and ends; failures are ignored. The peer gets a
  // short while to close its side, so the socket shuts down cleanly.
  void close_stream(std::string payload) {
    // The handle is released before the closing handshake, so only the worker waits for the peer,
    // for at most kCloseWait.
    finish(std::nullopt);
    closing_ = true;
    timer_.expires_after(kCloseWait);
    timer_.async_wait([this](error_code ec) {
      if (!ec) shutdown();
    });
    uint8_t mask[4];
    net::random_mask(mask);
    out_.clear();
    net::append_client_frame(net::Opcode::Close, payload, mask, out_);
    writing_ = true;
    asio::async_write(*stream_, asio::buffer(out_), [this](error_code ec, std::size_t) {
      writing_ = false;
      if (ec) return shutdown();
      // On a plain socket the sending side is closed too, so the peer sees the end while its
      // remaining bytes can still be read.
      if constexpr (!Tls) {
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
      }
      drain_after_close();
    });
  }

  // Discards what the peer still sends until it closes its side.
  void drain_after_close() {
    // Each completed read comes back here through closing_, until the peer's end or an error sets
    // read_error_ or the timer has shut the socket.
    if (read_error_ || down_) return shutdown();
    rd_buf_.consume(rd_buf_.size());
    need_ = 0;
    start_read();
  }

  // Hands the last item (if any) to the handle and releases both queues.
  void finish(std::optional<Terminal> last) {
    // Runs its steps once. Gathered texts are published before the last item to keep their order.
    // Clearing wake under cmd_mu ensures that no later send_text posts to a worker that may be
    // gone, and commands_dead is set before the handle can see the end.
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
    // May run more than once. Cancelled operations still complete with an error, and their
    // handlers rely on the flags to do nothing more; dropping work_ then lets the loop return.
    down_ = true;
    error_code ignored;
    resolver_.cancel();
    timer_.cancel();
    if (stream_) socket().close(ignored);
    work_.reset();
  }

  asio::io_context& ioc_;
  std::shared_ptr<Shared> s_;
  WsUrl url_;
  // Only a reference: the object belongs to run_worker's parameter, which outlives the worker.
  const WsConnectorOptions& options_;
  Resolver resolver_;
  Timer timer_;
  asio::executor_work_guard<Executor> work_;
  std::optional<ssl::context> ssl_ctx_;
  std::optional<Stream> stream_;
  std::vector<tcp::endpoint> endpoints_;
  std::string key_;
  beast::http::request<beast::http::empty_body> request_;
  std::optional<beast::http::response_parser<beast::http::empty_body>> parser_;
  beast::flat_buffer rd_buf_;
  size_t need_ = 0;  // bytes of the frame being received, when known
  error_code read_error_;
  std::string message_;  // fragments gathered so far
  bool assembling_ = false;
  bool message_text_ = false;
  Ready ready_ = Ready::Nothing;
  std::string_view ready_payload_;
  size_t ready_consume_ = 0;
  std::string ready_error_;
  net::Gunzip inflater_;
  std::string inflated_;
  std::string out_;
  std::string block_;  // texts not yet handed over
  bool connecting_ = true;
  bool timed_out_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool pong_in_flight_ = false;
  bool closing_ = false;
  bool ended_ = false;
  bool down_ = false;
  uint64_t rng_state_ = 0;
};

// Ends the shared state where no Worker can do it. If a Worker has already ended it, end ignores
// this error.
void finish_early(Shared& s, std::string text) {
  {
    std::lock_guard<std::mutex> lock(s.cmd_mu);
    s.commands_dead = true;
    s.commands.clear();
  }
  s.end(Terminal(ExchangeError::network(std::move(text))));
}

// Runs the event loop until the worker has shut down. Exceptions thrown by handlers come out of
// ioc.run and are reported as the connection's last item.
template <bool Tls>
void run_loop(asio::io_context& ioc, std::shared_ptr<Shared> shared, WsUrl url, const WsConnectorOptions& options) {
  Worker<Tls> worker(ioc, std::move(shared), std::move(url), options);
  try {
    worker.start();
    ioc.run();
  } catch (const std::exception& e) {
    worker.fail(std::string("IO error: ") + e.what());
  }
  // Drain what an exception left behind before the worker goes away.
  for (int i = 0; i < 3; ++i) {
    // An exception can leave handlers queued that hold a pointer to the worker, so the loop runs
    // again before it is destroyed. After a normal end this returns at once; each further
    // exception uses up one of the three tries.
    try {
      ioc.restart();
      ioc.run();
      break;
    } catch (...) {
    }
  }
}

void run_worker(std::string url, std::shared_ptr<Shared> shared, WsConnectorOptions options) {
  try {
    auto parsed = parse_ws_url(url);
    url.clear();
    if (auto* err = std::get_if<std::string>(&parsed)) return finish_early(*shared, *err);
    std::optional<asio::io_context> ioc;
    try {
      ioc.emplace(1);
    } catch (const boost::system::system_error& e) {
      return finish_early(*shared, "IO error: " + e.code().message());
    }
    WsUrl u = std::get<WsUrl>(std::move(parsed));
    // shared is copied into the loop, not moved, so the catch blocks below can still report
    // through it.
    if (u.tls) {
      run_loop<true>(*ioc, shared, std::move(u), options);
    } else {
      run_loop<false>(*ioc, shared, std::move(u), options);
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
  auto shared = std::make_shared<Shared>();
  // The thread owns copies of the URL and options, so it does not depend on the connector staying
  // alive.
  std::function<void()> body = [url = std::string(url), shared, options = options_]() mutable {
    options.start_thread = nullptr;
    run_worker(std::move(url), std::move(shared), std::move(options));
  };
  try {
    if (options_.start_thread) {
      options_.start_thread(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
  } catch (const std::system_error&) {
    // Failing to start a thread is thrown as a Fault rather than returned in the Result, unlike
    // network errors.
    throw Fault("failed to spawn thread");
  }
  return std::unique_ptr<WsConnection>(new Handle(std::move(shared)));
}

}  // namespace rr

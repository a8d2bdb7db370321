#pragma once
// Loopback peers for the transport tests: Python servers started as child
// processes, plus small helpers (thread count, temp dirs, environment).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rr/error.hpp"
#include "rr/records.hpp"
#include "rr/transports/ws_client.hpp"

extern char** environ;

namespace rr::nettest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Error text for assertions: the kind that matters here and the message.
inline std::string shown(const ExchangeError& e) {
  switch (e.kind) {
    case ErrorKind::Network: return "Network(" + e.message + ")";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::NotConnected: return "NotConnected";
    default: return "kind " + std::to_string(int(e.kind)) + "(" + e.message + ")";
  }
}

inline std::string script(const std::string& name) { return std::string(RR_NET_TEST_DIR) + "/" + name; }

// Polls `venue` until `want` events have arrived in all (or the deadline passed).
template <class Venue>
std::vector<Event> poll_until(Venue& venue, size_t want, std::chrono::milliseconds timeout = 20s) {
  std::vector<Event> all;
  const auto deadline = Clock::now() + timeout;
  while (all.size() < want && Clock::now() < deadline) {
    for (Event& e : venue.poll_events()) all.push_back(std::move(e));
    std::this_thread::sleep_for(2ms);
  }
  return all;
}

inline std::string python() {
  const char* p = std::getenv("RR_TEST_PYTHON");
  return p && *p ? p : "python3";
}

// A child process whose stdout is read line by line.
class Server {
 public:
  Server(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> argv_s{python(), "-u"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    fd_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv_s[0]);
    auto line = read_line(30s);
    if (!line || line->rfind("READY ", 0) != 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      close(fd_);
      throw std::runtime_error("server did not start: " + args.at(0) + " said '" + line.value_or("<nothing>") + "'");
    }
    port_ = std::stoi(line->substr(6));
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // The next line, or nullopt after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, size_t(n));
    }
  }

  // Reads lines until one starts with `prefix`; nullopt after `timeout`.
  // Lines of other tests sharing this server are kept for later calls.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 20s) {
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string l = *it;
        seen_.erase(it);
        return l;
      }
    }
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line;
      seen_.push_back(*line);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string buf_;
  std::vector<std::string> seen_;
};

// A loopback port on which nothing listens (bound, then released).
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

inline int thread_count() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Polls `done` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline bool threads_back_to(int baseline, std::chrono::milliseconds timeout = 20s) {
  return eventually([&] { return thread_count() <= baseline; }, timeout);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rr-net-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or with nullopt, unsets) environment variables for one scope.
class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void clear_proxy_env(EnvGuard& env) {
  for (const char* n :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    env.set(n, std::nullopt);
  }
}

// Address-space limits cannot work under AddressSanitizer, which reserves
// terabytes of shadow memory up front.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressLimitsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressLimitsWork = false;
#else
inline constexpr bool kAddressLimitsWork = true;
#endif
#else
inline constexpr bool kAddressLimitsWork = true;
#endif

// Size of this process's address space, in bytes.
inline size_t address_space_bytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmSize:", 0) == 0) return size_t(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// Runs `body` in a forked child whose address space may grow by `headroom`
// bytes at most, so that an unbounded allocation fails inside the child
// instead of taking the machine's memory. Returns "exit <code>" or
// "signal <n>" (a child still running after `timeout` is killed).
inline std::string run_bounded(size_t headroom, const std::function<int()>& body,
                               std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const size_t limit = address_space_bytes() + headroom;
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(99);
    int code = 98;
    try {
      code = body();
    } catch (...) {
      code = 97;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  const auto deadline = Clock::now() + timeout;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "timed out";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Closes, from the peer's side, every connection open on `path` of the venue
// stand-in at `base` (through its /kick path); true once the peer says it
// closed exactly one.
inline bool kick(Server& peer, const std::string& base, const std::string& path) {
  rr::WsClientConnector connector;
  auto handle = connector.connect(base + "/kick" + path);
  return handle.ok() && peer.wait_for("KICKED " + path + " ") == "KICKED " + path + " 1";
}

// The same for a stand-in serving plain ws on its own port.
inline bool kick(Server& peer, const std::string& path) {
  return kick(peer, "ws://127.0.0.1:" + std::to_string(peer.port()), path);
}

}  // namespace rr::nettest

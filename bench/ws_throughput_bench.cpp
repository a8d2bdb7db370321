// WebSocket receive throughput: frames per second drained through try_recv
// from a loopback `websockets` server pushing small text frames and gzip
// frames, against the `websockets` Python client receiving the same stream
// in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rr/transports/ws_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTextFrames = 200000;
constexpr int kGzipFrames = 20000;
constexpr int kRounds = 5;

std::string python() {
  const char* p = std::getenv("RR_BENCH_PYTHON");
  return p && *p ? p : "python3";
}

std::string peer_script() { return std::string(RR_BENCH_DIR) + "/ws_bench_peer.py"; }

std::string read_line(FILE* f) {
  char buf[512];
  if (!std::fgets(buf, sizeof buf, f)) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct Run {
  double seconds = 0;
  long frames = 0;
};

Run native_run(const std::string& url) {
  rr::WsClientConnector connector;
  auto conn = connector.connect(url).value();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (true) {
    auto r = conn->try_recv();
    if (!r.ok()) throw std::runtime_error("native client: " + r.error().message);
    if (*r && **r == "ready") break;
    if (Clock::now() > deadline) throw std::runtime_error("native client: no ready");
  }
  const long total = kTextFrames + kGzipFrames;
  Run run;
  size_t bytes = 0;
  auto start = Clock::now();
  if (!conn->send_text("go").ok()) throw std::runtime_error("native client: not connected");
  while (run.frames < total) {
    auto r = conn->try_recv();
    if (!r.ok()) throw std::runtime_error("native client: " + r.error().message);
    if (*r) {
      ++run.frames;
      bytes += (*r)->size();
    } else if (!conn->is_open()) {
      throw std::runtime_error("native client: stream ended early");
    } else if (Clock::now() > deadline) {
      throw std::runtime_error("native client: too slow");
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (bytes == 0) throw std::runtime_error("native client: empty frames");
  return run;
}

Run python_run(const std::string& url) {
  std::string cmd = python() + " " + peer_script() + " client " + url + " --text " + std::to_string(kTextFrames) +
                    " --gzip " + std::to_string(kGzipFrames);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start the Python client");
  std::string line = read_line(p);
  pclose(p);
  Run run;
  if (std::sscanf(line.c_str(), "ELAPSED %lf %ld", &run.seconds, &run.frames) != 2) {
    throw std::runtime_error("Python client said: " + line);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string cmd = python() + " " + peer_script() + " serve --text " + std::to_string(kTextFrames) + " --gzip " +
                    std::to_string(kGzipFrames) + " --connections " + std::to_string(2 * kRounds);
  FILE* server = popen(cmd.c_str(), "r");
  if (!server) {
    std::fprintf(stderr, "cannot start the bench server\n");
    return 1;
  }
  std::string ready = read_line(server);
  if (ready.rfind("READY ", 0) != 0) {
    std::fprintf(stderr, "bench server did not start: '%s'\n", ready.c_str());
    pclose(server);
    return 1;
  }
  const std::string url = "ws://127.0.0.1:" + ready.substr(6) + "/";
  std::vector<double> native_rates, python_rates;
  int rc = 0;
  try {
    for (int i = 0; i < kRounds; ++i) {
      Run n = native_run(url);
      Run p = python_run(url);
      native_rates.push_back(n.frames / n.seconds);
      python_rates.push_back(p.frames / p.seconds);
      std::printf("round %d: native %ld frames in %.3f s (%.0f/s); websockets client %ld frames in %.3f s (%.0f/s)\n",
                  i + 1, n.frames, n.seconds, native_rates.back(), p.frames, p.seconds, python_rates.back());
    }
    const double nr = median(native_rates), pr = median(python_rates);
    const double nb = *std::max_element(native_rates.begin(), native_rates.end());
    const double pb = *std::max_element(python_rates.begin(), python_rates.end());
    std::printf(
        "ws_throughput: %d text + %d gzip frames; try_recv drain %.0f frames/s, "
        "websockets client %.0f frames/s, ratio %.1fx (medians of %d rounds); "
        "best rounds %.0f vs %.0f frames/s, ratio %.1fx\n",
        kTextFrames, kGzipFrames, nr, pr, nr / pr, kRounds, nb, pb, nb / pb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    rc = 1;
  }
  pclose(server);
  return rc;
}

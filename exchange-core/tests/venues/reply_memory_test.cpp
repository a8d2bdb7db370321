// The memory a 50 MB order-book reply costs to read: the peak resident set of
// a forked child that receives the body and reads it, against the body's size.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/ec_keys.hpp"
#include "support/venue_harness.hpp"
#include "venues/binance/binance.hpp"
#include "venues/bitget/bitget.hpp"
#include "venues/bybit/bybit.hpp"
#include "venues/coinbase/coinbase.hpp"
#include "venues/gate/gate.hpp"
#include "venues/htx/htx.hpp"
#include "venues/kraken/kraken.hpp"
#include "venues/kucoin/kucoin.hpp"
#include "venues/okx/okx.hpp"
#include "venues/upbit/upbit.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define RR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RR_UNDER_ASAN 1
#endif
#endif

namespace rr {
namespace {

using namespace fixtures;

constexpr size_t kReplyBytes = 50'000'000;
// Allocator slack, the adapter and the harness.
constexpr size_t kAllowance = size_t(16) << 20;

// A book reply as the venue sends it: `head`, half the levels, `middle`, the
// other half, `tail`; about `kReplyBytes` in all.
struct Form {
  std::string_view head, level, middle, tail;
  size_t levels_each = 1;  // book levels per listed element
};

std::string book_body(const Form& form, size_t& levels) {
  const size_t each = form.level.size() + 1;
  const size_t per_side = (kReplyBytes - form.head.size() - form.tail.size()) / each / 2;
  std::string body;
  body.reserve(kReplyBytes + 64);
  body += form.head;
  auto side = [&] {
    for (size_t i = 0; i < per_side; ++i) {
      if (i > 0) body += ',';
      body += form.level;
    }
  };
  side();
  body += form.middle;
  side();
  body += form.tail;
  levels = 2 * per_side;
  return body;
}

using Reader = std::function<Result<OrderBookSnapshot>(std::string body)>;

template <class Adapter>
Reader reader(VenueSetup setup, Symbol symbol) {
  auto h = std::make_shared<VenueHarness<Adapter>>(make_venue<Adapter>(std::move(setup)));
  return [h, symbol](std::string body) {
    h->script->reply(200, std::move(body));
    return (*h)->order_book(symbol, 1'000'000'000);
  };
}

size_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

struct Peak {
  size_t bytes = 0;     // peak resident set above the start
  size_t levels = 0;    // levels the book held
  size_t expected = 0;  // levels the reply held
  size_t reply = 0;
  bool ok = false;
};

// Runs in a fresh child so that neither the parent's high-water mark nor its
// freed pages hide the read's own.
std::optional<Peak> peak_of(const std::function<Reader()>& make, const Form& form) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Peak peak;
    // What ran before in this process moves glibc's own thresholds; fixed
    // ones make every large block a mapping of its own, returned when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    Reader read = make();
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const size_t start = status_kib("VmRSS:");
    std::string body = book_body(form, peak.expected);
    peak.reply = body.size();
    Result<OrderBookSnapshot> book = read(std::move(body));
    peak.bytes = (status_kib("VmHWM:") - start) * 1024;
    peak.ok = book.ok();
    if (book.ok()) peak.levels = book->bids.size() + book->asks.size();
    const bool written = write(fds[1], &peak, sizeof peak) == ssize_t(sizeof peak);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  Peak peak;
  const bool got = read(fds[0], &peak, sizeof peak) == ssize_t(sizeof peak);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return peak;
}

// Besides the book it returns (64 bytes a level, whatever the level's text),
// reading holds the body and the parser's index of it, the book allocated once:
// never a copy of the body, nor the levels a second time as texts or values.
TEST(ReplyMemory, ABookReplyCostsItsBookAndAFewTimesItsSize) {
#ifdef RR_UNDER_ASAN
  GTEST_SKIP() << "under AddressSanitizer its shadow memory and quarantine make resident-set figures meaningless";
#endif
  const Symbol usdt = Symbol::make("BTC", "USDT");
  const Symbol usd = Symbol::make("BTC", "USD");
  const Symbol krw = Symbol::make("BTC", "KRW");
  const VenueSetup futures{.market = MarketKind::UsdMFutures};
  VenueSetup signed_coinbase{.credentials = credentials("organizations/org-1/apiKeys/key-1", "")};
  signed_coinbase.credentials->private_key = SecretString(p256_pem());
  // Levels in each venue's own documented form.
  struct Case {
    const char* venue;
    std::function<Reader()> make;
    Form form;
  } cases[] = {
      {"binance",
       [&] { return reader<binance::Binance>({}, usdt); },
       {R"({"lastUpdateId":1027024,"bids":[)", R"(["4.00000000","431.00000000"])", R"(],"asks":[)", "]}"}},
      {"bybit",
       [&] { return reader<bybit::Bybit>({}, usdt); },
       {R"({"retCode":0,"retMsg":"OK","result":{"s":"BTCUSDT","b":[)", R"(["65485.47","47.081829"])", R"(],"a":[)",
        R"(],"ts":1716863719031,"u":230704,"seq":1432604333},"retExtInfo":{},"time":1716863719382})"}},
      {"okx",
       [&] { return reader<okx::Okx>({}, usdt); },
       {R"({"code":"0","msg":"","data":[{"asks":[)", R"(["41006.8","0.60038921","0","1"])", R"(],"bids":[)",
        R"(],"ts":"1629966436396","seqId":3082}]})"}},
      {"kraken",
       [&] { return reader<kraken::Kraken>({}, usd); },
       {R"({"error":[],"result":{"XXBTZUSD":{"asks":[)", R"(["30384.10000","2.059",1688671659])", R"(],"bids":[)",
        "]}}}"}},
      {"gate",
       [&] { return reader<gate::Gate>({}, usdt); },
       {R"({"id":123456,"current":1623898993123,"update":1623898993121,"asks":[)", R"(["1.52","0.151"])",
        R"(],"bids":[)", "]}"}},
      {"kucoin",
       [&] { return reader<kucoin::KuCoin>({}, usdt); },
       {R"({"code":"200000","data":{"time":1550653727731,"sequence":"27","bids":[)", R"(["6500.12","0.45054140"])",
        R"(],"asks":[)", "]}}"}},
      {"htx",
       [&] { return reader<htx::Htx>({}, usdt); },
       {R"({"ch":"market.btcusdt.depth.step0","status":"ok","ts":1630984386000,"tick":{"ts":1630984385000,"version":136107114472,"bids":[)",
        "[7964,0.0678]", R"(],"asks":[)", "]}}"}},
      {"coinbase",
       [&] { return reader<coinbase::Coinbase>(signed_coinbase, usd); },
       {R"({"pricebook":{"product_id":"BTC-USD","bids":[)", R"({"price":"30000.12","size":"0.5"})", R"(],"asks":[)",
        R"(],"time":"2023-11-14T22:13:20Z"}})"}},
      // One list of units, each a bid and an ask.
      {"upbit",
       [&] { return reader<upbit::Upbit>({}, krw); },
       {R"([{"market":"KRW-BTC","timestamp":1529910247984,"total_ask_size":8.83621228,"total_bid_size":2.43976741,"orderbook_units":[)",
        R"({"ask_price":6956000,"bid_price":6954000,"ask_size":0.24078656,"bid_size":0.00718341})", ",", "]}]", 2}},
      {"bitget",
       [&] { return reader<bitget::Bitget>({}, usdt); },
       {R"({"code":"00000","msg":"success","requestTime":1698303884579,"data":{"asks":[)", R"(["34567.15","0.0131"])",
        R"(],"bids":[)", R"(],"ts":"1698303884584"}})"}},
      {"bitget futures",
       [&] { return reader<bitget::Bitget>(futures, usdt); },
       {R"({"code":"00000","msg":"success","requestTime":1698303884579,"data":{"asks":[)", "[34567.15,0.0131]",
        R"(],"bids":[)", R"(],"ts":"1698303884584","scale":"0.01","precision":"scale0","isMaxPrecision":"NO"}})"}},
  };
  for (const Case& c : cases) {
    std::optional<Peak> peak = peak_of(c.make, c.form);
    ASSERT_TRUE(peak) << c.venue << ": the measuring child failed";
    ASSERT_TRUE(peak->ok) << c.venue;
    EXPECT_EQ(peak->levels, peak->expected * c.form.levels_each) << c.venue;
    const size_t book = peak->levels * sizeof(BookLevel);
    EXPECT_LE(peak->bytes, book + 3 * peak->reply + kAllowance)
        << c.venue << ": " << (peak->bytes >> 20) << " MB for a reply of " << (peak->reply >> 20)
        << " MB and a book of " << (book >> 20) << " MB";
  }
}

}  // namespace
}  // namespace rr

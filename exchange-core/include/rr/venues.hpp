#pragma once
// The venue registry: per venue the name `connect` accepts, the label its
// refusals use, the interfaces it offers, the markets it routes, whether it
// has a test environment, and the function that builds its adapter. The
// Python factory, the adapters' routing checks and the surface refusals all
// read this one table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "rr/fault.hpp"
#include "rr/interfaces.hpp"
#include "rr/records.hpp"
#include "rr/refusals.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

// The five venue interfaces a Python class can wrap; the order is the index
// into `BoxedAdapter`.
enum class Surface : uint8_t { Exchange, AdvancedOrders, UserData, Derivatives, WsExecution };

using SurfaceSet = uint8_t;
constexpr SurfaceSet surface_bit(Surface s) { return SurfaceSet(1u << unsigned(s)); }
inline constexpr SurfaceSet kAllSurfaces = 0x1f;
inline constexpr SurfaceSet kExchangeOnly = surface_bit(Surface::Exchange);

inline constexpr MarketSet kSpotAndUsdM = markets({MarketKind::Spot, MarketKind::UsdMFutures});

// One adapter, owned through the one interface the caller asked for.
using BoxedAdapter = std::variant<std::unique_ptr<Exchange>, std::unique_ptr<AdvancedOrders>, std::unique_ptr<UserData>,
                                  std::unique_ptr<Derivatives>, std::unique_ptr<WsExecution>>;

// What a venue's build function receives from the factory.
struct AdapterParts {
  std::unique_ptr<Transport> transport;    // the throttle over a new HTTP client
  std::unique_ptr<WsConnector> connector;  // installed with the adapter's with_ws_connector
  const TransportConfig& config;
  Credentials credentials;  // the caller's copy, wiped when dropped
};

// Builds the adapter and boxes it as `surface`, which the entry offers.
using AdapterBuilder = BoxedAdapter (*)(AdapterParts&& parts, Surface surface);

struct VenueEntry {
  std::string_view name;      // the name connect accepts, lower case
  std::string_view id;        // what the adapter's name() returns
  std::string_view label;     // how refusals name the venue ("Binance")
  SurfaceSet surfaces;        // the interfaces it offers
  MarketSet routed;           // the markets its operations serve (ensure_routed)
  MarketSet connect_markets;  // the markets connect lets through: `routed`, sometimes more
  bool testnet;               // whether it has a test environment
  AdapterBuilder build;       // nullptr while the venue has no adapter
};

// Each venue's build function, defined in its folder (venues/<venue>/adapter.cpp).
namespace binance {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace bybit {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace okx {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace kraken {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace gate {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace kucoin {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace bitget {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace htx {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace coinbase {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}
namespace upbit {
BoxedAdapter build(AdapterParts&& parts, Surface surface);
}

namespace detail {
inline constexpr MarketSet kWithCoinM = kSpotAndUsdM | market_bit(MarketKind::CoinMFutures);
inline constexpr MarketSet kSpotOnly = market_bit(MarketKind::Spot);
}  // namespace detail

// One entry per venue, in the order the venues are listed everywhere. A venue
// whose adapter lands sets `.build`; nothing else needs to change. (Entries
// are kept apart by blank lines so that branches editing different venues
// merge cleanly.) The factory lets okx and bybit through on coin-margined
// futures, which every operation of theirs then refuses.
inline constexpr VenueEntry kVenues[] = {
    {.name = "binance",
     .id = "binance",
     .label = "Binance",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = true,
     .build = &binance::build},

    {.name = "bybit",
     .id = "bybit",
     .label = "Bybit",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = detail::kWithCoinM,
     .testnet = true,
     .build = &bybit::build},

    {.name = "okx",
     .id = "okx",
     .label = "OKX",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = detail::kWithCoinM,
     .testnet = true,
     .build = &okx::build},

    {.name = "kraken",
     .id = "kraken",
     .label = "Kraken",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = false,
     .build = nullptr},

    {.name = "gateio",
     .id = "gate",
     .label = "Gate",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = false,
     .build = nullptr},

    {.name = "kucoin",
     .id = "kucoin",
     .label = "KuCoin",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = false,
     .build = &kucoin::build},

    {.name = "bitget",
     .id = "bitget",
     .label = "Bitget",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = false,
     .build = &bitget::build},

    {.name = "htx",
     .id = "htx",
     .label = "HTX",
     .surfaces = kAllSurfaces,
     .routed = kSpotAndUsdM,
     .connect_markets = kSpotAndUsdM,
     .testnet = false,
     .build = &htx::build},

    {.name = "coinbase",
     .id = "coinbase",
     .label = "Coinbase",
     .surfaces = kExchangeOnly,
     .routed = detail::kSpotOnly,
     .connect_markets = detail::kSpotOnly,
     .testnet = false,
     .build = nullptr},

    {.name = "upbit",
     .id = "upbit",
     .label = "Upbit",
     .surfaces = kExchangeOnly,
     .routed = detail::kSpotOnly,
     .connect_markets = detail::kSpotOnly,
     .testnet = false,
     .build = &upbit::build},
};

// The entry of a built-in venue by its accepted name, at compile time:
//   inline constexpr const VenueEntry& kVenue = venue("binance");
constexpr const VenueEntry& venue(std::string_view name) {
  for (const VenueEntry& entry : kVenues)
    if (entry.name == name) return entry;
  throw Fault("no such venue in the registry");
}

// The markets connect lets through for a name outside the table.
inline constexpr MarketSet kUnknownVenueMarkets = kSpotAndUsdM;

// The entry for a lower-case name: one added by register_venue first, then
// the built-in table; nullptr when there is none.
const VenueEntry* find_venue(std::string_view lower_name);

// Adds (or replaces, by name) an entry beside the built-in table; the Python
// test-hook module registers its stand-in venues here. Not thread-safe: call
// while no connect runs (the Python module holds the interpreter lock).
void register_venue(const VenueEntry& entry);

// ---- boxing ------------------------------------------------------------------

namespace detail {

template <Surface S>
using SurfaceIface = typename std::variant_alternative_t<size_t(S), BoxedAdapter>::element_type;

template <Surface S, class Adapter>
constexpr bool offers() {
  return std::is_base_of_v<SurfaceIface<S>, Adapter>;
}

template <SurfaceSet Surfaces, class Adapter>
constexpr bool implements_all() {
  return (!(Surfaces & surface_bit(Surface::Exchange)) || offers<Surface::Exchange, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::AdvancedOrders)) || offers<Surface::AdvancedOrders, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::UserData)) || offers<Surface::UserData, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::Derivatives)) || offers<Surface::Derivatives, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::WsExecution)) || offers<Surface::WsExecution, Adapter>());
}

template <Surface S, class Adapter>
bool box_if_offered(std::unique_ptr<Adapter>& adapter, BoxedAdapter& out) {
  if constexpr (offers<S, Adapter>()) {
    out.template emplace<size_t(S)>(std::move(adapter));
    return true;
  } else {
    return false;
  }
}

template <class T>
struct AdapterOf {
  using type = T;
  static std::unique_ptr<T> own(T&& a) { return std::make_unique<T>(std::move(a)); }
};
template <class T>
struct AdapterOf<std::unique_ptr<T>> {
  using type = T;
  static std::unique_ptr<T> own(std::unique_ptr<T>&& a) { return std::move(a); }
};

template <SurfaceSet Surfaces, class Make>
BoxedAdapter build_with(AdapterParts&& parts, Surface surface);

}  // namespace detail

// The adapter as the interface `surface`; the adapter type must implement
// every interface of `Surfaces` (checked when compiled).
template <SurfaceSet Surfaces, class Adapter>
BoxedAdapter box_adapter(std::unique_ptr<Adapter> adapter, Surface surface) {
  static_assert(detail::implements_all<Surfaces, Adapter>(), "the adapter lacks an interface its entry offers");
  if (!adapter) throw Fault("venue constructor returned no adapter");
  BoxedAdapter out;
  bool boxed = false;
  switch (surface) {
    case Surface::Exchange: boxed = detail::box_if_offered<Surface::Exchange>(adapter, out); break;
    case Surface::AdvancedOrders: boxed = detail::box_if_offered<Surface::AdvancedOrders>(adapter, out); break;
    case Surface::UserData: boxed = detail::box_if_offered<Surface::UserData>(adapter, out); break;
    case Surface::Derivatives: boxed = detail::box_if_offered<Surface::Derivatives>(adapter, out); break;
    case Surface::WsExecution: boxed = detail::box_if_offered<Surface::WsExecution>(adapter, out); break;
  }
  if (!boxed) throw Fault("venue adapter asked for an interface it does not implement");
  return out;
}

template <SurfaceSet Surfaces, class Make>
BoxedAdapter detail::build_with(AdapterParts&& parts, Surface surface) {
  using Made = std::decay_t<std::invoke_result_t<Make, AdapterParts&&>>;
  return box_adapter<Surfaces>(AdapterOf<Made>::own(Make{}(std::move(parts))), surface);
}

// An entry for register_venue. `make` is a lambda without captures taking
// `AdapterParts` (by value) and returning the adapter, by value or as a
// unique_ptr, with its connector installed:
//
//   register_venue(venue_entry<kAllSurfaces>("standin", [](AdapterParts p) {
//     return std::make_unique<Standin>(std::move(p));
//   }));
template <SurfaceSet Surfaces, class Make>
VenueEntry venue_entry(std::string_view name, Make, bool testnet = true) {
  static_assert(std::is_empty_v<Make> && std::is_default_constructible_v<Make>,
                "a venue's constructor function must not capture");
  return VenueEntry{name,
                    name,
                    name,
                    Surfaces,
                    kUnknownVenueMarkets,
                    kUnknownVenueMarkets,
                    testnet,
                    &detail::build_with<Surfaces, Make>};
}

}  // namespace rr

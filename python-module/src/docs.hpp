#pragma once
// Class and method docstrings. A method docstring starts with its text
// signature line, then "\n--\n\n", then the description.

namespace rrpy {

inline constexpr const char* kCredentialsDoc =
    "Credentials(api_key, api_secret, passphrase=None, private_key=None)\n--\n\nAPI credentials for a venue.";
inline constexpr const char* kOrderRequestDoc = "An order request, built with the market/limit constructors.";
inline constexpr const char* kExchangeDoc =
    "A unified exchange client over the synchronous, pull-based API.\n\nConstruct one with [`paper`](PyExchange::paper),\n[`replay_trades`](PyExchange::replay_trades) or [`connect`](PyExchange::connect);\nthe methods are identical whichever backend you chose.";
inline constexpr const char* kDerivativesDoc =
    "A live derivatives (futures/perpetual) client: positions, leverage, margin\nmode and reduce-only close. Available on the eight venues with futures markets.";
inline constexpr const char* kAdvancedOrdersDoc =
    "A live advanced-orders client: amend, batch place/cancel and OCO. Available\non the eight trading venues (native where supported, else a documented error).";
inline constexpr const char* kUserDataDoc =
    "A live private user-data client. After `subscribe_user_data`, `poll_events`\nsurfaces the account's own order and balance updates alongside the public\nmarket-data stream. Available on the eight trading venues.";
inline constexpr const char* kWsExecutionDoc =
    "A live WebSocket order-API client: place and cancel orders over the venue's\nWebSocket order API. Native on Binance/Bybit/OKX/Gate/Kraken; on Bitget,\nKuCoin and HTX the methods raise (no WebSocket order-entry API — use REST).";
inline constexpr const char* kOrderRequest_market_buy_Doc = "market_buy(market, quantity)\n--\n\n";
inline constexpr const char* kOrderRequest_market_sell_Doc = "market_sell(market, quantity)\n--\n\n";
inline constexpr const char* kOrderRequest_limit_buy_Doc = "limit_buy(market, quantity, price)\n--\n\n";
inline constexpr const char* kOrderRequest_limit_sell_Doc = "limit_sell(market, quantity, price)\n--\n\n";
inline constexpr const char* kOrderRequest_with_stop_price_Doc =
    "with_stop_price($self, stop_price)\n--\n\nRest until the market reaches `stop_price`, then fire.\n\nThis is what turns a market order into a stop-loss and a limit order into\na stop-limit. Without it the four constructors above were the whole\nsurface, so a stop order -- the one the core has carried since #190 --\ncould not be expressed from Python at all.";
inline constexpr const char* kOrderRequest_with_time_in_force_Doc =
    "with_time_in_force($self, tif)\n--\n\n`\"GTC\"` (rest until cancelled), `\"IOC\"` (fill what is possible now,\ncancel the rest) or `\"FOK\"` (fill entirely now or not at all).\n\nCase-insensitive. Raises `ValueError` on anything else rather than\nfalling back to GTC, because a silent fallback is exactly the defect\n#195 fixed inside the core.";
inline constexpr const char* kOrderRequest_with_client_order_id_Doc =
    "with_client_order_id($self, id)\n--\n\nAttach a client order id, so a retried placement is recognised by the\nvenue as the same order rather than placed twice.";
inline constexpr const char* kOrderRequest_reduce_only_Doc =
    "reduce_only($self)\n--\n\nClose-only: the order may not increase a position.";
inline constexpr const char* kOrderRequest_post_only_Doc =
    "post_only($self)\n--\n\nMaker-only: the order is cancelled rather than crossing the spread.";
inline constexpr const char* kOrderRequest_with_stp_Doc =
    "with_stp($self, stp)\n--\n\nSelf-trade prevention: `\"none\"`, `\"expire_maker\"`, `\"expire_taker\"` or\n`\"expire_both\"`. Case-insensitive; raises `ValueError` on anything else.";
inline constexpr const char* kExchange_paper_Doc =
    "paper(balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)\n--\n\nAn offline paper account seeded from `balances` (asset -> amount), with\noptional maker/taker fees and slippage in basis points.";
inline constexpr const char* kExchange_replay_trades_Doc =
    "replay_trades(market, tape, balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)\n--\n\nA replay account driven by a recorded price `tape` of `market` trades,\nfilling against a paper book seeded from `balances`.";
inline constexpr const char* kExchange_connect_Doc =
    "connect(name, credentials, testnet=False, market=\"spot\", margin_mode=\"cross\", position_mode=\"one_way\")\n--\n\n"
    "A live client for the venue `name`, authenticated with `credentials`. The ten\nsupported venues are listed in the project README. `market` is `\"spot\"` or\n`\"usdm_futures\"` (USDT-margined futures or swaps); `margin_mode` is `\"cross\"` or\n`\"isolated\"`, `position_mode` `\"one_way\"` or `\"hedge\"`.";
inline constexpr const char* kExchange_name_Doc =
    "name($self)\n--\n\nThe venue's lowercase identifier (`\"paper\"`, `\"replay\"`, `\"binance\"`, ...).";
inline constexpr const char* kExchange_set_price_Doc =
    "set_price($self, market, price)\n--\n\nSet the mark price a paper account fills against (paper backend only).";
inline constexpr const char* kExchange_place_order_Doc =
    "place_order($self, request)\n--\n\nPlace an order; returns the resulting order as a dict.";
inline constexpr const char* kExchange_cancel_order_Doc =
    "cancel_order($self, market, order_id)\n--\n\nCancel an open order by venue id.";
inline constexpr const char* kExchange_ticker_Doc =
    "ticker($self, market)\n--\n\nThe current ticker for `market` as a dict.";
inline constexpr const char* kExchange_balances_Doc =
    "balances($self)\n--\n\nAccount balances as an `asset -> free amount` dict.";
inline constexpr const char* kExchange_subscribe_trades_Doc =
    "subscribe_trades($self, market)\n--\n\nSubscribe to the public trade stream for `market`.";
inline constexpr const char* kExchange_subscribe_book_Doc =
    "subscribe_book($self, market)\n--\n\nSubscribe to the order-book stream for `market`.";
inline constexpr const char* kExchange_subscribe_ticker_Doc =
    "subscribe_ticker($self, market)\n--\n\nSubscribe to the ticker stream for `market`.";
inline constexpr const char* kExchange_klines_Doc =
    "klines($self, market, interval, limit)\n--\n\nUp to `limit` historical candles for `market` at `interval`; each a dict\nwith `open`/`high`/`low`/`close`/`volume`/`timestamp`.";
inline constexpr const char* kExchange_order_book_Doc =
    "order_book($self, market, depth)\n--\n\nOrder-book snapshot for `market` (up to `depth` levels per side) as a dict\nwith `symbol`, `last_update_id`, and `bids`/`asks` lists of `{price, quantity}`.";
inline constexpr const char* kExchange_query_order_Doc =
    "query_order($self, market, order_id)\n--\n\nLook up a single order by venue id; returns the order as a dict.";
inline constexpr const char* kExchange_open_orders_Doc =
    "open_orders($self, market=None)\n--\n\nOpen orders, optionally filtered to one `market`; each as a dict.";
inline constexpr const char* kExchange_poll_events_Doc =
    "poll_events($self)\n--\n\nDrain all events buffered since the last call, each as a dict.";
inline constexpr const char* kDerivatives_connect_Doc =
    "connect(name, credentials, testnet=False, margin_mode=\"cross\", position_mode=\"one_way\")\n--\n\nConnect a USDⓈ-M futures client for `name`. Raises for a spot-only venue.\n\n"
    "Kraken Futures: the credentials are the Kraken API key of the spot account\n(with WebSocket access), not a Derivatives key. Market-data streams,\n`subscribe_user_data` (order updates and the multi-collateral wallet's\nbalance updates), `place_order`, `cancel_order`, `amend_order`,\n`place_batch` (up to 15 orders a request), `cancel_batch` and\n`place_order_ws`/`cancel_order_ws` use Kraken's Unified WebSocket; `ticker`, `klines` (1m to 1w, no 12h), `order_book` (up to 1000\nlevels a side), `open_orders`, `balances` (the multi-collateral wallet's\nquantities, `locked` 0: the venue gives no held part), `positions` (with\nthe venue's mark price and PnL; isolation as its margin channel reports),\n`close_position`, the lookup of an open order by `query_order` and the\nread-back of `amend_order` are one-shot snapshots of its channels, each\nbounded by the call's time-out; `set_leverage` and `set_margin_mode` change\nthe leverage preference with its `set_preference`. `query_order` of an\norder that left the book and the read of which markets\n`set_leverage`/`set_margin_mode` find margined in isolation are served\nonly by Kraken's Derivatives REST API (the Unified API offers neither),\nwhich Kraken decommissions on 2027-03-01: from that date they raise,\nsaying so.";
inline constexpr const char* kDerivatives_positions_Doc =
    "positions($self, market=None)\n--\n\nOpen positions, optionally filtered to one `market`; each as a dict.\n\nA cross-margined position whose venue keeps no leverage of its own (Kraken\nFutures margins cross positions across the account) reports `leverage` 0:\nno fixed leverage, never a remembered number.";
inline constexpr const char* kDerivatives_set_leverage_Doc =
    "set_leverage($self, market, leverage)\n--\n\nSet the leverage for `market`, keeping its margin mode.\n\nOn Kraken Futures only a market margined in isolation carries a leverage:\nthere it is sent at once; for a cross market it is kept for that market\nand sent when `set_margin_mode(market, \"isolated\")` switches it, which\nrefuses to switch a market that has none.";
inline constexpr const char* kDerivatives_set_margin_mode_Doc =
    "set_margin_mode($self, market, mode)\n--\n\nSet the margin mode for `market` (`\"cross\"` or `\"isolated\"`).";
inline constexpr const char* kDerivatives_close_position_Doc =
    "close_position($self, market)\n--\n\nFlatten the open position in `market` with a reduce-only market order.";
inline constexpr const char* kAdvancedOrders_connect_Doc =
    "connect(name, credentials, testnet=False, futures=False)\n--\n\nConnect an advanced-orders client for `name`. `futures` selects the\nUSDⓈ-M futures market. Raises for a venue without an advanced-order surface.";
inline constexpr const char* kAdvancedOrders_amend_order_Doc =
    "amend_order($self, market, order_id, new_price=None, new_quantity=None)\n--\n\nAmend a resting order's price and/or quantity in place; `None` leaves that\nfield unchanged. Returns the refreshed order as a dict.";
inline constexpr const char* kAdvancedOrders_place_batch_Doc =
    "place_batch($self, requests)\n--\n\nPlace several orders in one request; returns a list where each element is\nthe order dict, or `{\"error\": ...}` for a rejected leg.";
inline constexpr const char* kAdvancedOrders_cancel_batch_Doc =
    "cancel_batch($self, market, order_ids)\n--\n\nCancel several orders on `market` in one request.";
inline constexpr const char* kAdvancedOrders_place_oco_Doc =
    "place_oco($self, market, side, quantity, price, stop_price, stop_limit_price=None)\n--\n\nPlace a one-cancels-other bracket (take-profit `price` + `stop_price`\ntrigger, optional `stop_limit_price`); returns the resulting order legs.";
inline constexpr const char* kUserData_connect_Doc =
    "connect(name, credentials, testnet=False, futures=False)\n--\n\nConnect a user-data client for `name`. `futures` selects the USDⓈ-M\nfutures market. Raises for a venue without a private user-data stream.";
inline constexpr const char* kUserData_subscribe_user_data_Doc =
    "subscribe_user_data($self)\n--\n\nOpen the private user-data stream. Afterwards `poll_events` also drains the\naccount's own order/balance events.";
inline constexpr const char* kUserData_keepalive_user_data_Doc =
    "keepalive_user_data($self)\n--\n\nKeep the private stream alive (refresh the venue session / send a\nheartbeat) so it is not dropped for inactivity; call this periodically. A\ndropped stream is also recovered automatically on the next `poll_events`.";
inline constexpr const char* kUserData_poll_events_Doc =
    "poll_events($self)\n--\n\nDrain all events buffered since the last call, each as a dict.";
inline constexpr const char* kWsExecution_connect_Doc =
    "connect(name, credentials, testnet=False, futures=False)\n--\n\nConnect a WebSocket order-API client for `name`. `futures` selects the\nUSDⓈ-M futures market. Raises for a venue without a WebSocket order API.";
inline constexpr const char* kWsExecution_place_order_ws_Doc =
    "place_order_ws($self, request)\n--\n\nPlace an order over the WebSocket order API; returns the order as a dict.";
inline constexpr const char* kWsExecution_cancel_order_ws_Doc =
    "cancel_order_ws($self, market, order_id)\n--\n\nCancel an order over the WebSocket order API by venue id.";

}  // namespace rrpy

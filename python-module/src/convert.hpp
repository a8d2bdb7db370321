#pragma once
// Argument readers (Python value to native value) and the parsers that the
// method bodies run once every argument was read. Every refusal raises the
// Python exception and throws PyErrSet.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyutil.hpp"
#include "rr/decimal.hpp"
#include "rr/records.hpp"
#include "rr/transport.hpp"

namespace rrpy {

// ---- parameter readers -----------------------------------------------------
// TypeError "'{type}' object is not an instance of '{expected}'"; a class that
// only shares the expected name is told apart by its module.
[[noreturn]] void type_error_not_instance(PyObject* v, std::string_view expected);
// The view points into the str object's own UTF-8 buffer: valid while the
// object lives (the bound arguments keep it alive).
std::string_view read_text(PyObject* v);
// read_text for a login field: a text that cannot be encoded is refused with a
// ValueError naming `name`, never with the interpreter's error, which would
// carry the whole text.
std::string_view read_secret_text(PyObject* v, const char* name);
bool read_flag(PyObject* v);
uint32_t read_u32(PyObject* v);
double read_float(PyObject* v);
rr::Decimal extract_decimal(PyObject* v);

// Walks a sequence argument (never a str), calling `each` on every element.
void read_sequence(PyObject* v, const std::function<void(PyObject*)>& each);
std::vector<double> read_float_seq(PyObject* v);
std::vector<std::string> read_text_seq(PyObject* v);
// A dict of str to float, in iteration order; a dict changed while its
// values are read is refused.
std::vector<std::pair<std::string, double>> read_float_map(PyObject* v);

// ---- parsers ---------------------------------------------------------------
// Float to decimal; refuses NaN, infinities and values beyond the decimal's range.
rr::Decimal float_to_decimal(double v);
// Plain positional text of a double with the shortest round-trip digits
// ("NaN", "inf", "-inf" for the non-finite ones).
std::string format_float_plain(double v);
// Plain notation, then scientific when the text holds an e or E.
std::optional<rr::Decimal> decimal_from_str(std::string_view s);

rr::Symbol parse_market_symbol(std::string_view text);
rr::MarginMode parse_margin_mode(std::string_view text);
rr::Side parse_side(std::string_view text);
rr::TimeInForce parse_time_in_force(std::string_view text);
rr::SelfTradePrevention parse_stp(std::string_view text);
rr::TransportConfig parse_connect_options(bool testnet, std::string_view market, std::string_view margin_mode,
                                          std::string_view position_mode);

}  // namespace rrpy

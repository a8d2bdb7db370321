// Book levels read straight from the bytes, in one pass with their decimals:
// lists of arrays ([["price","qty"],...]) and lists of objects with the
// venue's member names. Anything out of the common form makes a scan give
// up, and the caller reads the list element by element.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/levels.hpp"

namespace rr::json::reading {

// The elements of the array whose '[' is at `p`, counted over its bytes
// (strings stepped over whole), so that a list read into a vector is
// allocated once; malformed text gives some count, which the read then fails.
size_t count_elements(const char* p, const char* end);

// The levels of the list starting at `p` ('['), `stop` set past its closing
// bracket; false, with `out` cleared, when the list is not in the common form.
bool scan_depth(const char* p, const char* end, bool numbers, std::vector<BookLevel>& out, const char** stop = nullptr);

// The list of level objects starting at text[i] ('['), its levels appended to
// `first` or `second`, `stop` set past its closing bracket; false when it is
// not in the common form.
bool scan_keyed(std::string_view text, size_t i, const detail::LevelKeys& keys, std::vector<BookLevel>& first,
                std::vector<BookLevel>& second, size_t* stop = nullptr);

}  // namespace rr::json::reading

# Writes OUT: a C++ source holding the PEM certificates of the files in
# CERT_FILES (a ;-list) as one string, and their count.
set(pem "")
set(count 0)
foreach(f IN LISTS CERT_FILES)
  file(READ "${f}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${text}")
  foreach(b IN LISTS blocks)
    string(APPEND pem "R\"PEM(${b}\n)PEM\"\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates found in: ${CERT_FILES}")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time from the build machine's root certificate list.
#include <cstddef>
#include <string_view>

namespace rr::net {
namespace {
constexpr char kPem[] =
${pem};
}  // namespace
std::string_view builtin_root_pem() { return {kPem, sizeof(kPem) - 1}; }
std::size_t builtin_root_count() { return ${count}; }
}  // namespace rr::net
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

#include "rr/request_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rr/json.hpp"

namespace rr::toolkit {
namespace {

// The same members, added in the same order, to a flat body and to the tree
// json::write writes: the texts must be identical.
TEST(FlatBody, WritesWhatTheTreeWrites) {
  const auto both = [](auto&& add) {
    FlatBody flat;
    json::Object tree;
    add(flat);
    add(tree);
    EXPECT_EQ(flat.write(), json::write(json::Value(std::move(tree))));
  };
  both([](auto&) {});
  both([](auto& body) {
    body.emplace("type", "limit");
    body.emplace("size", std::string("0.01"));
    body.emplace("clientOid", std::string_view("id-1"));
    body.emplace("Zeta", true);
    body.emplace("postOnly", false);
    body.emplace("positionIdx", int64_t{-2});
    body.emplace("price", std::string("30000.5"));
  });
  // A repeated key keeps its first value; keys that share a prefix sort shortest first.
  both([](auto& body) {
    body.emplace("price", "1");
    body.emplace("priceType", "MP");
    body.emplace("price", "2");
    body.emplace("p", "3");
  });
  // Texts are escaped as the writer escapes them.
  both([](auto& body) {
    body.emplace("text", std::string("a\"b\\c\n\x01 \xc3\xa9 \xff"));
    body.emplace("\xc3\xa9", "key past ASCII");
  });
  // More members than the sort keeps on the stack.
  std::vector<std::string> keys;
  for (int i = 40; i > 0; --i) keys.push_back("k" + std::to_string(i % 37));
  both([&](auto& body) {
    for (const std::string& key : keys) body.emplace(key, key + "v");
  });
  // Values of every length up to a few hundred bytes, past the inline
  // members and the first room reserved for their texts.
  std::vector<std::string> number_keys;
  for (const std::string& key : keys) number_keys.push_back("n" + key);
  both([&](auto& body) {
    for (size_t i = 0; i < keys.size(); ++i) {
      body.emplace(keys[i], std::string(i * 9, char('a' + i % 26)));
      body.emplace(number_keys[i], int64_t(i) * -123456789);
    }
  });
}

}  // namespace
}  // namespace rr::toolkit

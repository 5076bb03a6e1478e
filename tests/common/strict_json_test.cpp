/*
 * Runs a table of texts through ov::parse_json_strict, which accepts exactly one value and refuses
 * a key repeated within one object at any depth.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(StrictJson, OneValueWithEveryKeyOncePerObject) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": [1, 2]})", true},
      {" \n[1, {\"a\": null}]\t", true},
      {R"({"a": {"x": 1}, "b": {"x": 2}})", true},  // the same key in two objects
      {R"([{"x": 1}, {"x": 1}])", true},
      {"5", true},
      {R"({"a": 1, "a": 1})", false},
      {R"({"a": {"x": 1, "y": 2, "x": 3}})", false},
      {R"([[{"k": 1, "k": 2}]])", false},
      {R"({"a\u0062": 1, "ab": 2})", false},  // keys compared after their escapes
      {R"({"a": 1} {"b": 2})", false},
      {R"({"a": 1,})", false},
      {"", false},
      {"// comment\n{}", false},
  };
  for (const Case& c : cases) {
    const auto doc = ov::parse_json_strict(c.text);
    EXPECT_EQ(doc.ok(), c.ok) << c.text;
  }
  // The inner {1, "x"} becomes an array because its items are not key and value pairs; the outer
  // list is one such pair, so it becomes an object.
  EXPECT_EQ(*ov::parse_json_strict(R"({"a": [1, "x"]})"), (nlohmann::json{{"a", {1, "x"}}}));
}

}  // namespace

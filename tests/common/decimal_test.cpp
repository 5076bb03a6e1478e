/*
 * Checks decimal conversion both ways: text is read whole or refused with an empty optional, and a
 * double is written so that reading it back gives the same value.
 */
#include "common/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ov::DecimalSpecials;

TEST(Decimal, ReadsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> refuse;  // with DecimalSpecials::Refuse
  };
  // The two ends of the range differ: 1e-400 is too small for a double and reads as 0, while 1e999
  // is too large and is refused.
  const Case cases[] = {
      {"245", 245},   {"12.5", 12.5},     {"-3", -3},    {"+3", 3},   {".5", 0.5},  {"5.", 5},   {"1e2", 100},
      {"1E-2", 0.01}, {"-0.125", -0.125}, {"1e-400", 0}, {"", {}},    {"+", {}},    {".", {}},   {"1e", {}},
      {"1e+", {}},    {" 1", {}},         {"1 ", {}},    {"1,5", {}}, {"0x10", {}}, {"+-3", {}}, {"1.2.3", {}},
      {"inf", {}},    {"nan", {}},        {"1e999", {}}, {"١", {}},
  };
  for (const auto& c : cases) {
    const auto got = ov::decimal_from_text(c.text);
    ASSERT_EQ(got.has_value(), c.refuse.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.refuse) << c.text;
    }
  }
  const auto inf = ov::decimal_from_text("-Infinity", DecimalSpecials::Allow);
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
  // value_or(0) turns a refusal into 0, which is neither NaN nor infinite, so a refusal fails the
  // check.
  EXPECT_TRUE(std::isnan(ov::decimal_from_text("NaN", DecimalSpecials::Allow).value_or(0)));
  EXPECT_TRUE(std::isinf(ov::decimal_from_text("1e999", DecimalSpecials::Allow).value_or(0)));
  // It starts with a valid "inf", but a prefix is not enough.
  EXPECT_FALSE(ov::decimal_from_text("infinite", DecimalSpecials::Allow));
}

TEST(Decimal, WritesTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{2.5, "2.5"},
                        {3, "3"},
                        {-0.125, "-0.125"},
                        {0.1, "0.1"},
                        {1e21, "1000000000000000000000"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {std::nan(""), "nan"}};
  for (const auto& c : cases) EXPECT_EQ(ov::decimal_to_text(c.value), c.text) << c.text;
  // Compared exactly, extremes included: 5e-324 is the smallest positive double and the last value
  // the lowest finite one.
  for (const double v : {0.1, 1.0 / 3, 123456.789, 5e-324, -1.7976931348623157e308}) {
    EXPECT_EQ(ov::decimal_from_text(ov::decimal_to_text(v)), v) << v;
  }
}

}  // namespace

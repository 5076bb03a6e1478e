/*
 * Converts between text and double without consulting the process locale. Reading takes off the
 * sign, tries the special words if allowed, checks the grammar and then converts with from_chars;
 * strtod_l under a fixed C locale steps in only for values out of range. Writing uses to_chars,
 * after handling NaN and infinity itself.
 */
#include "common/decimal.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace ov {
namespace {

locale_t c_locale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only a is lowered, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

// The grammar is checked here, so from_chars (which knows no locale) only converts.
bool plain_decimal(std::string_view body) {
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // Both sides of the point share one count: "5." and ".5" pass, "." and an empty text do not.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
    if (i == exp_start) return false;
  }
  return i == body.size();
}

}  // namespace

std::optional<double> decimal_from_text(std::string_view text, DecimalSpecials specials) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view body = text;
  // from_chars accepts no leading plus, so the sign is removed here and applied to the result. A
  // second sign, as in "+-5", then fails the grammar.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (specials == DecimalSpecials::Allow) {
    if (iequals(body, "nan")) {
      return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
  }
  if (!plain_decimal(body)) return std::nullopt;
  double value = 0;
  const char* end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The C locale's strtod saturates to infinity or rounds to zero; the grammar is already checked.
    const std::string copy(body);
    value = ::strtod_l(copy.c_str(), nullptr, c_locale());
    // "1e999" becomes infinity and is refused here unless specials are allowed; "1e-999" becomes
    // zero and is returned in both modes.
    if (std::isinf(value) && specials == DecimalSpecials::Refuse) return std::nullopt;
    return negative ? -value : value;
  }
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return negative ? -value : value;
}

std::string decimal_to_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buf{};  // the longest fixed form of a double (a subnormal) is ~330 characters
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

}  // namespace ov

#pragma once
// Decimal numbers in our files, read and written the same way whatever locale the program runs in: once GTK
// sets a Spanish or Portuguese locale, strtod and printf would take "20.5" as 20 and write "20,5".
// thread: any.

#include <optional>
#include <string>
#include <string_view>

namespace ov {

enum class DecimalSpecials {
  Refuse,  // "inf", "nan" and anything that overflows give nothing
  Allow,   // "inf", "infinity", "nan" in any case, with an optional sign, read as themselves
};

// A plain decimal taking the whole text: optional sign ("+" or "-"), digits with an optional point and fraction
// (at least one digit), optional exponent. No blanks, hex or digit groups.
std::optional<double> decimal_from_text(std::string_view text, DecimalSpecials specials = DecimalSpecials::Refuse);

// The shortest text without exponent that reads back to the same value ("2.5", "3", "-0.125").
// Infinity and NaN give "inf", "-inf" and "nan".
std::string decimal_to_text(double value);

}  // namespace ov

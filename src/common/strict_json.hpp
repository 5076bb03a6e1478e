#pragma once
// The one strict reading of our JSON settings files. nlohmann's reader keeps the last of two equal keys, so a
// file that says a thing twice would lose one of them without a word; here it is refused instead, as is
// anything but exactly one JSON value (blanks around it allowed).
// thread: any (pure function).

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// The value of `text`, or an error naming the first fault: not one JSON value, or a key given twice in one
// object at any depth.
Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace ov

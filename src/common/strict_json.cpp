#include "common/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace ov {

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  using json = nlohmann::json;
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  json doc = json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error{"not a single JSON value"};
  if (duplicate) return Error{"a key occurs twice in one object"};
  return doc;
}

}  // namespace ov

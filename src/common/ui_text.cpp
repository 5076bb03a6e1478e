#include "common/ui_text.hpp"

#include <atomic>

namespace ov {
namespace {

std::atomic<TextLookup> g_lookup{nullptr};

}  // namespace

void set_text_lookup(TextLookup lookup) { g_lookup.store(lookup, std::memory_order_release); }

std::string ui_text(std::string_view key, std::string_view spanish) {
  if (const TextLookup lookup = g_lookup.load(std::memory_order_acquire)) {
    std::string text = lookup(key);
    if (text != key) return text;
  }
  return std::string(spanish);
}

}  // namespace ov

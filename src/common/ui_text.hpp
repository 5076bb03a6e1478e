#pragma once
// Texts of the shared layers that can reach a person in a window: why a file could not be read, why a value
// cannot be stored. The translation table lives above this layer, so a program that has one installs its
// lookup when it chooses its language (`i18n::init` does); until then, and in a program without the table,
// the built-in Spanish text is used. Log lines do not go through here.
// thread: any.

#include <string>
#include <string_view>

namespace ov {

// Returns the text of `key` in the chosen language, or `key` itself when the table has no such key.
using TextLookup = std::string (*)(std::string_view key);

void set_text_lookup(TextLookup lookup);

// The translation of `key`, or `spanish` when no lookup is installed or the key is unknown to it.
std::string ui_text(std::string_view key, std::string_view spanish);

}  // namespace ov

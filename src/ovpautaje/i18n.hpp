#pragma once
// Built-in translations. Every text a window shows is looked up by a dotted key ("btn.save", "cfg.client_port")
// in one table per language; the language is chosen once per process.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace i18n {

// Language indices; the order is part of the table layout and of what `init` returns.
enum Language : int { kSpanish = 0, kEnglish = 1, kPortuguese = 2 };
inline constexpr int kLanguageCount = 3;

// Value of LOCALE while no language has been chosen yet.
inline constexpr int kUnset = -1;

// The chosen language, written at most once (by the first `init`) and read lock-free by `tr` from any thread.
inline std::atomic<int> LOCALE{kUnset};

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Every language table holds exactly this many keys, in the same order.
inline constexpr std::size_t kKeyCount = 383;

// The text of `key` in the chosen language (English while none is chosen), else its English text, else the key
// itself. Keys are compared byte for byte: case and surrounding blanks matter.
std::string tr(std::string_view key);

// A mark of a translated text ("{path}") and what stands in its place.
struct Mark {
  std::string_view mark;
  std::string_view value;
};

// `text` with every occurrence of each mark replaced by its value, in one pass over `text`: a value is never
// searched again, so a path or an error message that happens to hold "{err}" stays as it is. Marks are tried in
// the order given; an empty mark matches nothing.
std::string fill(std::string_view text, std::initializer_list<Mark> marks);
inline std::string fill(std::string_view text, std::string_view mark, std::string_view value) {
  return fill(text, {Mark{mark, value}});
}

// Chooses the language: `code` when it is exactly "es", "en" or "pt", otherwise the environment (LC_ALL, then
// LC_MESSAGES, then LANG; the first one set decides), otherwise English. Stores the choice only when no language
// is stored yet, and returns its own choice either way.
int init(std::optional<std::string_view> code);

// The whole table of one language in storage order; an index outside 0..2 gives the English table.
std::span<const Entry> table(int language);

namespace detail {

std::span<const Entry> spanish_table();
std::span<const Entry> english_table();
std::span<const Entry> portuguese_table();

// Tests only: forgets the stored language so that the next `init` stores again. Production code never calls
// this; the language of a running program does not change.
void reset_for_tests();

}  // namespace detail

}  // namespace i18n

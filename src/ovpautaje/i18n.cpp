#include "ovpautaje/i18n.hpp"

#include <array>
#include <cstdlib>

#include "common/text.hpp"
#include "common/ui_text.hpp"

namespace i18n {

namespace {

std::optional<std::string_view> find(std::span<const Entry> entries, std::string_view key) {
  for (const Entry& entry : entries) {
    // Length first: most keys differ in length, which is cheaper than comparing bytes on every tick.
    if (entry.key.size() == key.size() && entry.key == key) return entry.value;
  }
  return std::nullopt;
}

std::optional<int> language_of(std::string_view code) {
  if (code == "es") return kSpanish;
  if (code == "en") return kEnglish;
  if (code == "pt") return kPortuguese;
  return std::nullopt;
}

int language_from_environment() {
  static constexpr std::array<const char*, 3> kVariables = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : kVariables) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) continue;
    const std::string_view value(raw);
    // A value that is not text cannot name a language; it counts as not set and the next variable is asked.
    if (!ov::is_valid_utf8(value)) continue;

    // The first variable that is set decides alone: an empty LC_ALL or a "C" locale means English, it does not
    // hand over to LANG.
    std::string prefix(value.substr(0, value.find_first_of("._@")));
    // ASCII lowering is enough: no other character lowers to one of the letters of "es", "en" or "pt".
    for (char& c : prefix) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return language_of(prefix).value_or(kEnglish);
  }
  return kEnglish;
}

}  // namespace

std::string fill(std::string_view text, std::initializer_list<Mark> marks) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Mark* hit = nullptr;
    for (const Mark& m : marks) {
      if (!m.mark.empty() && text.substr(at).starts_with(m.mark)) {
        hit = &m;
        break;
      }
    }
    if (hit == nullptr) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append(hit->value);
    at += hit->mark.size();
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

std::span<const Entry> table(int language) {
  switch (language) {
    case kSpanish:
      return detail::spanish_table();
    case kPortuguese:
      return detail::portuguese_table();
    default:
      return detail::english_table();
  }
}

std::string tr(std::string_view key) {
  int language = LOCALE.load(std::memory_order_acquire);
  if (language == kUnset) language = kEnglish;
  if (auto value = find(table(language), key)) return std::string(*value);
  if (language != kEnglish) {
    if (auto value = find(table(kEnglish), key)) return std::string(*value);
  }
  return std::string(key);
}

int init(std::optional<std::string_view> code) {
  std::optional<int> choice;
  if (code) choice = language_of(*code);
  const int chosen = choice ? *choice : language_from_environment();

  // Write-once: a later call (another program part, a second activation) must not switch languages under
  // windows that are already built.
  int expected = kUnset;
  LOCALE.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
  // The shared file and text layers below this library show their reasons in the same language.
  ov::set_text_lookup(&tr);
  return chosen;
}

namespace detail {

void reset_for_tests() { LOCALE.store(kUnset, std::memory_order_release); }

}  // namespace detail

}  // namespace i18n

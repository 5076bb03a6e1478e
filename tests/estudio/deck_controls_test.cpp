// What a text dropped on a deck names: a queue row or a file, and which payloads are refused.
#include "estudio/ui/deck_controls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One text with its expected outcome: a set row demands a DropRow, a path alone demands a
// DropPath, and neither demands a refusal. The row is looked at first, so a case that set both
// would never have its path compared.
struct DropCase {
  const char* text;
  std::optional<std::size_t> row;   // a row payload
  std::optional<std::string> path;  // a file payload
};

TEST(DeckDropText, RowsPathsAndRefusals) {
  // 18446744073709551615 is the largest 64-bit index and passes, while the twenty nines overflow
  // and are refused. A bad row payload never falls back to being a file name, though a bare "x"
  // does name one. In the file cases "%20" stays undecoded.
  const DropCase cases[] = {
      {"playlist-row:3", 3, std::nullopt},
      {"  playlist-row:+3\n", 3, std::nullopt},
      {"playlist-row:18446744073709551615", 18446744073709551615ull, std::nullopt},
      {"playlist-row:-3", std::nullopt, std::nullopt},
      {"playlist-row:", std::nullopt, std::nullopt},
      {"playlist-row:x", std::nullopt, std::nullopt},
      {"playlist-row:3a", std::nullopt, std::nullopt},
      {"playlist-row:99999999999999999999", std::nullopt, std::nullopt},
      {"file:///m/a.mp3\r\n/m/b.mp3", std::nullopt, std::string("/m/a.mp3")},
      {"file://file:///m/a%20b.mp3", std::nullopt, std::string("/m/a%20b.mp3")},
      {"x", std::nullopt, std::string("x")},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ov::parse_deck_drop_text(c.text);
    if (c.row) {
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(std::holds_alternative<ov::DropRow>(*parsed));
      EXPECT_EQ(std::get<ov::DropRow>(*parsed).index, *c.row);
    } else if (c.path) {
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(std::holds_alternative<ov::DropPath>(*parsed));
      EXPECT_EQ(std::get<ov::DropPath>(*parsed).path, *c.path);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

}  // namespace

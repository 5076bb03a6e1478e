// The stream-URL history: most recent first, at most 20, exact lines, private, and never written over when it
// cannot be read.

#include "ovpautaje/historial_url.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

using Lineas = std::vector<std::string>;

class HistorialUrl : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // Made beforehand, so that a missing history means a missing file and not a missing directory.
    std::filesystem::create_directories(data());
  }
  std::filesystem::path archivo() const { return data() / "url_history"; }
  // The mask drops the file type and keeps the permission bits, so the result compares directly
  // with 0600. If stat fails, the zeroed struct yields 0.
  mode_t modo() const {
    struct stat s {};
    EXPECT_EQ(::stat(archivo().c_str(), &s), 0);
    return s.st_mode & 07777;
  }
};

// A carriage return before the line feed belongs to the line ending, while spaces around a URL are
// kept. The last line needs no line feed.
TEST(HistorialUrlTexto, ReadingKeepsLinesAsTheyStandAndSkipsBlankOnes) {
  EXPECT_EQ(ov::leer_lineas_historial("http://a/x\r\n\n   \n  http://b/y \nhttp://c/z"),
            (Lineas{"http://a/x", "  http://b/y ", "http://c/z"}));
  EXPECT_TRUE(ov::leer_lineas_historial("").empty());
  EXPECT_EQ(ov::escribir_lineas_historial({"a", "b"}), "a\nb\n");
  EXPECT_EQ(ov::escribir_lineas_historial({}), "");
}

TEST_F(HistorialUrl, MissingFileIsEmptyAndNothingIsCreatedByADelete) {
  auto vacio = ov::leer_historial();
  ASSERT_TRUE(vacio) << vacio.error();
  EXPECT_TRUE(vacio->empty());
  ASSERT_TRUE(ov::delete_from_history("http://a/x"));
  EXPECT_FALSE(std::filesystem::exists(archivo()));
}

TEST_F(HistorialUrl, SavingMovesTheUrlFirstWithoutDuplicates) {
  write_file(archivo(), "http://1/\nhttp://2/\nhttp://3/\n");
  ASSERT_TRUE(ov::save_to_history("http://3/"));
  // The other two keep their relative order behind the moved URL.
  EXPECT_EQ(read_file(archivo()), "http://3/\nhttp://1/\nhttp://2/\n");
}

TEST_F(HistorialUrl, TwentyFirstUrlDropsTheOldest) {
  std::string veinte;
  for (int i = 1; i <= 20; ++i) veinte += "http://h/" + std::to_string(i) + "\n";
  write_file(archivo(), veinte);
  ASSERT_TRUE(ov::save_to_history("http://h/nueva"));
  const Lineas h = ov::load_history();
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h.front(), "http://h/nueva");
  EXPECT_EQ(h.back(), "http://h/19");
}

TEST_F(HistorialUrl, DeletingTheLastUrlLeavesAnEmptyFile) {
  write_file(archivo(), "http://a/x\n");
  ASSERT_TRUE(ov::delete_from_history("http://a/x"));
  EXPECT_TRUE(std::filesystem::exists(archivo()));
  EXPECT_EQ(std::filesystem::file_size(archivo()), 0u);
  EXPECT_TRUE(ov::load_history().empty());
}

// Matching is by exact text, so saving adds a second line and deleting removes only the unpadded
// one.
TEST_F(HistorialUrl, LineWithSpacesIsNotTheTrimmedUrl) {
  write_file(archivo(), "  http://a/x \n");
  EXPECT_EQ(ov::load_history(), Lineas{"  http://a/x "});
  ASSERT_TRUE(ov::save_to_history("http://a/x"));
  EXPECT_EQ(ov::load_history(), (Lineas{"http://a/x", "  http://a/x "}));
  ASSERT_TRUE(ov::delete_from_history("http://a/x"));
  EXPECT_EQ(ov::load_history(), Lineas{"  http://a/x "});
}

// Covers both ways to write: over an existing 0644 file, whose mode must be narrowed, and as a new
// file after the removal.
TEST_F(HistorialUrl, SavedHistoryIsPrivateEvenOverAnOpenFile) {
  write_file(archivo(), "http://a/x\n");
  ASSERT_EQ(::chmod(archivo().c_str(), 0644), 0);
  ASSERT_TRUE(ov::save_to_history("http://u:token@h/x"));
  EXPECT_EQ(modo(), 0600u);
  std::filesystem::remove(archivo());
  ASSERT_TRUE(ov::save_to_history("http://u:token@h/x"));
  EXPECT_EQ(modo(), 0600u);
}

TEST_F(HistorialUrl, UnreadableHistoryIsShownEmptyAndNeverRewritten) {
  const std::string malo = "http://a/\xff\nhttp://b/\n";
  write_file(archivo(), malo);
  // load_history turns a failed read into an empty list; leer_historial reports it. Saving from
  // that empty list would lose the second, readable URL, hence the refusals below.
  EXPECT_TRUE(ov::load_history().empty());
  EXPECT_FALSE(ov::leer_historial());
  EXPECT_FALSE(ov::save_to_history("http://c/"));
  EXPECT_FALSE(ov::delete_from_history("http://b/"));
  EXPECT_EQ(read_file(archivo()), malo);
}

// A URL holding a line feed would read back as two entries.
TEST_F(HistorialUrl, ALineBreakNeverReachesTheFile) {
  EXPECT_FALSE(ov::save_to_history("http://a/x\nhttp://b/y"));
  EXPECT_FALSE(std::filesystem::exists(archivo()));
}

}  // namespace

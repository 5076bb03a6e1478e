#include "ovpautaje/idioma_herramientas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"

namespace ov {
namespace {

// Sixteen lines that are never read, then `linea17` and whatever follows it.
std::string archivo_con_linea17(const std::string& linea17, const std::string& fin = "\n") {
  // The filler is itself a language code, so a reader that took a line too early would answer "es"
  // and fail the cases that expect something else.
  std::string texto;
  for (int i = 1; i <= 16; ++i) texto += "es\n";
  return texto + linea17 + fin;
}

TEST(IdiomaDeTexto, TakesLine17Trimmed) {
  // Only blanks and line ends are trimmed: "\ten\r" followed by "\r\n" still gives "en", while
  // "EN" keeps its capitals. Sixteen line ends make no line with content at 17, which counts as no
  // value, like a blank one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {archivo_con_linea17(" en ", "\r\n"), "en"},
      {archivo_con_linea17("pt", ""), "pt"},
      {archivo_con_linea17("EN"), "EN"},
      {archivo_con_linea17("\ten\r", "\r\nes\r\n"), "en"},
      {archivo_con_linea17("   "), std::nullopt},
      {archivo_con_linea17(""), std::nullopt},
      {archivo_con_linea17("", ""), std::nullopt},
      {std::string(16, '\n'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [texto, valor] : casos) EXPECT_EQ(idioma_de_texto(texto), valor) << texto;
}

class IdiomaHerramientasTest : public ovtest::TempHomeTest {
 protected:
  static constexpr std::array<const char*, 3> kVariables = {"LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    TempHomeTest::SetUp();
    for (size_t i = 0; i < kVariables.size(); ++i) {
      // Copied into a string before the unset, since the pointer from getenv need not survive a
      // change to the environment. A variable that was not set leaves its element empty, and
      // TearDown then unsets it again.
      if (const char* v = std::getenv(kVariables[i])) antes_[i] = v;
      ::unsetenv(kVariables[i]);
    }
    i18n::detail::reset_for_tests();
  }
  void TearDown() override {
    i18n::detail::reset_for_tests();
    for (size_t i = 0; i < kVariables.size(); ++i) {
      if (antes_[i]) {
        ::setenv(kVariables[i], antes_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
    TempHomeTest::TearDown();
  }

 private:
  // Matches kVariables index by index.
  std::array<std::optional<std::string>, 3> antes_;
};

TEST_F(IdiomaHerramientasTest, FileDecidesElseTheLocale) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> archivo;  // nothing: no language file
    const char* lang;
    int idioma;
  };
  const std::vector<Caso> casos = {
      {"line 17 with blanks and CR", archivo_con_linea17(" en ", "\r\n"), "pt_BR.UTF-8", i18n::kEnglish},
      {"last line without end", archivo_con_linea17(" en \r", ""), "pt_BR.UTF-8", i18n::kEnglish},
      {"Spanish file", archivo_con_linea17("es"), "pt_BR.UTF-8", i18n::kSpanish},
      {"capitals defer", archivo_con_linea17("EN"), "pt_BR.UTF-8", i18n::kPortuguese},
      {"other language defers", archivo_con_linea17("fr"), "es_AR.UTF-8", i18n::kSpanish},
      {"no file", std::nullopt, "pt_BR.UTF-8", i18n::kPortuguese},
      {"16 lines", std::string(16, '\n'), "pt_BR.UTF-8", i18n::kPortuguese},
      {"blank line 17", archivo_con_linea17("  "), "es_ES.UTF-8", i18n::kSpanish},
      {"not UTF-8", archivo_con_linea17("es", "\n\xff\xfe\n"), "pt_BR.UTF-8", i18n::kPortuguese},
      {"no file, no locale", std::nullopt, nullptr, i18n::kEnglish},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    i18n::detail::reset_for_tests();
    // Removing a missing file is no error, so this also serves the first case and those without a
    // file.
    std::filesystem::remove(data() / "ondivo_config");
    if (c.archivo) write_file(data() / "ondivo_config", *c.archivo);
    if (c.lang != nullptr) {
      ::setenv("LANG", c.lang, 1);
    } else {
      ::unsetenv("LANG");
    }
    EXPECT_EQ(iniciar_idioma_herramientas(), c.idioma);
    EXPECT_EQ(i18n::LOCALE.load(), c.idioma);
  }
}

TEST_F(IdiomaHerramientasTest, TextsFollowTheChosenLanguage) {
  write_file(data() / "ondivo_config", archivo_con_linea17("es"));
  ::setenv("LANG", "en_US.UTF-8", 1);
  // File and locale disagree here, so Spanish text can only come from the file.
  iniciar_idioma_herramientas();
  EXPECT_EQ(i18n::tr("rep.status_csv_err"), "✗ Error al exportar CSV: {err}");
}

TEST_F(IdiomaHerramientasTest, UnreadableFileIsSilentAndLeavesTheLocale) {
  // A folder where the file should be cannot be read as text.
  std::filesystem::create_directories(data() / "ondivo_config");
  ::setenv("LC_ALL", "pt_PT.UTF-8", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(leer_idioma_herramientas(), std::nullopt);
  EXPECT_EQ(iniciar_idioma_herramientas(), i18n::kPortuguese);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ov

// The reasons the shared file and storage layers give reach the windows; they follow the program's language
// like every other text a person reads.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/files.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/models.hpp"
#include "ovpautaje/settings.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/storage_parrilla.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class TextosCompartidos : public ovtest::TempHomeTest {
 protected:
  // The language belongs to the whole process: without the reset the last one set here, pt, would
  // still hold in the tests that run after.
  void TearDown() override {
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }
};

TEST_F(TextosCompartidos, RefusalsOfTheSharedLayersFollowTheLanguage) {
  // 0xF1 is ñ in Latin-1, but in UTF-8 it must be followed by continuation bytes, which an 'a' is
  // not. The 'a' is written \x61 because a hex escape takes in every hex digit after it.
  const fs::path latin1 = write_file("latin1.com", "/m/ca\xF1\x61.mp3|1|20250310|20251231\n");
  fs::create_directories(data() / "tmp");
  struct Caso {
    std::string nombre;
    // A call and not a text, so that the refusal is produced anew after each change of language.
    std::function<std::string()> error;
    std::string es, en, pt;  // text the error must hold in each language
  };
  // The second case reads the same 32-byte file with a bound of 8, so the size refusal comes ahead
  // of the UTF-8 one.
  const Caso casos[] = {
      {"file not UTF-8", [&] { return ov::read_text_file(latin1).error(); }, "el archivo no es UTF-8 válido",
       "the file is not valid UTF-8", "o arquivo não é UTF-8 válido"},
      {"file beyond its bound", [&] { return ov::read_text_file(latin1, 8).error(); }, "el archivo pasa de 1 MiB",
       "the file is larger than 1 MiB", "o arquivo passa de 1 MiB"},
      {"slot entry with '|'",
       [] {
         ov::EntradaPautaje e;
         e.ruta = "/m/a|b.mp3";
         return ov::validar_entrada(e).error();
       },
       "la ruta de la entrada no puede llevar saltos de línea ni '|'",
       "the entry's path cannot hold line breaks or '|'",
       "o caminho da entrada não pode conter quebras de linha nem '|'"},
      {"grid item with a tab", [] { return ov::storage_parrilla::escribir_items(1, 8, {"/m/a\tb.mp3"}).error(); },
       "un elemento de la parrilla no puede llevar saltos de línea ni tabuladores",
       "a grid item cannot hold line breaks or tabs",
       "um item da grade não pode conter quebras de linha nem tabulações"},
      {"settings token with a line break",
       [] {
         ov::OndivoConfig c;
         c.client_token = "a\nb";
         // GoogleTest allows one stderr capture at a time and this lambda runs once for each
         // language, so the capture must be closed before it returns.
         testing::internal::CaptureStderr();
         const std::string error = ov::write_ondivo_config(c).error();
         testing::internal::GetCapturedStderr();
         return error;
       },
       "client_token: el valor contiene un salto de línea", "client_token: the value holds a line break",
       "client_token: o valor contém uma quebra de linha"},
  };
  // Each code is paired with a pointer to the Caso member that holds its text, so c.*elegir picks
  // the expected column.
  for (const auto& [codigo, elegir] :
       {std::pair{"es", &Caso::es}, std::pair{"en", &Caso::en}, std::pair{"pt", &Caso::pt}}) {
    i18n::detail::reset_for_tests();
    i18n::init(codigo);
    for (const Caso& c : casos) {
      const std::string error = c.error();
      EXPECT_NE(error.find(c.*elegir), std::string::npos) << codigo << " " << c.nombre << ": " << error;
    }
  }
}

}  // namespace

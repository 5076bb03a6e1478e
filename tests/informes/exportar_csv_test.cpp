/*
 * Tests the CSV export in three stages: the text built from the entries, the path chosen for the
 * file, and the action that writes that text there and answers with a status line. The text cases
 * are plain tests; the others share a fixture with a home folder to write in and Spanish messages.
 * The failure cases also look at the disk afterwards, since a failed export must leave neither a
 * new file nor a damaged old one.
 */
#include "informes/exportar_csv.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

const std::string kCabecera = "Archivo,Fecha,Hora,Duracion_seg\n";

TEST(TextoCsv, OrdinaryRowsAsReadAndDangerousCellsMadeInert) {
  EXPECT_EQ(texto_csv({}), kCabecera);

  struct Caso {
    Entrada entrada;
    std::string fila;
  };
  const std::vector<Caso> casos = {
      {{"2024-03-01", "10:05:30", "Año nuevo.mp3", "/m/Año nuevo.mp3", 30}, "Año nuevo.mp3,2024-03-01,10:05:30,30"},
      {{"2024-03-01", "10:05:30", "=HYPERLINK(\"http://x\",\"y\")", "/m/=H", 4},
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",2024-03-01,10:05:30,4"},
      {{"2024-03-01", "10:05:30", "+1.mp3", "/m/+1.mp3", 1}, "'+1.mp3,2024-03-01,10:05:30,1"},
      {{"2024-03-01", "10:05:30", "-x.mp3", "/m/-x.mp3", 1}, "'-x.mp3,2024-03-01,10:05:30,1"},
      {{"2024-03-01", "10:05:30", "@SUM(A1)", "/m/@SUM(A1)", 1}, "'@SUM(A1),2024-03-01,10:05:30,1"},
      {{"2024-03-01", "10:05:30", "a,b.mp3", "/m/a,b.mp3", 45}, "\"a,b.mp3\",2024-03-01,10:05:30,45"},
      {{"2024-03-01", "10:05:30", "dice \"hola\".mp3", "/m/x", 2}, "\"dice \"\"hola\"\".mp3\",2024-03-01,10:05:30,2"},
      {{"=1+1", "-10:00", "x", "/m/x", 0}, "x,'=1+1,'-10:00,0"},
      {{"2024-03-01", "10:05:30", "\t=1+1", "/m/x", 1}, "'\t=1+1,2024-03-01,10:05:30,1"},
      {{"2024-03-01", "10:05:30", "\r=1+1", "/m/x", 1}, "\"'\r=1+1\",2024-03-01,10:05:30,1"},
      {{"2024-03-01", "10:05:30", "a=b+c-d@e.mp3", "/m/x", 4294967295u},
       "a=b+c-d@e.mp3,2024-03-01,10:05:30,4294967295"},
  };
  for (const auto& c : casos) EXPECT_EQ(texto_csv({c.entrada}), kCabecera + c.fila + "\n") << c.fila;
}

class ExportarCsvTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    i18n::detail::reset_for_tests();
    // The expected status lines are Spanish, so the language is fixed here and not left to the
    // machine's settings.
    i18n::init("es");
  }
  void TearDown() override {
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  const std::vector<Entrada> entradas_ = {
      {"2024-03-01", "10:05:30", "uno.mp3", "/m/Nac/uno.mp3", 30},
      {"2024-03-02", "11:00:00", "=HYPERLINK(\"http://x\")", "/m/=HYPERLINK(\"http://x\")", 15},
  };
  const std::string contenido_ =
      kCabecera + "uno.mp3,2024-03-01,10:05:30,30\n" + "\"'=HYPERLINK(\"\"http://x\"\")\",2024-03-02,11:00:00,15\n";
  const std::string nombre_ = "OV6-reporte-comerciales-2024-03-01_2024-03-31.csv";
};

TEST_F(ExportarCsvTest, ExportPathPrefersDownloadsOfAnyKind) {
  EXPECT_EQ(*ruta_exportacion("Comerciales", "2024-03-01", "2024-03-31", ".csv"), home() / nombre_);
  EXPECT_EQ(*ruta_exportacion("Mi Categoria", "a", "b", ".pdf"), home() / "OV6-reporte-mi-categoria-a_b.pdf");
  EXPECT_EQ(*ruta_exportacion(std::string_view{}, "a", "b", ".csv"), home() / "OV6-reporte--a_b.csv");
  fs::create_directory(home() / "Downloads");
  EXPECT_EQ(*ruta_exportacion("Comerciales", "2024-03-01", "2024-03-31", ".csv"), home() / "Downloads" / nombre_);
  fs::remove(home() / "Downloads");
  // A plain file called Downloads is still chosen as the folder, so the later write fails and is
  // reported instead of landing quietly in home.
  write_file("Downloads", "no soy carpeta");
  EXPECT_EQ(*ruta_exportacion("Parrilla", "2024-03-01", "2024-03-31", ".csv"),
            home() / "Downloads" / "OV6-reporte-parrilla-2024-03-01_2024-03-31.csv");
}

TEST_F(ExportarCsvTest, ActionWritesTheFileAndReportsItsPath) {
  fs::create_directory(home() / "Downloads");
  write_file(home() / "Downloads" / nombre_, "viejo contenido más largo que el nuevo ........................");
  const fs::path ruta = home() / "Downloads" / nombre_;
  EXPECT_EQ(accion_exportar_csv("Comerciales", "2024-03-01", "2024-03-31", entradas_),
            "✓ CSV exportado: " + ruta.string());
  EXPECT_EQ(read_file(ruta), contenido_);
}

TEST_F(ExportarCsvTest, WithoutDownloadsTheFileLandsInHome) {
  EXPECT_EQ(accion_exportar_csv("Comerciales", "2024-03-01", "2024-03-31", {}),
            "✓ CSV exportado: " + (home() / nombre_).string());
  EXPECT_EQ(read_file(home() / nombre_), kCabecera);
}

TEST_F(ExportarCsvTest, FailedWriteReportsTheSystemsMessageAndLeavesNoFile) {
  write_file("Downloads", "no soy carpeta");
  const std::string estado = accion_exportar_csv("Comerciales", "2024-03-01", "2024-03-31", entradas_);
  EXPECT_TRUE(estado.starts_with("✗ Error al exportar CSV: ")) << estado;
  EXPECT_NE(estado.find("Not a directory (os error 20)"), std::string::npos) << estado;
  EXPECT_EQ(read_file(home() / "Downloads"), "no soy carpeta");
  for (const auto& entrada : fs::directory_iterator(home())) {
    EXPECT_FALSE(entrada.path().filename().string().starts_with("OV6-")) << entrada.path();
  }
}

// A disk that fills up in the middle of the write, as a file-size limit makes it happen for any user.
class LimiteDeTamano {
 public:
  explicit LimiteDeTamano(rlim_t bytes) {
    // Going over the limit raises SIGXFSZ, which by default ends the process; once ignored, the
    // write fails with EFBIG, "File too large".
    senal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &antes_);
    // Starting from the old values keeps the hard limit, so the destructor may raise the soft one
    // again without privileges.
    rlimit nuevo = antes_;
    nuevo.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &nuevo);
  }
  // The limit goes back before the signal handler, so the low limit is never in force with the
  // default action.
  ~LimiteDeTamano() {
    ::setrlimit(RLIMIT_FSIZE, &antes_);
    std::signal(SIGXFSZ, senal_);
  }

 private:
  rlimit antes_{};
  void (*senal_)(int) = nullptr;
};

TEST_F(ExportarCsvTest, FailedExportKeepsTheOldReportWhole) {
  const fs::path carpeta = home() / "Downloads";
  fs::create_directory(carpeta);
  write_file(carpeta / nombre_, "informe anterior\n");
  std::string estado;
  {
    // The header alone takes 32 bytes, so 24 cannot hold the report. The inner block lifts the
    // limit before the checks run, because it applies to the whole process.
    LimiteDeTamano limite(24);
    estado = accion_exportar_csv("Comerciales", "2024-03-01", "2024-03-31", entradas_);
  }
  EXPECT_TRUE(estado.starts_with("✗ Error al exportar CSV: ")) << estado;
  EXPECT_NE(estado.find("File too large"), std::string::npos) << estado;
  EXPECT_EQ(read_file(carpeta / nombre_), "informe anterior\n");
  // One entry means the old report stands alone, with no partial or temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ov

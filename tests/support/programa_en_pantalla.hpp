#pragma once
// A tool started as a real process on the rig's display: its own temporary HOME, its standard error kept in a
// file, the windows it maps found with `xwininfo`, and every process it left running ended after the test.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace ovtest {

// The lines of `xwininfo -root -tree` that `es_suya` accepts.
std::vector<std::string> ventanas_que(const std::function<bool(const std::string&)>& es_suya);
// The lines that hold `titulo` as xwininfo prints it (between double quotes: "\"OV_Teclado\"").
std::vector<std::string> ventanas_en_pantalla(std::string_view titulo);
// A window is listed at 1×1 before it is mapped at its size: true once the first one listed has its size.
bool primera_mapeada(const std::vector<std::string>& lineas);
// The window's identifier ("0x…") in a line of `ventanas_en_pantalla`.
std::string id_de_ventana(const std::string& linea);
// Whether `xprop` lists an icon of `tamanio` ("Icon (48 x 48)") for the window of `linea`.
::testing::AssertionResult tiene_icono(const std::string& linea, std::string_view tamanio);
// A file's bytes ("" when it cannot be read).
std::string leer_bytes(const std::filesystem::path& p);

// How the program is started.
struct ProgramaEnPantalla {
  std::filesystem::path binario;
  // Set (a value) or removed (none) in the program's environment, after HOME, GDK_BACKEND=x11 and
  // GSK_RENDERER=cairo.
  std::vector<std::pair<std::string, std::optional<std::string>>> entorno;
  // The program's standard error goes to `error_` (appended, across starts); otherwise to the test's.
  bool error_a_archivo = true;
};

// The fixture: `raiz_` a fresh temporary folder, `home_` = raiz_/home (created), `error_` = raiz_/stderr.
class ProgramaEnPantallaTest : public ::testing::Test {
 protected:
  explicit ProgramaEnPantallaTest(ProgramaEnPantalla programa) : programa_(std::move(programa)) {}
  void SetUp() override;
  // Ends (SIGTERM) what is still running, waiting up to a minute for each, and removes `raiz_`.
  void TearDown() override;

  // Starts the program with `argumentos`; the pid is reaped by `salida` or at the end of the test.
  GPid lanzar(std::vector<std::string> argumentos = {});
  // The exit status (-1 for a signal), or nothing when the program still runs after `limite`.
  std::optional<int> salida(GPid pid, std::chrono::milliseconds limite);
  // With the first instance running: a second start hands over and ends with 0, and `ventanas` still lists one.
  void segundo_inicio_sin_otra_ventana(const std::function<std::vector<std::string>()>& ventanas);

  std::filesystem::path raiz_;
  std::filesystem::path home_;
  std::filesystem::path error_;

 private:
  ProgramaEnPantalla programa_;
  std::vector<GPid> vivos_;
};

}  // namespace ovtest

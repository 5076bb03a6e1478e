#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "estudio/servidor/indice.hpp"
#include "servidor_sustitutos.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servidor::srv::IndiceActualizado;

class Indice : public ovtest::TempHomeTest {
 protected:
  fs::path db() const { return data() / "locatedb"; }
  IndiceActualizado actualizar(servidor::LimitesIndice l = sin_sbin()) {
    return actualizador_.actualizar(db(), home(), l);
  }
  static servidor::LimitesIndice sin_sbin() {
    servidor::LimitesIndice l;
    l.carpetas_sbin = {};
    return l;
  }
  // A stand-in that answers `--version` with `version` and otherwise runs `cuerpo`, noting its arguments.
  void updatedb(const ovtest::Sustitutos& s, const std::string& version, const std::string& cuerpo) {
    // The version call exits before the arguments are noted, so the file holds those of the real
    // run. The version text is a printf format, where the shell turns "\n" into a line feed.
    s.programa("updatedb", "if [ \"$1\" = --version ]; then printf '" + version +
                               "'; exit 0; fi\n"
                               "printf '%s\\n' \"$@\" > '" +
                               (home() / "args").string() + "'\n" + cuerpo);
  }

  // Shared by the calls of a test: the refusal of a second rebuild is checked between two calls on
  // this one object.
  servidor::ActualizadorIndice actualizador_;
};

TEST_F(Indice, TheFormOfTheInstalledKindAndHowItEnded) {
  ovtest::LogCapture log(spdlog::level::info, "ov_estudio::servidor");
  ovtest::Sustitutos s(home() / "bin", true);
  const std::string plocate = "updatedb (plocate) 1.1.18\\nCopyright\\n";
  const std::string findutils = "updatedb (GNU findutils) 4.9.0\\n";
  struct Caso {
    std::string version, cuerpo;
    IndiceActualizado esperado;
    std::string args;
  };
  const std::string h = home().string();
  const std::string d = db().string();
  // The error message takes the program's standard error with its trailing space trimmed, and
  // ignores standard output. With nothing there it falls back to the exit code, which is -1 for a
  // program ended by a signal.
  const std::vector<Caso> casos = {
      {plocate, "exit 0", {true, "Índice actualizado correctamente"}, "-o\n" + d + "\n-U\n" + h + "\n-l\nno\n"},
      {findutils, "exit 0", {true, "Índice actualizado correctamente"}, "--output=" + d + "\n--localpaths=" + h + "\n"},
      {plocate,
       "echo 'updatedb: /x: Permission denied ' >&2; echo fuera; exit 2",
       {false, "Error updatedb: updatedb: /x: Permission denied"},
       ""},
      {plocate, "exit 1", {false, "Error updatedb: exit code 1"}, ""},
      {plocate, "kill -9 $$", {false, "Error updatedb: exit code -1"}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cuerpo);
    updatedb(s, c.version, c.cuerpo);
    EXPECT_EQ(actualizar(), c.esperado);
    // Empty means not checked; the failing cases look only at the result.
    if (!c.args.empty()) {
      EXPECT_EQ(read_file(home() / "args"), c.args);
    }
  }
  // Two cases succeed and one ends silently with exit code 1. This has to be counted before the
  // next run, which fails in the same way and would add a second warning.
  EXPECT_EQ(log.at(spdlog::level::info, "updatedb completado en \"" + d + "\"").size(), 2U);
  EXPECT_EQ(log.at(spdlog::level::warn, "updatedb falló: exit code 1").size(), 1U);

  // A stand-in that fails silently, `--version` included.
  s.programa("updatedb", "exit 1");
  // An unanswered version question does not stop the rebuild or get a message of its own.
  EXPECT_EQ(actualizar(), (IndiceActualizado{false, "Error updatedb: exit code 1"}));
  // One that hangs is stopped at the limit, with what it started: what its child would do once its wait is over (the
  // child holds the output open) never happens.
  const fs::path despues = home() / "updatedb-siguio";
  updatedb(s, plocate, "(/bin/sleep 5; : > '" + despues.string() + "')");
  auto l = sin_sbin();
  l.plazo = 200ms;
  EXPECT_FALSE(actualizar(l).ok);
  EXPECT_FALSE(fs::exists(despues)) << "the run waited for the hanging program's own end";

  fs::remove(s.carpeta() / "updatedb");
  const auto r = actualizar();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.mensaje.starts_with("No se pudo ejecutar updatedb: ")) << r.mensaje;
  EXPECT_EQ(log.at(spdlog::level::warn, "No se pudo ejecutar updatedb: ").size(), 1U);
}

TEST_F(Indice, OneRebuildAtATime) {
  ovtest::Sustitutos s(home() / "bin", true);
  const fs::path empezo = home() / "empezo";
  // Only the first run finds the marker missing, so only it sleeps. That half second is the time
  // in which the second call must arrive.
  updatedb(s, "updatedb (plocate) 1.1.18\\n",
           "if [ ! -e '" + empezo.string() + "' ]; then : > '" + empezo.string() + "'; /bin/sleep 0.5; fi");
  auto primera = std::async(std::launch::async, [&] { return actualizar(); });
  // Without this wait the call below could take the turn before the thread does.
  ovtest::poll_until([&] { return fs::exists(empezo); }, 60s);
  // The second call is turned away with a message instead of waiting for the first to finish.
  EXPECT_EQ(actualizar(), (IndiceActualizado{false, "Ya hay una actualización del índice en curso"}));
  EXPECT_TRUE(primera.get().ok);
  EXPECT_TRUE(actualizar().ok);  // the turn is given back
}

}  // namespace

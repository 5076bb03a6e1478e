/*
 * Runs the installed `updatedb` twice: first with `--version`, whose output decides the form of
 * the arguments, then with those arguments to build the index. One atomic flag is held for the
 * whole call, so a second caller on the same object is turned away at once instead of waiting.
 * Failures come back as a reply with `ok` false, and those of the program itself are also logged
 * as warnings.
 */
#include "estudio/servidor/indice.hpp"

#include <string>

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;

std::string entre_comillas(const std::string& texto) {
  std::string out = "\"";
  for (char c : texto) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// What went wrong with a program that ran: its own complaint, else its exit status.
std::string detalle(const ov::ProcessOutput& fin, std::chrono::milliseconds plazo) {
  // The time limit is named before any error output. Whole seconds are shown, so a limit of 1500
  // ms reads "1 s".
  if (fin.timed_out) {
    return "sin terminar tras " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plazo).count()) +
           " s";
  }
  const std::string err = ov::to_valid_utf8(fin.err);
  // `texto` is a view into `err`, so the return below has to copy it.
  const std::string_view texto = ov::trim_unicode(err);
  if (!texto.empty()) return std::string(texto);
  return "exit code " + std::to_string(fin.exit_code);
}

srv::IndiceActualizado no_se_pudo(const std::string& motivo) {
  ov::logger("ov_estudio::servidor")->warn("No se pudo ejecutar updatedb: {}", motivo);
  return {false, "No se pudo ejecutar updatedb: " + motivo};
}

srv::IndiceActualizado fallo(const std::string& motivo) {
  ov::logger("ov_estudio::servidor")->warn("updatedb falló: {}", motivo);
  return {false, "Error updatedb: " + motivo};
}

ov::RunOptions opciones(std::chrono::milliseconds plazo, const std::atomic<bool>* parar) {
  ov::RunOptions op;
  op.timeout = plazo;
  op.cancel = parar;
  // Without this, `detalle` would have no error output to quote and could only give the exit code.
  op.capture_stderr = true;
  return op;
}

// Frees the turn on every way out of `actualizar`, early returns included.
struct Turno {
  std::atomic<bool>& en_curso;
  ~Turno() { en_curso.store(false); }
};

}  // namespace

srv::IndiceActualizado ActualizadorIndice::actualizar(const fs::path& indice, const fs::path& carpeta,
                                                      const LimitesIndice& limites) {
  // `exchange` tests and sets in one step, so two workers cannot both find the flag clear. `Turno`
  // is made only after winning it; made earlier, a refused caller would clear the flag of the
  // rebuild still running.
  if (en_curso_.exchange(true)) return {false, "Ya hay una actualización del índice en curso"};
  const Turno turno{en_curso_};

  const auto programa = ov::buscar_updatedb(limites.carpetas_sbin);
  if (!programa) return no_se_pudo("updatedb no encontrado");
  // plocate's and findutils' `updatedb` take different options; the version text tells which one this is.
  auto version = ov::run_capture({programa->string(), "--version"}, opciones(limites.plazo_version, limites.parar));
  if (!version) return no_se_pudo(version.error());
  if (version->timed_out || version->exit_code != 0) return fallo(detalle(*version, limites.plazo_version));
  auto argumentos = ov::argumentos_updatedb(ov::to_valid_utf8(version->out), indice, carpeta);
  if (!argumentos) return fallo(argumentos.error());

  std::vector<std::string> argv{programa->string()};
  argv.insert(argv.end(), argumentos->begin(), argumentos->end());
  auto fin = ov::run_capture(argv, opciones(limites.plazo, limites.parar));
  if (!fin) return no_se_pudo(fin.error());
  if (fin->timed_out || fin->exit_code != 0) return fallo(detalle(*fin, limites.plazo));
  ov::logger("ov_estudio::servidor")->info("updatedb completado en {}", entre_comillas(indice.string()));
  return {true, "Índice actualizado correctamente"};
}

}  // namespace servidor

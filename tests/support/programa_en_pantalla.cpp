/*
 * Runs a program as a real child process on an X11 display and observes it from outside, through
 * xwininfo, xprop and its exit status. `SetUp` makes the folders that `lanzar` gives the child;
 * `lanzar` records each pid in `vivos_`, `salida` reaps it and strikes it out, and `TearDown` ends
 * the rest before deleting the folder. The window helpers pass whole xwininfo lines around, from
 * which `id_de_ventana` takes the identifier xprop needs.
 */
#include "support/programa_en_pantalla.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/process.hpp"

namespace ovtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ventanas_que(const std::function<bool(const std::string&)>& es_suya) {
  auto r = ov::run_capture({"xwininfo", "-root", "-tree"});
  EXPECT_TRUE(r.ok() && r->exit_code == 0) << "xwininfo failed";
  std::vector<std::string> out;
  if (!r.ok()) return out;
  std::size_t pos = 0;
  while (pos < r->out.size()) {
    std::size_t fin = r->out.find('\n', pos);
    // A last line without a line feed still counts.
    if (fin == std::string::npos) fin = r->out.size();
    std::string linea = r->out.substr(pos, fin - pos);
    if (es_suya(linea)) out.push_back(std::move(linea));
    pos = fin + 1;
  }
  return out;
}

std::vector<std::string> ventanas_en_pantalla(std::string_view titulo) {
  return ventanas_que([titulo](const std::string& linea) { return linea.find(titulo) != std::string::npos; });
}

bool primera_mapeada(const std::vector<std::string>& lineas) {
  // The leading space matters: without it a window 21x1 would match as well.
  return !lineas.empty() && lineas[0].find(" 1x1+") == std::string::npos;
}

std::string id_de_ventana(const std::string& linea) {
  const std::size_t inicio = linea.find("0x");
  if (inicio == std::string::npos) return {};
  // A line holding `0x1e00007 "OV_Teclado"` gives 0x1e00007; if no space follows, substr stops at
  // the end of the line.
  return linea.substr(inicio, linea.find(' ', inicio) - inicio);
}

::testing::AssertionResult tiene_icono(const std::string& linea, std::string_view tamanio) {
  auto icono = ov::run_capture({"xprop", "-id", id_de_ventana(linea), "_NET_WM_ICON"});
  if (!icono.ok()) return ::testing::AssertionFailure() << "xprop failed";
  if (icono->out.find(tamanio) == std::string::npos) {
    return ::testing::AssertionFailure() << "no " << tamanio << ": " << icono->out.substr(0, 200);
  }
  return ::testing::AssertionSuccess();
}

std::string leer_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ProgramaEnPantallaTest::SetUp() {
  std::string plantilla = (fs::temp_directory_path() / (programa_.binario.filename().string() + "-XXXXXX")).string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  // mkdtemp has replaced the X's in place. Set only after it succeeds, so an empty `raiz_` tells
  // `TearDown` there is nothing to remove.
  raiz_ = plantilla;
  home_ = raiz_ / "home";
  error_ = raiz_ / "stderr";
  fs::create_directories(home_);
}

void ProgramaEnPantallaTest::TearDown() {
  // Loops over a copy because `salida` erases from `vivos_`.
  for (GPid pid : std::vector<GPid>(vivos_)) {
    ::kill(pid, SIGTERM);
    salida(pid, 60s);
  }
  std::error_code ec;
  if (!raiz_.empty()) fs::remove_all(raiz_, ec);
}

GPid ProgramaEnPantallaTest::lanzar(std::vector<std::string> argumentos) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
  env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
  env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
  for (const auto& [nombre, valor] : programa_.entorno) {
    // Both GLib calls take over the array and return the one to use from then on, so the result
    // must be assigned back.
    env = valor ? g_environ_setenv(env, nombre.c_str(), valor->c_str(), TRUE) : g_environ_unsetenv(env, nombre.c_str());
  }
  std::vector<std::string> args{programa_.binario.string()};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int fd =
      programa_.error_a_archivo ? ::open(error_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  GPid pid = 0;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the program would not be our direct child and `salida` could
  // not wait for it. An `fd` of -1 leaves standard error inherited.
  const gboolean ok = g_spawn_async_with_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                             &pid, -1, -1, fd, &error);
  if (fd >= 0) ::close(fd);
  g_strfreev(env);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (ok) vivos_.push_back(pid);
  return pid;
}

std::optional<int> ProgramaEnPantallaTest::salida(GPid pid, std::chrono::milliseconds limite) {
  int estado = 0;
  // waitpid gives 0 while the child runs and -1 for a pid already reaped, so asking again after a
  // success waits out the whole limit and returns nothing.
  if (!poll_until([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite, 20ms)) return std::nullopt;
  std::erase(vivos_, pid);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// The last check passes when its poll fails: any count other than one during the 300 ms ends it
// early as an error.
void ProgramaEnPantallaTest::segundo_inicio_sin_otra_ventana(
    const std::function<std::vector<std::string>()>& ventanas) {
  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 60s), 0);
  // The second start has handed over and gone; from then on the running one keeps to its one window, watched
  // over a bounded quiet period rather than looked at once after a guess.
  EXPECT_FALSE(poll_until([&] { return ventanas().size() != 1; }, 300ms, 20ms)) << ventanas().size() << " windows";
}

}  // namespace ovtest

// ov-mirador as a process on the rig's display: its window, its icon, a second start, a refused option, and bad
// files in its data folder.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/arbol_archivos.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitulo = "\"OV Schedule Viewer\"";

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void escribir(const fs::path& p, std::string_view texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

// The lines of `xwininfo -root -tree` that name the viewer's window.
std::vector<std::string> ventanas_del_visor() {
  auto r = ov::run_capture({"xwininfo", "-root", "-tree"});
  EXPECT_TRUE(r.ok() && r->exit_code == 0) << "xwininfo failed";
  std::vector<std::string> out;
  if (!r.ok()) return out;
  std::size_t pos = 0;
  while (pos < r->out.size()) {
    std::size_t fin = r->out.find('\n', pos);
    if (fin == std::string::npos) fin = r->out.size();
    const std::string linea = r->out.substr(pos, fin - pos);
    if (linea.find(kTitulo) != std::string::npos) out.push_back(linea);
    pos = fin + 1;
  }
  return out;
}

bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds limite = 15s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class OvMirador : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ov-mirador-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    raiz_ = tmpl;
    home_ = raiz_ / "home";
    fs::create_directories(home_);
    ASSERT_TRUE(ventanas_del_visor().empty()) << "a viewer window is already on the display";
  }
  void TearDown() override {
    for (GPid pid : vivos_) {
      ::kill(pid, SIGTERM);
      salida(pid, 5s);
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  // Starts the program with the home folder `home_`, its standard error going to `error_`.
  GPid lanzar(std::vector<std::string> argumentos = {}) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "LANG", "C.UTF-8", TRUE);
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
    env = g_environ_unsetenv(env, "LC_ALL");
    env = g_environ_unsetenv(env, "LC_MESSAGES");
    env = g_environ_unsetenv(env, "OV_LOG");
    std::vector<std::string> args{std::string(OV_BIN_DIR) + "/ov-mirador"};
    args.insert(args.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int fd = ::open(error_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean ok = g_spawn_async_with_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                               &pid, -1, -1, fd, &error);
    ::close(fd);
    g_strfreev(env);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (ok) vivos_.push_back(pid);
    return pid;
  }

  // The exit status, or nothing when the program is still running after `limite`.
  std::optional<int> salida(GPid pid, std::chrono::milliseconds limite) {
    int estado = 0;
    const bool salio = esperar([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite);
    if (!salio) return std::nullopt;
    std::erase(vivos_, pid);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }

  fs::path raiz_;
  fs::path home_;
  fs::path error_ = fs::temp_directory_path() / ("ov-mirador-err-" + std::to_string(::getpid()));
  std::vector<GPid> vivos_;
};

TEST_F(OvMirador, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  lanzar();
  // The window is listed first at 1×1, before it is mapped at its size.
  ASSERT_TRUE(esperar([] {
    const auto v = ventanas_del_visor();
    return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
  })) << leer(error_);
  const auto lineas = ventanas_del_visor();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 600x678+"), std::string::npos) << lineas[0];

  const std::string id =
      lineas[0].substr(lineas[0].find("0x"), lineas[0].find(' ', lineas[0].find("0x")) - lineas[0].find("0x"));
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (48 x 48)"), std::string::npos) << icono->out.substr(0, 200);

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);  // a wrongly opened second window would show by now
  EXPECT_EQ(ventanas_del_visor().size(), 1u);

  // Read-only: an empty home stays empty.
  EXPECT_TRUE(ovtest::arbol_archivos(home_).empty());
}

TEST_F(OvMirador, UnknownOptionIsRefusedWithoutAWindow) {
  const GPid pid = lanzar({"--bogus"});
  const auto estado = salida(pid, 15s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_NE(leer(error_).find("Unknown option"), std::string::npos) << leer(error_);
  EXPECT_TRUE(ventanas_del_visor().empty());
}

TEST_F(OvMirador, BadFilesAreNamedInTheLogAndTheDataStaysAsItWas) {
  const fs::path datos = home_ / ".ovtv" / "data";
  const fs::path media = home_ / "media";
  fs::create_directories(media / "carpeta");
  ASSERT_EQ(::mkfifo((media / "x.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((media / "carpeta" / "a.mp3").c_str(), 0600), 0);
  escribir(media / "carpeta" / "b.mp3", "");
  escribir(datos / "eventos" / "9" / "0.com", "Hora||20000101|29991231\n\xff\xfe\n");
  escribir(datos / "comerciales" / "9" / "0.com", (media / "x.mp3").string() + "||20000101|29991231\n" +
                                                      (media / "carpeta").string() + "/*||20000101|29991231\n" +
                                                      "Hora||0|0\n");
  const auto antes = ovtest::arbol_archivos(home_);

  lanzar();
  const std::string malo = (datos / "eventos" / "9" / "0.com").string();
  ASSERT_TRUE(esperar([&] {
    const std::string err = leer(error_);
    return err.find("[ov-mirador] ") != std::string::npos && err.find(malo) != std::string::npos;
  })) << leer(error_);
  EXPECT_TRUE(esperar([] { return !ventanas_del_visor().empty(); }));
  EXPECT_NE(leer(error_).find("1 file(s) could not be read"), std::string::npos) << leer(error_);
  EXPECT_EQ(ovtest::arbol_archivos(home_), antes);
}

}  // namespace

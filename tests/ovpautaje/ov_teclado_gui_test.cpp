// ov-teclado as a process on the rig's display: its window on an empty home, its icon, a second start, a refused
// option, and a damaged button file.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitulo = "\"OV_Teclado\"";

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `xwininfo -root -tree` that name the panel's window.
std::vector<std::string> ventanas() {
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

// The window is listed at 1×1 before it is mapped at its size.
bool ventana_mapeada() {
  const auto v = ventanas();
  return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
}

class OvTeclado : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "ov-teclado-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    raiz_ = plantilla;
    home_ = raiz_ / "home";
    error_ = raiz_ / "stderr";
    fs::create_directories(home_);
    ASSERT_TRUE(ventanas().empty()) << "a button panel is already on the display";
  }
  void TearDown() override {
    for (GPid pid : std::vector<GPid>(vivos_)) {
      ::kill(pid, SIGTERM);
      salida(pid, 5s);
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  GPid lanzar(std::vector<std::string> argumentos = {}) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "LANG", "C.UTF-8", TRUE);
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
    env = g_environ_unsetenv(env, "LC_ALL");
    env = g_environ_unsetenv(env, "LC_MESSAGES");
    env = g_environ_unsetenv(env, "OV_LOG");
    std::vector<std::string> args{std::string(OV_BIN_DIR) + "/ov-teclado"};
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

  std::optional<int> salida(GPid pid, std::chrono::milliseconds limite) {
    int estado = 0;
    if (!esperar([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite)) return std::nullopt;
    std::erase(vivos_, pid);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }

  fs::path config() const { return home_ / ".ovtv" / "data" / "botonera" / "config.json"; }

  fs::path raiz_;
  fs::path home_;
  fs::path error_;
  std::vector<GPid> vivos_;
};

TEST_F(OvTeclado, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  lanzar();
  ASSERT_TRUE(esperar(ventana_mapeada)) << leer(error_);
  const auto lineas = ventanas();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 900x678+"), std::string::npos) << lineas[0];

  const std::size_t inicio = lineas[0].find("0x");
  const std::string id = lineas[0].substr(inicio, lineas[0].find(' ', inicio) - inicio);
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (48 x 48)"), std::string::npos) << icono->out.substr(0, 200);

  // The folder is made at start; the file only on a change.
  EXPECT_TRUE(fs::is_directory(config().parent_path()));
  EXPECT_FALSE(fs::exists(config()));

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);  // a wrongly opened second window would show by now
  EXPECT_EQ(ventanas().size(), 1u);
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(OvTeclado, UnknownOptionIsRefusedWithoutAWindow) {
  const auto estado = salida(lanzar({"--bogus"}), 15s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_NE(leer(error_).find("Unknown option"), std::string::npos) << leer(error_);
  EXPECT_TRUE(ventanas().empty());
}

TEST_F(OvTeclado, DamagedFileIsReportedAndLeftAsItWas) {
  const std::string danado = "{\"tabs\": [{\"nombre\": \"T\", \"botones\": [{\"ruta\": \"/m/a}b.mp3\"} null]}]}";
  fs::create_directories(config().parent_path());
  std::ofstream(config(), std::ios::binary) << danado;
  lanzar();
  ASSERT_TRUE(esperar(ventana_mapeada)) << leer(error_);
  EXPECT_TRUE(esperar([&] { return leer(error_).find("[ov-teclado] ") != std::string::npos; })) << leer(error_);
  EXPECT_NE(leer(error_).find("is damaged"), std::string::npos) << leer(error_);
  EXPECT_NE(leer(error_).find(config().string()), std::string::npos) << leer(error_);
  EXPECT_EQ(leer(config()), danado);
  EXPECT_FALSE(fs::exists(config().string() + ".bak"));
}

}  // namespace

// ov-rastreo as a process on the rig's display: its window on an empty home in the locale's language, and a
// second start that hands over to the running one.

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

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `xwininfo -root -tree` that name the finder's window.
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
    if (linea.find("Ondivo TV") != std::string::npos && linea.find("Search\"") != std::string::npos) {
      out.push_back(linea);
    }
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

bool ventana_mapeada() {
  const auto v = ventanas();
  return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
}

class OvRastreo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "ov-rastreo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    raiz_ = plantilla;
    home_ = raiz_ / "home";
    error_ = raiz_ / "stderr";
    fs::create_directories(home_);
    ASSERT_TRUE(ventanas().empty()) << "a finder is already on the display";
  }
  void TearDown() override {
    for (GPid pid : std::vector<GPid>(vivos_)) {
      ::kill(pid, SIGTERM);
      salida(pid, 5s);
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  GPid lanzar() {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "LANG", "C", TRUE);
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
    env = g_environ_unsetenv(env, "LC_ALL");
    env = g_environ_unsetenv(env, "LC_MESSAGES");
    std::string programa = std::string(OV_BIN_DIR) + "/ov-rastreo";
    char* argv[] = {programa.data(), nullptr};
    const int fd = ::open(error_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean ok = g_spawn_async_with_fds(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                               -1, -1, fd, &error);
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

  fs::path raiz_;
  fs::path home_;
  fs::path error_;
  std::vector<GPid> vivos_;
};

TEST_F(OvRastreo, ShowsItsWindowInEnglishOnAnEmptyHomeAndASecondStartHandsOver) {
  lanzar();
  ASSERT_TRUE(esperar(ventana_mapeada)) << leer(error_);
  const auto lineas = ventanas();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 950x678+"), std::string::npos) << lineas[0];

  const std::size_t inicio = lineas[0].find("0x");
  const std::string id = lineas[0].substr(inicio, lineas[0].find(' ', inicio) - inicio);
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (22 x 22)"), std::string::npos) << icono->out.substr(0, 200);

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);  // a wrongly opened second window would show by now
  EXPECT_EQ(ventanas().size(), 1u);
}

}  // namespace

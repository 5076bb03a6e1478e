// ov-rejilla as a process on the rig's display: the grid folders it makes, its window, size and icon, a second
// start, a refused option, and a grid file it cannot read.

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

constexpr const char* kTitulo = "\"Specific Schedule - Ondivo\"";

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ventanas_del_editor() {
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

bool ventana_mapeada() {
  const auto v = ventanas_del_editor();
  return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
}

class OvRejilla : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ov-rejilla-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    raiz_ = tmpl;
    home_ = raiz_ / "home";
    error_ = raiz_ / "stderr";
    fs::create_directories(home_);
    ASSERT_TRUE(ventanas_del_editor().empty()) << "a grid editor window is already on the display";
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
    std::vector<std::string> args{std::string(OV_BIN_DIR) + "/ov-rejilla"};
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
    const bool salio = esperar([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite);
    if (!salio) return std::nullopt;
    std::erase(vivos_, pid);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }

  fs::path raiz_;
  fs::path home_;
  fs::path error_;
  std::vector<GPid> vivos_;
};

TEST_F(OvRejilla, StartsOnAnEmptyHomeWithItsFoldersWindowAndIconAndASecondStartRaisesIt) {
  lanzar();
  ASSERT_TRUE(esperar(ventana_mapeada)) << leer(error_);
  const auto lineas = ventanas_del_editor();
  ASSERT_EQ(lineas.size(), 1u);
  // The rig's 1366×768 screen leaves 1346×678: the preferred width fits, the height does not.
  EXPECT_NE(lineas[0].find(" 1100x678+"), std::string::npos) << lineas[0];
  for (int d = 1; d <= 7; ++d) {
    EXPECT_TRUE(fs::is_directory(home_ / ".ovtv" / "data" / "parrilla" / std::to_string(d))) << d;
  }

  const std::size_t ini = lineas[0].find("0x");
  const std::string id = lineas[0].substr(ini, lineas[0].find(' ', ini) - ini);
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (48 x 48)"), std::string::npos) << icono->out.substr(0, 200);

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);  // a wrongly opened second window would show by now
  EXPECT_EQ(ventanas_del_editor().size(), 1u);
}

TEST_F(OvRejilla, UnknownOptionIsRefusedWithoutAWindow) {
  const GPid pid = lanzar({"--bogus"});
  const auto estado = salida(pid, 15s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_TRUE(ventanas_del_editor().empty());
}

TEST_F(OvRejilla, UnreadableGridFileIsLoggedAndLeftByteIdentical) {
  const fs::path mus = home_ / ".ovtv" / "data" / "parrilla" / "1" / "0-1.mus";
  fs::create_directories(mus.parent_path());
  const std::string malo = "/m/\xff.mp3\n";
  std::ofstream(mus, std::ios::binary) << malo;

  const GPid pid = lanzar();
  ASSERT_TRUE(esperar(ventana_mapeada)) << leer(error_);
  EXPECT_TRUE(esperar([&] {
    const std::string err = leer(error_);
    return err.find("[ov-rejilla] ") != std::string::npos && err.find(mus.string()) != std::string::npos;
  })) << leer(error_);
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(salida(pid, 15s).has_value());
  EXPECT_EQ(leer(mus), malo);
}

}  // namespace

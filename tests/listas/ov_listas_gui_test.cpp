// ov-listas as a process on the rig's display: an empty HOME and LANG=C give the English window at the size
// the monitor allows, and a second start raises it instead of opening another.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ventanas_del_editor() {
  auto r = ov::run_capture({"xwininfo", "-root", "-tree"});
  std::vector<std::string> out;
  if (!r.ok()) return out;
  size_t pos = 0;
  while (pos < r->out.size()) {
    size_t fin = r->out.find('\n', pos);
    if (fin == std::string::npos) fin = r->out.size();
    const std::string linea = r->out.substr(pos, fin - pos);
    if (linea.find("\"Ondivo playlist editor\"") != std::string::npos) out.push_back(linea);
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

class OvListas : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ov-listas-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
  }
  void TearDown() override {
    for (GPid pid : vivos_) {
      ::kill(pid, SIGTERM);
      int estado = 0;
      ::waitpid(pid, &estado, 0);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  GPid lanzar() {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "LANG", "C", TRUE);
    env = g_environ_unsetenv(env, "LC_ALL");
    env = g_environ_unsetenv(env, "LC_MESSAGES");
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
    std::string programa = std::string(OV_BIN_DIR) + "/ov-listas";
    char* argv[] = {programa.data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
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

  fs::path home_;
  std::vector<GPid> vivos_;
};

TEST_F(OvListas, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  ASSERT_TRUE(ventanas_del_editor().empty()) << "a playlist editor is already on the display";
  lanzar();
  ASSERT_TRUE(esperar([] {
    const auto v = ventanas_del_editor();
    return !v.empty() && v[0].find(" 1300x678+") != std::string::npos;
  })) << (ventanas_del_editor().empty() ? std::string("no window") : ventanas_del_editor()[0]);
  const auto lineas = ventanas_del_editor();
  ASSERT_EQ(lineas.size(), 1u);
  const auto id_en = lineas[0].find("0x");
  const std::string id = lineas[0].substr(id_en, lineas[0].find(' ', id_en) - id_en);
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (48 x 48)"), std::string::npos) << icono->out.substr(0, 200);

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ventanas_del_editor().size(), 1u);
}

}  // namespace

// ov-captura as a process on the rig's display, and the recorder on a system whose GStreamer lacks the MP3
// encoder (a child process with its own plugin folder and registry).

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "common/process.hpp"
#include "ovpautaje/gui_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ventanas_del_grabador() {
  auto r = ov::run_capture({"xwininfo", "-root", "-tree"});
  std::vector<std::string> out;
  if (!r.ok()) return out;
  std::size_t pos = 0;
  while (pos < r->out.size()) {
    std::size_t fin = r->out.find('\n', pos);
    if (fin == std::string::npos) fin = r->out.size();
    const std::string linea = r->out.substr(pos, fin - pos);
    if (linea.find("\"Ondivo Record\"") != std::string::npos) out.push_back(linea);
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

class OvCaptura : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ov-captura-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    raiz_ = tmpl;
    home_ = raiz_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override {
    for (GPid pid : vivos_) {
      ::kill(pid, SIGTERM);
      int estado = 0;
      ::waitpid(pid, &estado, 0);
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }
  GPid lanzar() {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    env = g_environ_setenv(env, "GSK_RENDERER", "cairo", TRUE);
    std::string programa = std::string(OV_BIN_DIR) + "/ov-captura";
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

  fs::path raiz_;
  fs::path home_;
  std::vector<GPid> vivos_;
};

TEST_F(OvCaptura, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  ASSERT_TRUE(ventanas_del_grabador().empty()) << "a recorder window is already on the display";
  lanzar();
  ASSERT_TRUE(esperar(
      [] {
        const auto v = ventanas_del_grabador();
        return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
      },
      45s));  // a cold start of GTK on a machine busy with other tests
  const auto lineas = ventanas_del_grabador();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 720x250+"), std::string::npos) << lineas[0];
  const auto id_en = lineas[0].find("0x");
  const std::string id = lineas[0].substr(id_en, lineas[0].find(' ', id_en) - id_en);
  auto icono = ov::run_capture({"xprop", "-id", id, "_NET_WM_ICON"});
  ASSERT_TRUE(icono.ok());
  EXPECT_NE(icono->out.find("Icon (97 x 97)"), std::string::npos) << icono->out.substr(0, 200);

  const GPid segundo = lanzar();
  EXPECT_EQ(salida(segundo, 15s), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ventanas_del_grabador().size(), 1u);
  // Starting is not recording: nothing is written until the operator presses record.
  EXPECT_FALSE(fs::exists(home_ / "OV-grabaciones"));
}

// Runs only as the child of the next test.
TEST(RecorderWithoutLame, Child) {
  if (std::getenv("OV_CAPTURA_HIJO") == nullptr) GTEST_SKIP() << "runs as a child of WithoutTheEncoder";
  ASSERT_EQ(gst_element_factory_find("lamemp3enc"), nullptr);
  auto ventana = std::make_unique<ov::captura::VentanaCaptura>(ovtest::aplicacion_de_prueba());
  ASSERT_TRUE(ovtest::bombear_hasta([&] { return !ventana->fuentes_cargando(); }));
  ASSERT_TRUE(ventana->selector().set_active_id("ov_cue.monitor"));
  g_signal_emit_by_name(ventana->boton_grabar().gobj(), "clicked");
  ovtest::bombear_durante(300ms);
  EXPECT_FALSE(ventana->grabando());
  EXPECT_FALSE(ventana->ocupada());
}

TEST_F(OvCaptura, WithoutTheEncoderNothingIsRecorded) {
  const fs::path plugins = raiz_ / "plugins";
  fs::create_directories(plugins);
  bool habia_lame = false;
  for (const auto& e : fs::directory_iterator("/usr/lib/x86_64-linux-gnu/gstreamer-1.0")) {
    if (e.path().filename() == "libgstlame.so") {
      habia_lame = true;
      continue;
    }
    fs::create_symlink(e.path(), plugins / e.path().filename());
  }
  ASSERT_TRUE(habia_lame);
  ov::RunOptions opciones;
  opciones.timeout = 60s;
  opciones.env = {
      {"OV_CAPTURA_HIJO", "1"},    {"HOME", home_.string()}, {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string()},
      {"GST_PLUGIN_PATH_1_0", ""}, {"GST_PLUGIN_PATH", ""},  {"GST_REGISTRY_1_0", (raiz_ / "registry.bin").string()}};
  auto r = ov::run_capture({"sh", "-c", "exec \"$0\" --gtest_filter=RecorderWithoutLame.Child 2>&1",
                            fs::read_symlink("/proc/self/exe").string()},
                           opciones);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out;
  EXPECT_NE(r->out.find("[ov-captura] Error creando pipeline: lamemp3enc: "), std::string::npos) << r->out;
  EXPECT_FALSE(fs::exists(home_ / "OV-grabaciones") && !fs::is_empty(home_ / "OV-grabaciones"));
}

}  // namespace

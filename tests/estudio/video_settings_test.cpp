// The video settings files: byte-exact output, strict reading with complete defaults on any fault,
// the kept copy of a refused file and a failed save that leaves the old file whole.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "estudio/video/camera_settings.hpp"
#include "estudio/video/overlay_settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

using namespace ov;

// The whole text is compared, so key order, two-space indent, the missing final newline and the
// number form are all part of the format. A whole real keeps its ".0" (12.0, 32.0), while an
// integer such as 25 has none.
TEST(VideoSettingsWriter, DefaultsMatchTheGoldenTexts) {
  EXPECT_EQ(serializar_pip_config(PipConfig{}),
            "{\n"
            "  \"activo\": false,\n"
            "  \"cam_device\": \"\",\n"
            "  \"tamano_pct\": 25,\n"
            "  \"posicion\": \"BR\",\n"
            "  \"x\": 16,\n"
            "  \"y\": 16\n"
            "}");
  EXPECT_EQ(serializar_logo_config(LogoConfig{}),
            "{\n"
            "  \"ruta\": \"\",\n"
            "  \"posicion\": \"TR\",\n"
            "  \"x\": 16,\n"
            "  \"y\": 16,\n"
            "  \"tamano_pct\": 15,\n"
            "  \"activo\": false\n"
            "}");
  EXPECT_EQ(serializar_claqueta_config(ClaquetaConfig{}),
            "{\n"
            "  \"texto\": \"\",\n"
            "  \"posicion\": \"Bottom\",\n"
            "  \"x\": 16,\n"
            "  \"y\": 16,\n"
            "  \"ancho\": 800,\n"
            "  \"alto\": 80,\n"
            "  \"radio\": 12.0,\n"
            "  \"bg_r\": 0.05,\n"
            "  \"bg_g\": 0.05,\n"
            "  \"bg_b\": 0.4,\n"
            "  \"bg_alpha\": 0.75,\n"
            "  \"fg_r\": 1.0,\n"
            "  \"fg_g\": 1.0,\n"
            "  \"fg_b\": 1.0,\n"
            "  \"font_size\": 32.0,\n"
            "  \"activo\": false\n"
            "}");
  CameraConfig cams;
  cams.cam1 = "/dev/video0";
  EXPECT_EQ(serializar_camera_config(cams),
            "{\n"
            "  \"cam1\": \"/dev/video0\",\n"
            "  \"cam2\": \"\",\n"
            "  \"cam3\": \"\",\n"
            "  \"cam4\": \"\"\n"
            "}");
}

// The float nearest 0.8 is slightly larger than 0.8, and widening it to double keeps that
// difference. The writer must therefore print 0.800000011920929; rounding it to 0.8 would read
// back as another double.
TEST(VideoSettingsWriter, SinglePrecisionColourIsWrittenWidened) {
  ClaquetaConfig c;
  c.bg_r = static_cast<double>(0.8f);
  // The text holds a quote, a backslash and a real line break. Each must leave as a two-character
  // escape, otherwise the string would end early or hold a raw control character, which JSON
  // forbids.
  c.texto = "Dijo \"hola\"\\\n";
  const std::string texto = serializar_claqueta_config(c);
  EXPECT_NE(texto.find("\"bg_r\": 0.800000011920929,"), std::string::npos) << texto;
  EXPECT_NE(texto.find(R"("texto": "Dijo \"hola\"\\\n",)"), std::string::npos) << texto;
}

TEST(VideoSettingsWriter, EveryFieldRoundTrips) {
  // These are the ends of the ranges: 4294967295 is the largest 32-bit unsigned value, and the
  // last two are the smallest and largest int. The smallest is written as a subtraction because
  // 2147483648 alone does not fit an int.
  const PipConfig pip{true, "/dev/video3", 4294967295U, "Custom", -2147483647 - 1, 2147483647};
  EXPECT_EQ(parsear_pip_config(serializar_pip_config(pip)), pip);
  // Non-ASCII letters, a negative x and a size of 0 percent are all accepted values, so the reader
  // must neither refuse nor clamp them.
  const LogoConfig logo{"/srv/logos/ñandú canal.png", "Center", -40, 30, 0, true};
  EXPECT_EQ(parsear_logo_config(serializar_logo_config(logo)), logo);
  // The reals are compared exactly, so 0.1 or 1e-9 must be written with enough digits to give back
  // the same double.
  const ClaquetaConfig claq{
      "Entrevista — «en vivo»", "Custom", 1, 2, 3, 4, 0.1, 0.2, 0.3, 1e-9, 0.999, 0.25, 0.125, 0.0625, 120.5, true};
  EXPECT_EQ(parsear_claqueta_config(serializar_claqueta_config(claq)), claq);
  // The empty cam2 lies between two assigned cameras and must keep its place rather than let the
  // later ones move up.
  const CameraConfig cams{"/dev/video1", "", "/dev/video7", "/dev/video6"};
  EXPECT_EQ(parsear_camera_config(serializar_camera_config(cams)), cams);
}

class VideoSettingsFiles : public ovtest::TempHomeTest {};

// Each bad text is given to one record's reader from its file; the reader must give the complete
// defaults and leave the file byte for byte as it was.
struct CasoMalo {
  const char* nombre;
  // Besides naming the file to write, this selects which of the four readers the case goes
  // through.
  const char* archivo;
  std::string texto;
};

TEST_F(VideoSettingsFiles, AnyFaultGivesTheCompleteDefaultsAndLeavesTheFile) {
  // Everything but tamano_pct, with values unlike the defaults. Each pip case built on it adds its
  // own fault, and a reader that kept the fields parsed before the fault would return activo true
  // or x 1 and fail the comparison.
  const std::string pip_resto = R"("activo": true, "cam_device": "/dev/video1", "posicion": "TL", "x": 1, "y": 2)";
  const std::string logo_resto = R"("ruta": "/l.png", "posicion": "BL", "x": 1, "y": 2, "activo": true)";
  // Several faults sit just past a limit: 4294967296 is one above the unsigned 32-bit range and
  // 2147483648 one above int32. 1e1 equals 10 but is still refused for an integer field, and a
  // bare true is valid JSON yet no record.
  const CasoMalo casos[] = {
      {"pct negativo", "pip.json", "{" + pip_resto + R"(, "tamano_pct": -5})"},
      {"pct con fraccion", "pip.json", "{" + pip_resto + R"(, "tamano_pct": 1.5})"},
      {"pct texto", "pip.json", "{" + pip_resto + R"(, "tamano_pct": "25"})"},
      {"pct sobre 32 bits", "logo.json", "{" + logo_resto + R"(, "tamano_pct": 4294967296})"},
      {"pct con exponente", "logo.json", "{" + logo_resto + R"(, "tamano_pct": 1e1})"},
      {"x sobre int32", "claqueta.json",
       R"({"texto":"a","posicion":"Top","x":2147483648,"y":0,"ancho":1,"alto":1,"radio":1,"bg_r":0,"bg_g":0,)"
       R"("bg_b":0,"bg_alpha":1,"fg_r":0,"fg_g":0,"fg_b":0,"font_size":9,"activo":true})"},
      {"clave repetida", "pip.json", "{" + pip_resto + R"(, "tamano_pct": 30, "x": 5})"},
      {"texto tras la llave", "pip.json", "{" + pip_resto + R"(, "tamano_pct": 30} x)"},
      {"dos objetos", "logo.json", "{" + logo_resto + R"(, "tamano_pct": 30} {})"},
      {"falta cam4", "cameras.json", R"({"cam1": "/dev/video5", "cam2": "", "cam3": ""})"},
      {"cam anidada", "cameras.json", R"({"cam1": ["/dev/video5"], "cam2": "", "cam3": "", "cam4": ""})"},
      {"no es UTF-8", "cameras.json", "{\"cam1\": \"/dev/v\xff\", \"cam2\": \"\", \"cam3\": \"\", \"cam4\": \"\"}"},
      {"lista corta", "cameras.json", R"(["/dev/video5", "", ""])"},
      {"escalar", "pip.json", "true"},
      {"vacio", "logo.json", ""},
  };
  // The camera defaults depend on which device nodes exist. No node exists under this prefix, so
  // the expected default is an empty CameraConfig whatever cameras the machine has.
  const fs::path falsa = home() / "sin-dispositivos" / "video";
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const fs::path archivo = write_file(data() / caso.archivo, caso.texto);
    const std::string nombre = caso.archivo;
    if (nombre == "pip.json") {
      EXPECT_EQ(cargar_pip_config(archivo), PipConfig{});
    } else if (nombre == "logo.json") {
      EXPECT_EQ(cargar_logo_config(archivo), LogoConfig{});
    } else if (nombre == "claqueta.json") {
      EXPECT_EQ(cargar_claqueta_config(archivo), ClaquetaConfig{});
    } else {
      EXPECT_EQ(cargar_camera_config(archivo, falsa.string()), CameraConfig{});
    }
    // Reading alone must not repair, rename or empty a refused file; the copy is made only when a
    // later save overwrites it.
    EXPECT_EQ(read_file(archivo), caso.texto);
  }
}

TEST_F(VideoSettingsFiles, KeysInAnyOrderAndUnknownKeysReadAndTheExtraIsDroppedOnSave) {
  // The unknown key holds nested arrays and objects, so the reader has to skip a whole value, not
  // just one token, before it goes on to tamano_pct.
  const fs::path archivo = write_file(data() / "logo.json", R"({
    "activo": true, "extra": {"a": [1, 2, {"b": null}]}, "tamano_pct": 20, "y": -3,
    "x": 40, "posicion": "Custom", "ruta": "/srv/logo.png"
  })");
  const LogoConfig leido = cargar_logo_config(archivo);
  EXPECT_EQ(leido, (LogoConfig{"/srv/logo.png", "Custom", 40, -3, 20, true}));
  ASSERT_TRUE(guardar_logo_config(leido, archivo));
  EXPECT_EQ(read_file(archivo), serializar_logo_config(leido));
  // The file was accepted, so no copy is kept even though the save loses the "extra" key.
  EXPECT_FALSE(fs::exists(data() / "logo.json.bak"));
}

TEST_F(VideoSettingsFiles, TheArrayFormReadsAndRealsAcceptIntegers) {
  // In the array form values are matched by position, in the order the writer uses for its keys:
  // here activo, cam_device, tamano_pct, posicion, x, y.
  EXPECT_EQ(cargar_pip_config(write_file(data() / "pip.json", R"([true, "/dev/video2", 40, "TL", 7, 8])")),
            (PipConfig{true, "/dev/video2", 40, "TL", 7, 8}));
  EXPECT_EQ(cargar_camera_config(write_file(data() / "cameras.json", R"(["", "/dev/video9", "", "/dev/video1"])")),
            (CameraConfig{"", "/dev/video9", "", "/dev/video1"}));
  // The seventh element, 12, lands in radio and the fifteenth, 32, in font_size. An integer is
  // fine for a real field, whereas a fraction in an integer field is refused.
  const auto claq = parsear_claqueta_config(R"(["t","Top",0,0,10,20,12,0,1,0,1,1,0,1,32,false])");
  ASSERT_TRUE(claq);
  EXPECT_EQ(claq->radio, 12.0);
  EXPECT_EQ(claq->font_size, 32.0);
}

TEST_F(VideoSettingsFiles, ARefusedFileIsKeptAsBakBeforeItsFirstOverwriteOnly) {
  const std::string malo = R"({"activo": true, "cam_device": "/dev/video1", "tamano_pct": 30.5})";
  const fs::path archivo = write_file(data() / "pip.json", malo);
  // The load refuses the text because of 30.5 and returns the defaults. It comes before the save,
  // as in the program's normal order, and the refusal must still count when the save runs.
  PipConfig cfg = cargar_pip_config(archivo);
  cfg.activo = true;
  ASSERT_TRUE(guardar_pip_config(cfg, archivo));
  EXPECT_EQ(read_file(data() / "pip.json.bak"), malo);
  EXPECT_EQ(read_file(archivo), serializar_pip_config(cfg));
  cfg.tamano_pct = 40;
  ASSERT_TRUE(guardar_pip_config(cfg, archivo));
  // By now the file holds the valid text of the first save. A second copy would replace the user's
  // refused text with it and lose the only trace of what they wrote.
  EXPECT_EQ(read_file(data() / "pip.json.bak"), malo);

  // A file mended by hand after a refusal reads, and its next save keeps no copy.
  fs::remove(data() / "pip.json.bak");
  write_file(archivo, malo);
  (void)cargar_pip_config(archivo);
  write_file(archivo, serializar_pip_config(cfg));
  // This good read comes after the refusal of the same path, so the earlier refusal must no longer
  // cause a copy at the next save.
  EXPECT_EQ(cargar_pip_config(archivo), cfg);
  ASSERT_TRUE(guardar_pip_config(cfg, archivo));
  EXPECT_FALSE(fs::exists(data() / "pip.json.bak"));

  // A missing file has nothing to keep.
  ASSERT_TRUE(guardar_logo_config(cargar_logo_config(data() / "logo.json"), data() / "logo.json"));
  EXPECT_FALSE(fs::exists(data() / "logo.json.bak"));
}

TEST_F(VideoSettingsFiles, SaveCreatesTheDataFolderAndReadsBack) {
  // Nothing creates this folder beforehand, so the save has to make it along with .ovtv/data
  // beneath it.
  const fs::path nueva = home() / "nueva";
  ClaquetaConfig c;
  c.texto = "Noticias";
  c.activo = true;
  ASSERT_TRUE(guardar_claqueta_config(c, claqueta_config_path(nueva)));
  EXPECT_EQ(cargar_claqueta_config(nueva / ".ovtv/data/claqueta.json"), c);
  // The process's own home gives the same path.
  EXPECT_EQ(claqueta_config_path(), claqueta_config_path(home()));
  EXPECT_EQ(camera_config_path(), home() / ".ovtv/data/cameras.json");
}

// A disk that fills up in the middle of the write, as a file-size limit makes it happen for any user.
class LimiteDeTamano {
 public:
  // Going over the limit raises SIGXFSZ, which ends the process by default. It is ignored before
  // the limit drops, so that the write fails with an error the save can report.
  explicit LimiteDeTamano(rlim_t bytes) {
    senal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &antes_);
    // Starting from the old values keeps the hard limit as it was. Only the soft limit is lowered,
    // and an ordinary user may raise that again up to the hard one.
    rlimit nuevo = antes_;
    nuevo.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &nuevo);
  }
  // Undone in reverse order: the limit goes back first, so no write can meet the low limit while
  // the signal has its old, possibly fatal, action.
  ~LimiteDeTamano() {
    ::setrlimit(RLIMIT_FSIZE, &antes_);
    std::signal(SIGXFSZ, senal_);
  }
  // A copy would restore the limit and the signal handler a second time, perhaps while another
  // limit is meant to hold.
  LimiteDeTamano(const LimiteDeTamano&) = delete;
  LimiteDeTamano& operator=(const LimiteDeTamano&) = delete;

 private:
  rlimit antes_{};
  void (*senal_)(int) = nullptr;
};

TEST_F(VideoSettingsFiles, AFailedSaveLogsOneErrorAndLeavesTheOldFileWhole) {
  const PipConfig viejo{true, "/dev/video1", 30, "TL", 1, 2};
  const fs::path archivo = pip_config_path(home());
  ASSERT_TRUE(guardar_pip_config(viejo, archivo));
  const std::string antes = read_file(archivo);
  ovtest::LogCapture log;
  PipConfig nuevo = viejo;
  nuevo.cam_device = "/dev/video2";
  Status s;
  {
    // Twenty bytes hold only the opening brace and the "activo" line, so the write breaks off
    // inside the record. The limit applies to the whole process, hence the narrow block that ends
    // before the checks read files or print.
    LimiteDeTamano limite(20);
    s = guardar_pip_config(nuevo, archivo);
  }
  EXPECT_FALSE(s);
  EXPECT_EQ(read_file(archivo), antes);
  EXPECT_EQ(log.at(spdlog::level::err, "pip.json").size(), 1U);

  // A data folder that cannot be made is refused the same way.
  write_file(home() / "otra" / ".ovtv", "no soy carpeta");
  // Here .ovtv is a regular file, so no data folder can be created below it.
  EXPECT_FALSE(guardar_pip_config(nuevo, pip_config_path(home() / "otra")));
}

class CaptureDevices : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The prefix lies in the temporary home, so the tests decide which nodes exist and the
    // machine's real cameras have no effect.
    prefix_ = (home() / "dev" / "video").string();
  }
  // An empty regular file is enough to stand for a device, since the list checks here need no real
  // capture node. With 6 it makes dev/video6.
  void nodo(int n) { write_file(prefix_ + std::to_string(n), ""); }
  std::string prefix_;
};

TEST_F(CaptureDevices, ListAndDefaultsFollowTheNodesThatExist) {
  EXPECT_TRUE(video_device_list(prefix_).empty());
  EXPECT_EQ(camera_config_default(prefix_), CameraConfig{});
  nodo(0);
  nodo(1);
  EXPECT_EQ(video_device_list(prefix_), (std::vector<std::string>{prefix_ + "0", prefix_ + "1"}));
  // Node 1 is listed but is not offered as cam2; only cam1 gets a default, from node 0.
  EXPECT_EQ(camera_config_default(prefix_), (CameraConfig{prefix_ + "0", "", "", ""}));
  nodo(6);
  nodo(7);
  nodo(8);  // beyond the eight nodes looked at
  EXPECT_EQ(video_device_list(prefix_),
            (std::vector<std::string>{prefix_ + "0", prefix_ + "1", prefix_ + "6", prefix_ + "7"}));
  // Node 6 becomes the default of cam4, not of the next free camera, so cam2 and cam3 stay empty.
  // Node 7 is listed but assigned to none.
  EXPECT_EQ(camera_config_default(prefix_), (CameraConfig{prefix_ + "0", "", "", prefix_ + "6"}));
  // A missing file falls back to the same defaults.
  EXPECT_EQ(cargar_camera_config(data() / "cameras.json", prefix_), camera_config_default(prefix_));
}

TEST_F(CaptureDevices, ButtonLooks) {
  nodo(0);
  const auto devices = video_device_list(prefix_);
  // At build the look depends on the assigned path: an existing node enables the button and
  // appears in its tooltip, while a missing node or an empty path disables it.
  const auto a = camera_button_look_at_build(1, prefix_ + "0");
  EXPECT_TRUE(a.sensitive);
  EXPECT_EQ(a.tooltip, "CAM1: " + prefix_ + "0");
  const auto b = camera_button_look_at_build(2, "/dev/video9-missing");
  EXPECT_FALSE(b.sensitive);
  EXPECT_EQ(b.tooltip, "CAM2: sin dispositivo asignado");
  EXPECT_FALSE(camera_button_look_at_build(3, "").sensitive);
  // After a choice the device list is passed in as well. The disabled tooltip is shorter here,
  // without "asignado", so the two functions' texts are not interchangeable.
  const auto c = camera_button_look_after_choice(3, "", devices);
  EXPECT_FALSE(c.sensitive);
  EXPECT_EQ(c.tooltip, "CAM3: sin dispositivo");
  EXPECT_TRUE(camera_button_look_after_choice(4, prefix_ + "0", devices).sensitive);
}

}  // namespace

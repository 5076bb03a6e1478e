// The camera row, the logo and the clapperboard popovers of the main window, driven through their
// widgets on the test display, with capture nodes standing in as plain files.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "estudio/ui/main_window.hpp"
#include "estudio/video/camera_settings.hpp"
#include "estudio/video/claqueta.hpp"
#include "estudio/video/logo.hpp"
#include "estudio/video/overlay_settings.hpp"
#include "support/log_capture.hpp"
#include "support/pulso_bucle.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

void png(const fs::path& path, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.9, 0.3, 0.1);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// Waits until every logo read of `video` started has come back to the main loop.
bool logo_listo(const ov::VideoState& video) {
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ov::logo_reads_in_flight(video) != 0) {
    if (std::chrono::steady_clock::now() > hasta) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The logo applied to one picture, its read let finish.
void aplicar(ov::VideoState& video, GtkPicture* pic, const ov::LogoConfig& cfg) {
  ov::aplicar_logo_a_picture(video, pic, cfg);
  EXPECT_TRUE(logo_listo(video));
}

class VideoOverlayTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    prefix_ = (home() / "dev" / "video").string();
    fs::create_directories(home() / "dev");
  }
  void TearDown() override {
    delete window_;
    window_ = nullptr;
    iterate();
    TempHomeTest::TearDown();
  }
  ov::MainWindow& build() {
    delete window_;
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = false;
    o.video_device_prefix = prefix_;
    window_ = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
    window_->present();
    iterate();
    return *window_;
  }
  void nodo(int n) { write_file(prefix_ + std::to_string(n), ""); }
  std::string prefix_;
  ov::MainWindow* window_ = nullptr;
  // The record of the tests that apply a logo to a picture of their own, without a window.
  ov::SharedVideoState video_ = std::make_shared<ov::VideoState>();
};

TEST_F(VideoOverlayTest, CameraRowFollowsTheNodesAndTheFileAndSavesChoices) {
  build();
  EXPECT_FALSE(window_->camera_bar()->get_visible());  // no capture device at all

  nodo(0);
  nodo(1);
  auto& w = build();
  EXPECT_TRUE(w.camera_bar()->get_visible());
  auto& cam = *w.camera_controls();
  EXPECT_EQ(w.video()->camera_row.config, (ov::CameraConfig{prefix_ + "0", "", "", ""}));
  EXPECT_TRUE(cam.botones[0]->get_sensitive());
  EXPECT_EQ(cam.botones[0]->get_tooltip_text().raw(), "CAM1: " + prefix_ + "0");
  for (int i = 1; i < 4; ++i) {
    EXPECT_FALSE(cam.botones[i]->get_sensitive()) << i;
    EXPECT_EQ(cam.botones[i]->get_tooltip_text().raw(), "CAM" + std::to_string(i + 1) + ": sin dispositivo asignado");
  }
  EXPECT_EQ(cam.combos[0]->get_active_id().raw(), prefix_ + "0");
  EXPECT_FALSE(fs::exists(data() / "cameras.json"));  // building writes nothing

  write_file(data() / "cameras.json",
             R"({"cam1": ")" + prefix_ + R"(0", "cam2": "/dev/video9", "cam3": ")" + prefix_ + R"(1", "cam4": ""})");
  auto& w2 = build();
  auto& cam2 = *w2.camera_controls();
  EXPECT_FALSE(cam2.botones[1]->get_sensitive());
  EXPECT_EQ(cam2.botones[1]->get_tooltip_text().raw(), "CAM2: sin dispositivo asignado");
  EXPECT_EQ(cam2.combos[1]->get_active_id().raw(), "");
  EXPECT_EQ(cam2.combos[1]->get_active_text().raw(), "— ninguno —");
  EXPECT_TRUE(cam2.botones[2]->get_sensitive());

  cam2.combos[2]->set_active_id("");
  EXPECT_FALSE(cam2.botones[2]->get_sensitive());
  EXPECT_EQ(cam2.botones[2]->get_tooltip_text().raw(), "CAM3: sin dispositivo");
  const auto guardado = ov::cargar_camera_config(data() / "cameras.json", prefix_);
  EXPECT_EQ(guardado.cam3, "");
  EXPECT_EQ(guardado.cam2, "/dev/video9");  // the unlisted device stays stored until changed
  EXPECT_NE(TempHomeTest::read_file(data() / "cameras.json").find("\"cam3\": \"\""), std::string::npos);

  cam2.combos[3]->set_active_id(prefix_ + "1");
  EXPECT_TRUE(cam2.botones[3]->get_sensitive());
  EXPECT_EQ(cam2.botones[3]->get_tooltip_text().raw(), "CAM4: " + prefix_ + "1");
  EXPECT_EQ(w2.video()->camera_row.config.cam4, prefix_ + "1");
}

struct LogoCaso {
  const char* nombre;
  int src_w, src_h;
  std::uint32_t pct;
  const char* posicion;
  int w, h;
  GtkAlign halign, valign;
  int start, end, top, bottom;
};

TEST_F(VideoOverlayTest, LogoIsScaledAndPlacedOnItsPicture) {
  const LogoCaso casos[] = {
      {"TR 15%", 1000, 500, 15, "TR", 288, 144, GTK_ALIGN_END, GTK_ALIGN_START, 0, 16, 16, 0},
      {"1%", 1000, 500, 1, "BL", 32, 16, GTK_ALIGN_START, GTK_ALIGN_END, 16, 0, 0, 16},
      {"alto", 10, 1000, 5, "BR", 96, 9600, GTK_ALIGN_END, GTK_ALIGN_END, 0, 16, 0, 16},
      {"centro", 1000, 500, 15, "Center", 288, 144, GTK_ALIGN_CENTER, GTK_ALIGN_CENTER, 0, 0, 0, 0},
      {"custom", 1000, 500, 15, "Custom", 288, 144, GTK_ALIGN_START, GTK_ALIGN_START, 40, 0, 30, 0},
      {"desconocida", 1000, 500, 15, "abajo", 288, 144, GTK_ALIGN_START, GTK_ALIGN_START, 40, 0, 30, 0},
  };
  auto* pic = Gtk::make_managed<Gtk::Picture>();
  Gtk::Window holder;
  holder.set_child(*pic);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path image = home() / (std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + ".png");
    if (!fs::exists(image)) png(image, c.src_w, c.src_h);
    pic->set_margin(7);
    aplicar(*video_, pic->gobj(), ov::LogoConfig{image.string(), c.posicion, 40, 30, c.pct, true});
    ASSERT_TRUE(pic->get_visible());
    auto paintable = pic->get_paintable();
    ASSERT_TRUE(paintable);
    EXPECT_EQ(paintable->get_intrinsic_width(), c.w);
    EXPECT_EQ(paintable->get_intrinsic_height(), c.h);
    EXPECT_EQ(static_cast<GtkAlign>(pic->get_halign()), c.halign);
    EXPECT_EQ(static_cast<GtkAlign>(pic->get_valign()), c.valign);
    EXPECT_EQ(pic->get_margin_start(), c.start);
    EXPECT_EQ(pic->get_margin_end(), c.end);
    EXPECT_EQ(pic->get_margin_top(), c.top);
    EXPECT_EQ(pic->get_margin_bottom(), c.bottom);
    EXPECT_FALSE(pic->get_hexpand());
  }
  // A size step uses the kept image instead of reading the file again.
  const fs::path image = home() / "1000x500.png";
  const auto leidas = ov::logo_decode_count(*video_);
  aplicar(*video_, pic->gobj(), ov::LogoConfig{image.string(), "TR", 0, 0, 20, true});
  EXPECT_EQ(pic->get_paintable()->get_intrinsic_width(), 384);
  EXPECT_EQ(ov::logo_decode_count(*video_), leidas);
  // A changed file is read again.
  png(image, 500, 500);
  aplicar(*video_, pic->gobj(), ov::LogoConfig{image.string(), "TR", 0, 0, 20, true});
  EXPECT_EQ(pic->get_paintable()->get_intrinsic_height(), 384);
  // Off hides it.
  aplicar(*video_, pic->gobj(), ov::LogoConfig{image.string(), "TR", 0, 0, 20, false});
  EXPECT_FALSE(pic->get_visible());
}

// A PNG file of about 1.2 MB whose header declares `w` × `h` pixels: a valid header and the start of the
// compressed rows, far fewer than the header promises.
void png_declarando(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  auto crc = [](std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body));
  };
  // Stored (uncompressed) Deflate blocks of zero bytes after a zlib header: the first rows of the picture.
  std::string rows = "\x78\x01";
  for (int block = 0; block < 18; ++block) {
    rows += '\0';
    rows += "\xff\xff";
    rows += "\x00\x00";
    rows += std::string(0xFFFF, '\0');
  }
  const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  const std::string bytes = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", rows) + chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << bytes;
}

// A small file declaring 20 000 × 20 000 pixels is refused from its header, never decoded: decoding it took
// the player past a gigabyte and kept its window from showing.
TEST_F(VideoOverlayTest, ALogoDeclaringAnEnormousPictureIsRefusedBeforeDecoding) {
  auto* pic = Gtk::make_managed<Gtk::Picture>();
  Gtk::Window holder;
  holder.set_child(*pic);
  const fs::path enorme = home() / "enorme.png";
  png_declarando(enorme, 20000, 20000);
  int w = 0;
  int h = 0;
  ASSERT_NE(gdk_pixbuf_get_file_info(enorme.c_str(), &w, &h), nullptr);
  ASSERT_EQ(w, 20000);
  const fs::path bueno = home() / "bueno.png";
  png(bueno, 100, 50);
  aplicar(*video_, pic->gobj(), ov::LogoConfig{bueno.string(), "TR", 0, 0, 15, true});
  ASSERT_TRUE(pic->get_visible());

  const auto decoded = ov::logo_decode_count(*video_);
  aplicar(*video_, pic->gobj(), ov::LogoConfig{enorme.string(), "TR", 0, 0, 15, true});
  EXPECT_EQ(ov::logo_decode_count(*video_), decoded);
  EXPECT_FALSE(pic->get_visible());
}

// A station logo as a designer exports it: `w` × `h` pixels of a textured picture in a few colours, a few MiB
// of PNG that take a noticeable time to decode.
void png_textura(const fs::path& path, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  const std::uint32_t paleta[] = {0xFFE65100, 0xFF1565C0, 0xFFFFFFFF, 0xFF2E7D32,
                                  0xFF000000, 0xFFB71C1C, 0xFFFDD835, 0xFF6A1B9A};
  unsigned char* datos = cairo_image_surface_get_data(s);
  const int paso = cairo_image_surface_get_stride(s);
  std::uint32_t semilla = 12345;
  for (int y = 0; y < h; ++y) {
    auto* fila = reinterpret_cast<std::uint32_t*>(datos + static_cast<std::ptrdiff_t>(y) * paso);
    for (int x = 0; x < w; ++x) {
      semilla = semilla * 1664525u + 1013904223u;
      fila[x] = paleta[semilla >> 29];
    }
  }
  cairo_surface_mark_dirty(s);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// A large logo within the bounds is read and decoded off the main loop: the window is built without waiting
// for it, the loop keeps turning, the logo arrives scaled and placed; a read overtaken by a newer setting, or
// whose window closed meanwhile, is dropped.
TEST_F(VideoOverlayTest, ALargeLogoIsDecodedOffTheMainLoopAndAReadForAClosedWindowIsDropped) {
  const fs::path grande = home() / "logo canal 2400x1600.png";
  png_textura(grande, 2400, 1600);
  ASSERT_GT(fs::file_size(grande), 1u << 20);
  ASSERT_LT(fs::file_size(grande), ov::kLogoMaxFileBytes);
  ASSERT_TRUE(ov::guardar_logo_config(ov::LogoConfig{grande.string(), "TR", 0, 0, 15, true}, data() / "logo.json"));
  ov::BuildOptions o;
  o.home = home();
  o.program_dir = home() / "opt";
  o.start_timers = false;
  o.video_device_prefix = prefix_;
  window_ = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
  // Held past the window's end below, to see what became of the read the closed window started.
  const ov::SharedVideoState video = window_->video();
  const auto decodificados = ov::logo_decode_count(*video);
  // Built without decoding the logo: its read is on its way, the picture still hidden.
  EXPECT_EQ(ov::logo_reads_in_flight(*video), 1u);
  ASSERT_NE(video->logo_pic_main, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(video->logo_pic_main)));

  ovtest::PulsoBucle pulso;
  window_->present();
  std::size_t latidos_leyendo = 0;
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ov::logo_reads_in_flight(*video) != 0 && std::chrono::steady_clock::now() < hasta) {
    latidos_leyendo = pulso.latidos();
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ov::logo_reads_in_flight(*video), 0u);
  EXPECT_GE(latidos_leyendo, 1u);
  EXPECT_EQ(ov::logo_decode_count(*video), decodificados + 1);
  GtkPicture* pic = video->logo_pic_main;
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pic)));
  GdkPaintable* logo = gtk_picture_get_paintable(pic);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(logo), 288);
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(logo), 192);
  EXPECT_EQ(gtk_widget_get_halign(GTK_WIDGET(pic)), GTK_ALIGN_END);

  // A new file, then the logo switched off before it is decoded: the off wins.
  const fs::path otro = home() / "logo canal nuevo.png";
  png_textura(otro, 1600, 2400);
  ov::aplicar_logo_config(*video, ov::LogoConfig{otro.string(), "BL", 0, 0, 20, true});
  ov::aplicar_logo_config(*video, ov::LogoConfig{otro.string(), "BL", 0, 0, 20, false});
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pic)));
  ASSERT_TRUE(logo_listo(*video));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pic)));
  EXPECT_EQ(gtk_picture_get_paintable(pic), logo);

  // The window closes while the logo is decoded: the picture is gone and the read reaches no one.
  png_textura(grande, 2400, 800);
  ov::aplicar_logo_config(*video, ov::LogoConfig{grande.string(), "TR", 0, 0, 15, true});
  ASSERT_EQ(ov::logo_reads_in_flight(*video), 1u);
  delete window_;
  window_ = nullptr;
  EXPECT_EQ(video->logo_pic_main, nullptr);
  ASSERT_TRUE(logo_listo(*video));
  EXPECT_EQ(ov::logo_decode_count(*video), decodificados + 3);
}

TEST_F(VideoOverlayTest, BadLogoFilesHideTheLogoOrKeepThePreviousImageWithoutBlocking) {
  auto* pic = Gtk::make_managed<Gtk::Picture>();
  Gtk::Window holder;
  holder.set_child(*pic);
  const fs::path bueno = home() / "bueno.png";
  png(bueno, 100, 50);
  const fs::path texto = write_file("texto.png", "esto no es una imagen\n");
  const fs::path fifo = home() / "tuberia.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path delgada = home() / "delgada.png";
  png(delgada, 1, 1000);

  for (const fs::path& malo : {home() / "no-existe.png", texto, fifo, home()}) {
    SCOPED_TRACE(malo.string());
    aplicar(*video_, pic->gobj(), ov::LogoConfig{bueno.string(), "TR", 0, 0, 15, true});
    ASSERT_TRUE(pic->get_visible());
    // Without blocking: the window's thread never opens the pipe, which would wait for a writer that never comes.
    ovtest::watch_file_work_under_locks(true);
    ovtest::watch_file_work_on_this_thread(true);
    aplicar(*video_, pic->gobj(), ov::LogoConfig{malo.string(), "TR", 0, 0, 15, true});
    ovtest::watch_file_work_on_this_thread(false);
    ovtest::watch_file_work_under_locks(false);
    for (const auto& note : ovtest::file_work_under_locks()) {
      EXPECT_NE(note, "air: open " + fifo.string()) << "the window's thread opened the pipe";
    }
    EXPECT_FALSE(pic->get_visible());
  }
  // 960 × 960000 pixels cannot be made: the picture keeps the previous image, placed and shown.
  aplicar(*video_, pic->gobj(), ov::LogoConfig{bueno.string(), "TR", 0, 0, 15, true});
  auto antes = pic->get_paintable();
  aplicar(*video_, pic->gobj(), ov::LogoConfig{delgada.string(), "Center", 0, 0, 50, true});
  EXPECT_TRUE(pic->get_visible());
  EXPECT_EQ(pic->get_paintable(), antes);
  EXPECT_EQ(pic->get_halign(), Gtk::Align::CENTER);
  EXPECT_FALSE(ov::logo_size(50, 1, 1000));
  EXPECT_FALSE(ov::logo_size(4294967295U, 100, 100));
  EXPECT_EQ(ov::logo_size(853, 16384, 100), (ov::LogoSize{16377, 99}));
}

TEST_F(VideoOverlayTest, LogoControlsSaveBeforeTheyApply) {
  auto& w = build();
  auto& logo = *w.logo_controls();
  // Built from the defaults: "TR" pressed, custom row hidden, nothing written.
  EXPECT_EQ(logo.ruta->get_text().raw(), "— sin imagen —");
  EXPECT_TRUE(logo.posiciones[1].second->get_active());
  EXPECT_FALSE(logo.fila_xy->get_visible());
  EXPECT_FALSE(logo.boton->has_css_class("logo-on"));

  logo.x->set_value(100);  // not "Custom": nothing happens
  EXPECT_FALSE(fs::exists(data() / "logo.json"));
  EXPECT_EQ(logo.cfg.x, 16);

  logo.interruptor->set_active(true);  // on, with no image yet
  iterate();
  EXPECT_TRUE(ov::cargar_logo_config(data() / "logo.json").activo);
  EXPECT_TRUE(logo.boton->has_css_class("logo-on"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.video()->logo_pic_main)));

  logo.interruptor->set_active(false);
  const fs::path image = home() / "logo canal.png";
  png(image, 1000, 500);
  ov::on_logo_file_chosen(logo, image.string());
  EXPECT_EQ(logo.ruta->get_text().raw(), image.string());
  auto guardado = ov::cargar_logo_config(data() / "logo.json");
  EXPECT_EQ(guardado.ruta, image.string());
  EXPECT_FALSE(guardado.activo);  // choosing a file does not switch the logo on
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.video()->logo_pic_main)));

  logo.interruptor->set_active(true);
  ASSERT_TRUE(logo_listo(*w.video()));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w.video()->logo_pic_main)));

  // "XY" takes the spins' values at once and shows the row; a second click releases it only.
  logo.posiciones[5].second->set_active(true);
  guardado = ov::cargar_logo_config(data() / "logo.json");
  EXPECT_EQ(guardado.posicion, "Custom");
  EXPECT_EQ(guardado.x, 100);
  EXPECT_EQ(guardado.y, 16);
  EXPECT_TRUE(logo.fila_xy->get_visible());
  EXPECT_FALSE(logo.posiciones[1].second->get_active());
  logo.x->set_value(50);
  ASSERT_TRUE(logo_listo(*w.video()));
  EXPECT_EQ(ov::cargar_logo_config(data() / "logo.json").x, 50);
  EXPECT_EQ(gtk_widget_get_margin_start(GTK_WIDGET(w.video()->logo_pic_main)), 50);
  logo.posiciones[5].second->set_active(false);
  for (const auto& [code, t] : logo.posiciones) EXPECT_FALSE(t->get_active()) << code;
  EXPECT_EQ(ov::cargar_logo_config(data() / "logo.json").posicion, "Custom");

  logo.tamano->set_value(20);
  EXPECT_EQ(ov::cargar_logo_config(data() / "logo.json").tamano_pct, 20U);
}

TEST_F(VideoOverlayTest, LogoFileReadAtBuildSetsTheControls) {
  const fs::path image = home() / "l.png";
  png(image, 200, 100);
  ASSERT_TRUE(
      ov::guardar_logo_config(ov::LogoConfig{image.string(), "Custom", 40, 30, 10, true}, data() / "logo.json"));
  const std::string antes = read_file(data() / "logo.json");
  auto& w = build();
  auto& logo = *w.logo_controls();
  EXPECT_TRUE(logo.interruptor->get_active());
  EXPECT_TRUE(logo.boton->has_css_class("logo-on"));
  EXPECT_TRUE(logo.posiciones[5].second->get_active());
  EXPECT_TRUE(logo.fila_xy->get_visible());
  EXPECT_EQ(logo.x->get_value(), 40);
  EXPECT_EQ(logo.tamano->get_value(), 10);
  ASSERT_TRUE(logo_listo(*w.video()));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w.video()->logo_pic_main)));
  EXPECT_EQ(read_file(data() / "logo.json"), antes);
}

// Counts the draws of an area while still drawing the card.
struct Contador {
  int draws = 0;
};

void contar(Gtk::DrawingArea& area, Contador& n, const ov::VideoState& video) {
  area.set_draw_func([&n, &video](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    ++n.draws;
    ov::dibujar_claqueta(cr->cobj(), width, height, video.claqueta_cfg);
  });
}

TEST_F(VideoOverlayTest, ClaquetaControlsWriteOnEveryChangeAndRedrawBothAreas) {
  auto& w = build();
  auto& claq = *w.claqueta_controls();
  EXPECT_FALSE(fs::exists(data() / "claqueta.json"));
  w.tick_widgets().video_revealer->set_reveal_child(true);
  Gtk::Window proyeccion;
  ov::VideoState& video = *w.video();
  auto* proj = ov::construir_claqueta_da(video);
  proyeccion.set_child(*proj);
  proyeccion.set_default_size(320, 180);
  proyeccion.present();
  video.claqueta_da_proj = proj->gobj();
  Contador main_draws;
  Contador proj_draws;
  contar(*Glib::wrap(video.claqueta_da_main), main_draws, video);
  contar(*proj, proj_draws, video);
  iterate();

  // Typed one key at a time: each key rewrites the file.
  int pos = 0;
  claq.texto->insert_text("A", -1, pos);
  EXPECT_EQ(ov::cargar_claqueta_config(data() / "claqueta.json").texto, "A");
  const int main_antes = main_draws.draws;
  const int proj_antes = proj_draws.draws;
  claq.texto->insert_text("B", -1, pos);
  EXPECT_EQ(ov::cargar_claqueta_config(data() / "claqueta.json").texto, "AB");
  EXPECT_EQ(video.claqueta_cfg.texto, "AB");
  EXPECT_TRUE(ovtest::run_until([&] { return main_draws.draws > main_antes && proj_draws.draws > proj_antes; }, 60));

  claq.interruptor->set_active(true);
  EXPECT_TRUE(claq.boton->has_css_class("claqueta-on"));
  EXPECT_TRUE(ov::cargar_claqueta_config(data() / "claqueta.json").activo);

  claq.opacidad->set_value(40);
  EXPECT_DOUBLE_EQ(video.claqueta_cfg.bg_alpha, 0.4);
  claq.fondo->set_rgba(Gdk::RGBA(0.8, 0.2, 0.1, 0.3));
  g_signal_emit_by_name(claq.fondo->gobj(), "color-set");
  const std::string texto = read_file(data() / "claqueta.json");
  EXPECT_NE(texto.find("\"bg_r\": 0.800000011920929,"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\"bg_alpha\": 0.4,"), std::string::npos) << texto;  // the chooser's alpha is ignored

  claq.posicion->set_active_id("Custom");
  EXPECT_TRUE(claq.fila_xy->get_visible());
  claq.x->set_value(300);
  EXPECT_EQ(ov::cargar_claqueta_config(data() / "claqueta.json").x, 300);
  claq.radio->set_value(7);
  EXPECT_EQ(video.claqueta_cfg.radio, 7.0);

  claq.interruptor->set_active(false);
  EXPECT_FALSE(claq.boton->has_css_class("claqueta-on"));
  video.claqueta_da_proj = nullptr;
}

class LimiteDeTamano {
 public:
  explicit LimiteDeTamano(rlim_t bytes) {
    senal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &antes_);
    rlimit nuevo = antes_;
    nuevo.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &nuevo);
  }
  ~LimiteDeTamano() {
    ::setrlimit(RLIMIT_FSIZE, &antes_);
    std::signal(SIGXFSZ, senal_);
  }
  LimiteDeTamano(const LimiteDeTamano&) = delete;
  LimiteDeTamano& operator=(const LimiteDeTamano&) = delete;

 private:
  rlimit antes_{};
  void (*senal_)(int) = nullptr;
};

TEST_F(VideoOverlayTest, AFailedSaveKeepsTheNewSettingOnScreenAndTheOldFile) {
  ov::ClaquetaConfig viejo;
  viejo.texto = "Viejo";
  viejo.activo = true;
  ASSERT_TRUE(ov::guardar_claqueta_config(viejo, data() / "claqueta.json"));
  const std::string antes = read_file(data() / "claqueta.json");
  auto& w = build();
  auto& claq = *w.claqueta_controls();
  EXPECT_EQ(claq.texto->get_text().raw(), "Viejo");
  ovtest::LogCapture log;
  {
    LimiteDeTamano limite(16);
    int pos = 5;
    claq.texto->insert_text("!", -1, pos);
  }
  EXPECT_EQ(w.video()->claqueta_cfg.texto, "Viejo!");
  EXPECT_EQ(read_file(data() / "claqueta.json"), antes);
  EXPECT_EQ(log.at(spdlog::level::err, "claqueta.json").size(), 1U);
}

}  // namespace

// The main window's life: it makes the air's state, builds its parts in order (the parts themselves are built in
// main_window_panels.cpp, main_window_toolbar.cpp and main_window_video.cpp), starts the air and its timers once
// GStreamer is ready, sizes itself to its screen and takes the pipelines down as it closes.
#include "estudio/ui/main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/owed_lines.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "estudio/ui/install.hpp"
#include "estudio/ui/main_window_parts.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/status_snapshot.hpp"
#include "estudio/ui/style_sheet.hpp"
#include "estudio/ui/tool_launchers.hpp"
#include "estudio/video/video_hooks.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {
namespace {

using i18n::tr;
using window_parts::vbox;

std::string fixed(double value, int decimals) {
  char buf[64];
  if (!std::isfinite(value)) value = 0;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// The air's tick with its file reader and its watch of `tmp/`, made on the air thread so the watch reports there.
// thread: air.
std::shared_ptr<AirTick> make_air_tick(const std::filesystem::path& home, const SharedAppState& state,
                                       const std::shared_ptr<std::atomic<bool>>& stopped) {
  auto tick = std::make_shared<AirTick>();
  tick->home = home;
  tick->state = state;
  // A command the reader hands over between two runs is carried out at once, not at the run after: noticed at a
  // run, it then waits for the disk and for nothing more.
  struct Wake {
    std::weak_ptr<AirTick> tick;
    std::shared_ptr<std::atomic<bool>> stopped;
    std::shared_ptr<std::atomic<bool>> posted = std::make_shared<std::atomic<bool>>(false);
  };
  const Wake wake{tick, stopped};
  tick->reader = std::make_shared<TickFileReader>(tmp_folder(home), [wake] {
    if (wake.posted->exchange(true)) return;
    add_air_timeout(
        0,
        [](gpointer p) -> gboolean {
          const auto* w = static_cast<Wake*>(p);
          w->posted->store(false);
          if (w->stopped->load()) return G_SOURCE_REMOVE;
          if (const auto tick = w->tick.lock()) (void)run_air_tick_of(*tick, false);
          return G_SOURCE_REMOVE;
        },
        new Wake(wake), [](gpointer p) { delete static_cast<Wake*>(p); });
  });
  // A change in `tmp/` is read at once rather than at the next run.
  tick->watch = std::make_shared<TmpWatch>(tmp_folder(home), [reader = std::weak_ptr<TickFileReader>(tick->reader)] {
    if (const auto r = reader.lock()) r->look();
  });
  return tick;
}

// The air's tick every 200 ms, its status snapshot every 2 s and the start-up's timer, until `stopped` is set.
// thread: air.
void start_air_timers(const std::filesystem::path& home, const SharedAppState& state,
                      const std::shared_ptr<std::atomic<bool>>& stopped) {
  struct Run {
    std::shared_ptr<AirTick> tick;
    std::shared_ptr<std::atomic<bool>> stopped;
  };
  add_air_timeout(
      200,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Run*>(p);
        if (r->stopped->load()) return G_SOURCE_REMOVE;
        return on_air_tick(*r->tick) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Run{make_air_tick(home, state, stopped), stopped}, [](gpointer p) { delete static_cast<Run*>(p); });
  // The status snapshot is the air's too: it copies the state where it already holds it, and the window never
  // waits for the air's lock to write the status file.
  struct Snapshot {
    std::filesystem::path home;
    SharedAppState state;
    std::shared_ptr<std::atomic<bool>> stopped;
  };
  add_air_timeout(
      2000,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Snapshot*>(p);
        if (s->stopped->load()) return G_SOURCE_REMOVE;
        return on_status_snapshot_tick(s->home, s->state) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Snapshot{home, state, stopped}, [](gpointer p) { delete static_cast<Snapshot*>(p); });
  add_startup_timer(state);
}

}  // namespace

std::pair<int, int> window_size_for_monitor(int width, int height) {
  return {std::min(std::max(width - 20, 700), 1100), std::min(std::max(height - 90, 400), 680)};
}

std::string volume_label_text(double volume, double duck_volume, double crossfade_secs) {
  return i18n::fill(tr("vol.fmt"), {{"{up}", fixed(std::round(volume * 100), 0)},
                                    {"{dn}", fixed(std::round(duck_volume * 100), 0)},
                                    {"{mix}", fixed(crossfade_secs, 1)}});
}

BuildOptions default_build_options() {
  BuildOptions o;
  o.home = home_dir_or_root();
  o.program_dir = program_dir();
  o.air_thread = true;
  o.ends_process = true;
  return o;
}

int release_all_pipelines(const SharedAppState& state) {
  // What was on air is billed for what it aired: no later start or run will take it off the air and write its line.
  // Lines still owed (a crossfade's outgoing track, a spot or an event the stop cut) come first, in airing order,
  // then the track on air.
  bill_every_owed_line();
  SharedElement on_air;
  {
    auto st = state->lock();
    on_air = st->decks.at(st->decks.active).pipeline;
  }
  log_track_ended_on_air(*state, on_air.get());
  std::vector<std::pair<const char*, SharedElement>> taken;
  {
    auto st = state->lock();
    taken.emplace_back("deck A", std::exchange(st->decks.a.pipeline, nullptr));
    taken.emplace_back("deck B", std::exchange(st->decks.b.pipeline, nullptr));
    taken.emplace_back("comercial", std::exchange(st->pipelines.comm, nullptr));
    taken.emplace_back("cue", std::exchange(st->pipelines.cue, nullptr));
    taken.emplace_back("botonera", std::exchange(st->pipelines.botonera, nullptr));
    st->decks.fading_out.reset();
    if (st->decks.standby) taken.emplace_back("siguiente", std::exchange(st->decks.standby->pipeline, nullptr));
    st->decks.standby.reset();
  }
  int released = 0;
  for (auto& [name, pipeline] : taken) {
    if (!pipeline) continue;
    log().info("on_window_close_request: liberando pipeline {}", name);
    shutdown_pipeline(std::move(pipeline));
    ++released;
  }
  // Whatever else still holds one lets it go as well: the item opened ahead for a break or a stream, a run's own
  // pipeline, a track playing out, the video and camera pipelines. A process that still holds a pipeline never ends.
  const std::size_t others = shutdown_every_pipeline();
  if (others > 0) log().info("on_window_close_request: liberando {} pipeline(s) más", others);
  return released;
}

MainWindow::MainWindow(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin, BuildOptions options)
    : Gtk::ApplicationWindow(app), options_(std::move(options)), origin_(std::move(origin)) {
  instalar_inicio(options_.home, options_.program_dir);
  // The decks' pictures live in this window: the video output plugs into the deck engine here.
  plug_video_into_decks(*video_);

  AppStateSources sources = read_app_state_sources(setup_processor_master());
  log().info("Playlist cargada: {} temas", sources.queue.size());
  state_ = make_shared_app_state(new_app_state(sources));

  tick_.home = options_.home;
  tick_.state = state_;
  tick_.video = video_;
  tick_.client_origin = origin_;
  tick_.window = this;
  tick_.meter_left = std::make_shared<double>(0.0);
  tick_.meter_right = std::make_shared<double>(0.0);

  set_title(tr("win.player"));
  set_default_size(900, 520);
  aplicar_estilo(get_display()->gobj());

  root_ = vbox(8);
  root_->set_margin(10);
  build_header();
  build_refused_settings_banner();
  build_meter_row();
  build_video_area();
  build_decks();
  build_commercial_bar();
  build_toolbar();
  build_camera_bar();
  build_lists_row();

  set_child(*root_);
  ui::nombrar_botones(*this);
  // The first frame shows the queue that is loaded, the clock and what airs: the ticks start only once GStreamer
  // is ready, seconds later on a first start. No air runs on this state yet: the window takes its first view
  // itself.
  publish_air_view(state_, tick_.air_memory);
  on_window_tick(tick_);

  logo48_ = texture_from_bytes(icono("logo.png"), 48);
  if (logo48_) signal_realize().connect(sigc::mem_fun(*this, &MainWindow::on_realize_size));
  signal_close_request().connect(sigc::mem_fun(*this, &MainWindow::on_close), false);
  // Closing destroys the children at once while the window itself is deleted from an idle, and the timers
  // outrank idles: a tick in between would draw into freed labels.
  signal_hide().connect([this] { stop_timers(); });
}

void MainWindow::stop_timers() {
  if (air_stopped_) air_stopped_->store(true);
  engine_alive_.end();
  for (auto& t : timers_) t.disconnect();
  timers_.clear();
  // A read of the lists still on its way would fill panels that are going.
  tick_.memory.lists_reading.reset();
}

MainWindow::~MainWindow() { stop_timers(); }

void MainWindow::start_timers_after_present() {
  // On a first start GStreamer is still scanning its plugins: the window shows meanwhile, while the air, its
  // timers and the operator's controls wait until it can play.
  if (!gstreamer_ready()) root_->set_sensitive(false);
  when_gstreamer_ready(engine_alive_.watch(), [this](const Status& ready) {
    if (!ready) return;  // the program ends with GStreamer's error
    root_->set_sensitive(true);
    start_air();
  });
}

void MainWindow::start_air() {
  if (!options_.start_timers) return;
  bool air_thread = false;
  if (options_.air_thread) {
    try {
      start_air_thread();
      air_thread = true;
    } catch (const std::system_error& e) {
      log().error("ov-estudio: sin hilo del aire ({}); el aire corre en el bucle de la ventana", e.what());
    }
  }
  tick_.watch = std::make_shared<TmpWatch>(tmp_folder(options_.home));
  if (!air_thread) {
    timers_.push_back(Glib::signal_timeout().connect(
        [home = options_.home, state = state_] { return on_status_snapshot_tick(home, state); }, 2000));
    timers_.push_back(Glib::signal_timeout().connect([this] { return on_main_tick(tick_); }, 200));
    add_startup_timer(state_);
    return;
  }
  timers_.push_back(Glib::signal_timeout().connect([this] { return on_window_tick(tick_); }, 200));
  // The air's tick is made on its thread: the watch of `tmp/` then reports there.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  air_stopped_ = stopped;
  post_to_air([home = options_.home, state = state_, stopped] { start_air_timers(home, state, stopped); });
}

void MainWindow::on_realize_size() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gobj()));
  if (surface == nullptr) return;
  if (GDK_IS_TOPLEVEL(surface) && logo48_) {
    GList* icons = g_list_append(nullptr, logo48_->gobj());
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), icons);
    g_list_free(icons);
  }
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (monitor == nullptr) {
    // Some back-ends only know the monitor once the surface is placed; the first one is the screen
    // the window will open on.
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) > 0) {
      monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
      g_object_unref(monitor);  // the list keeps it
    }
  }
  if (monitor == nullptr) return;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const auto [w, h] = window_size_for_monitor(geometry.width, geometry.height);
  set_default_size(w, h);
}

void MainWindow::end_air() {
  if (air_ended_) return;
  air_ended_ = true;
  stop_timers();
  // The air stops before its pipelines are taken: nothing on its thread starts or holds one after this.
  if (options_.air_thread) stop_air_thread();
  release_all_pipelines(state_);
}

bool MainWindow::on_close() {
  end_air();
  if (options_.ends_process) {
    if (auto app = get_application()) {
      // The player is this window: its processor window, the cue window and any dialog go with it. The process
      // ends at once rather than when the last of them has been deleted, which a busy loop can put off.
      for (auto* w : app->get_windows()) {
        if (w != this) w->close();
      }
      app->quit();
    }
  }
  return false;  // let the window close
}

void on_activate(const Glib::RefPtr<Gtk::Application>& app, const SharedClientOrigin& origin,
                 const std::optional<std::string>& refused_settings, const std::optional<std::string>& remote_failure) {
  for (auto* w : app->get_windows()) {
    if (auto* main = dynamic_cast<MainWindow*>(w)) {
      main->present();
      return;
    }
  }
  BuildOptions options = default_build_options();
  options.refused_settings = refused_settings;
  options.remote_failure = remote_failure;
  build_ui(app, origin, std::move(options));
}

MainWindow* build_ui(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin, BuildOptions options) {
  auto* window = new MainWindow(app, std::move(origin), std::move(options));
  ui::borrar_al_ocultar(window);
  window->present();
  window->start_timers_after_present();
  return window;
}

}  // namespace ov

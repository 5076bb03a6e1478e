#include "estudio/ui/main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/pisador.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/automation/tv_break.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "estudio/ui/install.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/report_warning.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/style_sheet.hpp"
#include "estudio/ui/tool_launchers.hpp"
#include "estudio/video/camera_buttons.hpp"
#include "estudio/video/camera_settings.hpp"
#include "estudio/video/claqueta.hpp"
#include "estudio/video/logo.hpp"
#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/pip.hpp"
#include "estudio/video/pip_controls.hpp"
#include "estudio/video/projection.hpp"
#include "estudio/video/video_controls.hpp"
#include "estudio/video/video_hooks.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

// The video area's least width beside the queue and the break panel.
constexpr int kVideoMinWidth = 320;

using i18n::tr;

std::string fixed(double value, int decimals) {
  char buf[64];
  if (!std::isfinite(value)) value = 0;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

Gtk::Label* label(const Glib::ustring& text, const char* css_class = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  if (css_class != nullptr) l->add_css_class(css_class);
  return l;
}

Gtk::Box* hbox(int spacing) { return Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, spacing); }
Gtk::Box* vbox(int spacing) { return Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, spacing); }

Gtk::Separator* vsep() { return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL); }
Gtk::Separator* hsep() { return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL); }

Gtk::Scale* percent_scale(double lower, double upper, double value, double page) {
  auto adj = Gtk::Adjustment::create(value, lower, upper, 1, page);
  auto* s = Gtk::make_managed<Gtk::Scale>(adj, Gtk::Orientation::HORIZONTAL);
  s->set_hexpand(true);
  s->set_draw_value(true);
  s->set_value_pos(Gtk::PositionType::RIGHT);
  s->set_format_value_func([](double v) { return Glib::ustring(format_scale_percent(v)); });
  return s;
}

Gtk::SpinButton* spin(double lower, double upper, double step, double value, int width) {
  auto* s = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(value, lower, upper, step, step * 10), 1, 0);
  s->set_size_request(width, -1);
  return s;
}

Gtk::Box* xy_row(double x, double y) {
  auto* row = hbox(8);
  row->append(*label("X:"));
  row->append(*spin(0, 3840, 1, x, 70));
  row->append(*label("Y:"));
  row->append(*spin(0, 2160, 1, y, 70));
  return row;
}

Gtk::MenuButton* menu_button(const char* text, const char* tooltip, int w, int h, Gtk::Widget& content) {
  auto* b = Gtk::make_managed<Gtk::MenuButton>();
  b->set_label(text);
  b->set_tooltip_text(tooltip);
  b->set_size_request(w, h);
  b->add_css_class("global-icon-btn");
  auto* pop = Gtk::make_managed<Gtk::Popover>();
  pop->set_child(content);
  b->set_popover(*pop);
  return b;
}

// The spin buttons of a row, in order.
std::vector<Gtk::SpinButton*> spins_of(Gtk::Widget& row) {
  std::vector<Gtk::SpinButton*> out;
  for (auto* w = row.get_first_child(); w != nullptr; w = w->get_next_sibling()) {
    if (auto* s = dynamic_cast<Gtk::SpinButton*>(w)) out.push_back(s);
  }
  return out;
}

Gtk::ComboBoxText* device_combo(const char* none_text, const std::vector<std::string>& devices) {
  auto* c = Gtk::make_managed<Gtk::ComboBoxText>();
  c->append("", none_text);
  for (const auto& d : devices) c->append(d, d);
  c->set_active_id("");
  c->set_hexpand(true);
  return c;
}

int monitor_count() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  const guint n = g_list_model_get_n_items(gdk_display_get_monitors(display));
  return n == 0 ? 1 : static_cast<int>(n);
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
  return o;
}

int release_all_pipelines(const SharedAppState& state) {
  std::vector<std::pair<const char*, SharedElement>> taken;
  {
    auto st = state->lock();
    taken.emplace_back("deck A", std::exchange(st->decks.a.pipeline, nullptr));
    taken.emplace_back("deck B", std::exchange(st->decks.b.pipeline, nullptr));
    taken.emplace_back("comercial", std::exchange(st->pipelines.comm, nullptr));
    taken.emplace_back("cue", std::exchange(st->pipelines.cue, nullptr));
    taken.emplace_back("botonera", std::exchange(st->pipelines.botonera, nullptr));
  }
  int released = 0;
  for (auto& [name, pipeline] : taken) {
    if (!pipeline) continue;
    log().info("on_window_close_request: liberando pipeline {}", name);
    shutdown_pipeline(std::move(pipeline));
    ++released;
  }
  return released;
}

MainWindow::MainWindow(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin, BuildOptions options)
    : Gtk::ApplicationWindow(app), options_(std::move(options)), origin_(std::move(origin)) {
  instalar_inicio(options_.home, options_.program_dir);
  // The decks' pictures live in this window: the video output plugs into the deck engine here.
  plug_video_into_decks(*video_);

  const ProcessorConfig proc_cfg = ProcessorConfig::cargar();
  SharedDsp dsp = nuevo_shared_dsp(proc_cfg);
  {
    auto& slot = PROC_DSP();
    std::lock_guard lock(slot.mutex);
    slot.dsp = dsp;
  }
  PROC_ENABLED.store(proc_cfg.enabled);
  AppStateSources sources = read_app_state_sources(proc_cfg.enabled ? dsp : nullptr);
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
  post_to_air([home = options_.home, state = state_, stopped] {
    struct Run {
      AirTick tick;
      std::shared_ptr<std::atomic<bool>> stopped;
    };
    auto* run = new Run;
    run->stopped = stopped;
    run->tick.home = home;
    run->tick.state = state;
    run->tick.watch = std::make_shared<TmpWatch>(tmp_folder(home));
    add_air_timeout(
        200,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Run*>(p);
          if (r->stopped->load()) return G_SOURCE_REMOVE;
          return on_air_tick(r->tick) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        run, [](gpointer p) { delete static_cast<Run*>(p); });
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
  });
}

void MainWindow::build_header() {
  auto* header = hbox(12);
  header->add_css_class("header-bar");
  header->set_margin_top(0);
  header->set_margin_bottom(0);

  tick_.clock = label("00:00:00", "clock-label");
  tick_.clock->set_margin_start(8);
  header->append(*tick_.clock);

  tick_.now_playing = label("Ondivo Player TV", "now-playing-label");
  tick_.now_playing->set_hexpand(true);
  tick_.now_playing->set_halign(Gtk::Align::CENTER);
  tick_.now_playing->set_ellipsize(Pango::EllipsizeMode::END);
  header->append(*tick_.now_playing);

  std::string station;
  {
    auto st = state_->lock();
    station = st->settings.station_name;
  }
  tick_.station_name = label(station, "station-name-lbl");
  tick_.station_name->set_halign(Gtk::Align::END);
  header->append(*tick_.station_name);

  tick_.status = label("", "status-label");
  tick_.status->set_margin_end(8);
  header->append(*tick_.status);
  header->append(*make_report_warning());

  auto* logo_box = vbox(1);
  logo_box->set_halign(Gtk::Align::CENTER);
  logo_box->set_valign(Gtk::Align::CENTER);
  auto* logo = Gtk::make_managed<Gtk::Image>();
  if (auto texture = texture_from_bytes(icono("logo.png"), 48)) logo->set(texture);
  logo->set_size_request(48, 48);
  logo->set_pixel_size(48);
  logo->set_margin_end(8);
  logo_box->append(*logo);
  logo_box->append(*label("Ondivo v-0.1.0", "version-lbl"));
  header->append(*logo_box);
  root_->append(*header);
}

void MainWindow::build_meter_row() {
  auto* row = hbox(8);
  row->add_css_class("vu-row");
  auto* meters = vbox(0);
  meters->set_hexpand(true);
  auto channel = [&](const char* name, const char* reader_name, MeterCell cell, Gtk::Widget*& area) {
    auto* line = hbox(2);
    line->append(*label(name, "vu-ch-label"));
    area = meter_area(std::move(cell));
    ui::nombrar(*area, tr(reader_name));
    line->append(*area);
    meters->append(*line);
  };
  channel("L", "acc.vu_left", tick_.meter_left, tick_.meter_left_area);
  channel("R", "acc.vu_right", tick_.meter_right, tick_.meter_right_area);
  row->append(*meters);

  tick_.client_origin_label = label("", "vu-cliente-label");
  tick_.client_origin_label->set_halign(Gtk::Align::CENTER);
  tick_.client_origin_label->set_hexpand(true);
  row->append(*tick_.client_origin_label);

  tick_.volume = label("", "status-label");
  tick_.volume->add_css_class("volume-label");
  tick_.volume->set_hexpand(false);
  tick_.volume->set_valign(Gtk::Align::CENTER);
  row->append(*tick_.volume);

  auto* captions = vbox(0);
  captions->set_valign(Gtk::Align::CENTER);
  captions->set_halign(Gtk::Align::END);
  auto* ondivo = label("Ondivo player", "vu-ondivo-label");
  ondivo->set_halign(Gtk::Align::END);
  auto* vamir = label("Vamir", "vu-vamir-label");
  vamir->set_halign(Gtk::Align::END);
  captions->append(*ondivo);
  captions->append(*vamir);
  row->append(*captions);
  root_->append(*row);
}

void MainWindow::build_video_area() {
  auto* revealer = Gtk::make_managed<Gtk::Revealer>();
  revealer->set_transition_type(Gtk::RevealerTransitionType::SLIDE_RIGHT);
  revealer->set_transition_duration(300);
  revealer->set_reveal_child(false);
  // The area stands at the left of the lists row (placed there by `build_lists_row`), so showing it takes
  // width from the queue and the break panel, never height: above the decks, on a 768-pixel screen, it
  // grew the window past the screen's foot and pushed the queue and break panel off it.
  revealer->set_vexpand(true);
  revealer->set_hexpand(false);
  // Hidden, it takes no place at all (not even the row's spacing before the queue).
  Glib::Binding::bind_property(revealer->property_reveal_child(), revealer->property_visible(),
                               Glib::Binding::Flags::SYNC_CREATE);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_expand(true);
  auto deck_picture = [] {
    auto* p = Gtk::make_managed<Gtk::Picture>();
    p->set_content_fit(Gtk::ContentFit::CONTAIN);
    p->set_expand(true);
    p->set_size_request(kVideoMinWidth, -1);
    p->add_css_class("proj-picture");
    p->set_opacity(0);
    return p;
  };
  auto* pic_b = deck_picture();
  auto* pic_a = deck_picture();
  overlay->set_child(*pic_b);
  overlay->add_overlay(*pic_a);
  auto* logo_pic = Gtk::make_managed<Gtk::Picture>();
  logo_pic->set_visible(false);
  logo_pic->set_expand(false);
  overlay->add_overlay(*logo_pic);
  point_cell(*video_, &VideoState::logo_pic_main, logo_pic->gobj());
  auto* claqueta = construir_claqueta_da(*video_);
  overlay->add_overlay(*claqueta);
  point_cell(*video_, &VideoState::claqueta_da_main, claqueta->gobj());
  claqueta_ctl_->video = video_;
  claqueta_ctl_->archivo = claqueta_config_path(options_.home);
  claqueta_ctl_->cfg = cargar_claqueta_config(claqueta_ctl_->archivo);
  aplicar_claqueta(*video_, claqueta_ctl_->cfg);
  auto* comm = Gtk::make_managed<Gtk::Picture>();
  comm->set_content_fit(Gtk::ContentFit::CONTAIN);
  comm->set_expand(true);
  comm->set_opacity(0);
  overlay->add_overlay(*comm);
  auto* pip = Gtk::make_managed<Gtk::Picture>();
  pip->set_content_fit(Gtk::ContentFit::FILL);
  pip->set_visible(false);
  pip->add_css_class("pip-picture");
  overlay->add_overlay(*pip);
  logo_ctl_->video = video_;
  logo_ctl_->archivo = logo_config_path(options_.home);
  logo_ctl_->cfg = cargar_logo_config(logo_ctl_->archivo);
  aplicar_logo_config(*video_, logo_ctl_->cfg);
  revealer->set_child(*overlay);
  point_cell(*video_, &VideoState::video_pic_a, pic_a->gobj());
  point_cell(*video_, &VideoState::video_pic_b, pic_b->gobj());
  point_cell(*video_, &VideoState::comm_pic_main, comm->gobj());
  point_cell(*video_, &VideoState::pip_pic_main, pip->gobj());
  tick_.video_revealer = revealer;
}

void MainWindow::build_decks() {
  auto* row = hbox(8);
  const char* titles[2] = {"deck.a", "deck.b"};
  Gtk::Button** stops[2] = {&tick_.stop_at_end_a, &tick_.stop_at_end_b};
  for (int d = 0; d < 2; ++d) {
    tick_.deck_title[d] = label(tr("now.no_track"));
    tick_.deck_position[d] = label("00:00");
    tick_.deck_duration[d] = label("00:00");
    tick_.deck_adjustment[d] = Gtk::Adjustment::create(0, 0, 100, 1, 10);
    auto* slider = Gtk::make_managed<Gtk::Scale>(tick_.deck_adjustment[d], Gtk::Orientation::HORIZONTAL);
    slider->set_draw_value(false);
    ui::nombrar(*slider, tr(d == 0 ? "acc.seek_a" : "acc.seek_b"));
    auto deck = build_deck_frame(tr(titles[d]), state_, d, *tick_.deck_title[d], *tick_.deck_position[d],
                                 *tick_.deck_duration[d], *slider);
    deck.frame->set_hexpand(true);
    *stops[d] = deck.stop_at_end;
    row->append(*deck.frame);
  }
  root_->append(*row);
}

void MainWindow::build_commercial_bar() {
  auto* bar = hbox(8);
  bar->set_margin_top(2);
  bar->set_margin_bottom(2);
  bar->append(*label("📢"));
  tick_.comm_title = label(tr("now.no_ad"), "track-title");
  tick_.comm_title->set_hexpand(true);
  tick_.comm_title->set_ellipsize(Pango::EllipsizeMode::END);
  bar->append(*tick_.comm_title);
  tick_.comm_position = label("00:00", "time-label");
  bar->append(*tick_.comm_position);
  tick_.comm_adjustment = Gtk::Adjustment::create(0, 0, 100, 1, 10);
  auto* slider = Gtk::make_managed<Gtk::Scale>(tick_.comm_adjustment, Gtk::Orientation::HORIZONTAL);
  slider->set_draw_value(false);
  slider->set_hexpand(true);
  ui::nombrar(*slider, tr("acc.seek_comm"));
  slider->signal_change_value().connect(
      [state = state_](Gtk::ScrollType, double value) { return on_comm_seek(state, value); }, false);
  bar->append(*slider);
  tick_.comm_duration = label("00:00", "time-label");
  bar->append(*tick_.comm_duration);
  root_->append(*bar);
}

Gtk::Button* MainWindow::tool_button(const char* image, const char* tooltip_key, const char* program) {
  auto* b = icon_button(icono(image), tr(tooltip_key), 36);
  b->add_css_class("global-icon-btn");
  b->signal_clicked().connect([p = std::string(program)] { on_tool_launch_clicked(p); });
  tool_buttons_.emplace_back(b, program);
  return b;
}

void MainWindow::build_toolbar() {
  toolbar_ = hbox(6);
  toolbar_->set_margin_top(4);
  toolbar_->set_margin_bottom(2);
  auto* left = hbox(4);
  build_playback_buttons(*left);
  build_projection_toggle(*left);
  left->append(*build_logo_popover());
  left->append(*build_claqueta_popover());
  left->append(*vsep());
  build_tv_break_buttons(*left);
  toolbar_->append(*left);

  auto* spacer = label("");
  spacer->set_hexpand(true);
  toolbar_->append(*spacer);
  toolbar_->append(*build_tool_buttons());

  // Not placed: the operator program is an outside tool the station may not have.
  operator_ = std::make_unique<Gtk::Button>(tr("btn.operador"));
  operator_->add_css_class("ext-btn");
  operator_->signal_clicked().connect([home = options_.home] { on_operator_launch_clicked(home); });

  root_->append(*toolbar_);
}

// Start, stop, next, time, sweeper, ducking and the search and playlist tools.
void MainWindow::build_playback_buttons(Gtk::Box& left) {
  auto icon = [&](const char* image, const Glib::ustring& tooltip) {
    auto* b = icon_button(icono(image), tooltip, 36);
    b->add_css_class("global-icon-btn");
    left.append(*b);
    return b;
  };
  auto state = state_;
  start_ = icon("power.svg", tr("tool.start"));
  tick_.start = start_;
  start_->signal_clicked().connect([state] { on_start_clicked(state); });
  auto* stop = icon("square.svg", tr("tool.stop_general"));
  stop->add_css_class("stop-general-btn");
  stop->signal_clicked().connect([state] { on_stop_general_clicked(state); });
  icon("skip-next.svg", tr("tool.next"))->signal_clicked().connect([state] { on_next_clicked(state); });
  icon("clock.svg", tr("tool.hora"))->signal_clicked().connect([state] {
    post_to_air([state] { on_hora_clicked(state); });
  });
  icon("fingerprint.svg", tr("tool.pisador"))->signal_clicked().connect([state, home = options_.home] {
    post_to_air([home, state] { on_pisador_clicked(home, state); });
  });
  auto* duck = icon_toggle_button(icono("microphone.svg"), tr("tool.duck"), 36);
  duck->add_css_class("global-icon-btn");
  duck->signal_toggled().connect([duck, state] { on_duck_toggled(*duck, state); });
  left.append(*duck);
  left.append(*tool_button("magnifier.svg", "tool.buscador", "ov-rastreo"));
  left.append(*tool_button("list-gear.svg", "tool.playlist", "ov-listas"));
}

void MainWindow::build_projection_toggle(Gtk::Box& left) {
  projection_ = Gtk::make_managed<Gtk::ToggleButton>("📺");
  projection_->set_size_request(36, 36);
  projection_->add_css_class("global-icon-btn");
  const auto projection_state = projection_button_state(monitor_count());
  projection_->set_sensitive(projection_state.sensitive);
  projection_->set_tooltip_text(projection_state.tooltip);
  projection_->signal_toggled().connect(
      [video = video_, t = projection_] { on_projection_toggled(*video, t->gobj()); });
  left.append(*projection_);
}

Gtk::MenuButton* MainWindow::build_logo_popover() {
  auto* logo_box = vbox(8);
  logo_box->set_margin(12);
  logo_box->set_size_request(300, -1);
  auto* logo_row = hbox(8);
  auto* logo_lbl = label("Mostrar logo");
  logo_lbl->set_hexpand(true);
  logo_lbl->set_halign(Gtk::Align::START);
  auto* logo_switch = Gtk::make_managed<Gtk::Switch>();
  logo_ctl_->interruptor = logo_switch;
  logo_row->append(*logo_lbl);
  logo_row->append(*logo_switch);
  logo_box->append(*logo_row);
  logo_box->append(*hsep());
  auto* img_lbl = label("Imagen:");
  img_lbl->set_halign(Gtk::Align::START);
  logo_box->append(*img_lbl);
  auto* path_row = hbox(4);
  auto* path_lbl = label("— sin imagen —");
  path_lbl->set_hexpand(true);
  path_lbl->set_halign(Gtk::Align::START);
  path_lbl->set_ellipsize(Pango::EllipsizeMode::START);
  path_row->append(*path_lbl);
  auto* choose = Gtk::make_managed<Gtk::Button>("Seleccionar…");
  logo_ctl_->ruta = path_lbl;
  logo_ctl_->elegir = choose;
  path_row->append(*choose);
  logo_box->append(*path_row);
  auto* pos_lbl = label("Posición:");
  pos_lbl->set_halign(Gtk::Align::START);
  logo_box->append(*pos_lbl);
  auto* pos_row = hbox(3);
  const std::pair<const char*, const char*> positions[] = {{"TL", "↖ TL"}, {"TR", "↗ TR"},  {"BL", "↙ BL"},
                                                           {"BR", "↘ BR"}, {"Center", "✚"}, {"Custom", "XY"}};
  // Not a radio group: a click on the pressed toggle releases it.
  for (const auto& [code, text] : positions) {
    auto* t = Gtk::make_managed<Gtk::ToggleButton>(text);
    t->add_css_class("logo-pos-btn");
    logo_ctl_->posiciones.emplace_back(code, t);
    pos_row->append(*t);
  }
  logo_box->append(*pos_row);
  auto* logo_xy = xy_row(16, 16);
  logo_xy->set_visible(false);
  logo_box->append(*logo_xy);
  auto* size_row = hbox(8);
  size_row->append(*label("Tamaño:"));
  auto* logo_size = percent_scale(5, 50, 15, 5);
  size_row->append(*logo_size);
  logo_box->append(*size_row);
  auto* logo_button = menu_button("🖼️", "Logo del canal", 36, 36, *logo_box);
  const auto xy = spins_of(*logo_xy);
  logo_ctl_->ventana = this;
  logo_ctl_->boton = logo_button;
  logo_ctl_->fila_xy = logo_xy;
  logo_ctl_->x = xy.at(0);
  logo_ctl_->y = xy.at(1);
  logo_ctl_->tamano = logo_size;
  conectar_controles_logo(logo_ctl_);
  return logo_button;
}

Gtk::MenuButton* MainWindow::build_claqueta_popover() {
  auto* claq = vbox(8);
  claq->set_margin(12);
  claq->set_size_request(340, -1);
  auto* claq_row = hbox(8);
  auto* claq_lbl = label("Mostrar claqueta");
  claq_lbl->set_hexpand(true);
  claq_lbl->set_halign(Gtk::Align::START);
  claq_row->append(*claq_lbl);
  claqueta_ctl_->interruptor = Gtk::make_managed<Gtk::Switch>();
  claq_row->append(*claqueta_ctl_->interruptor);
  claq->append(*claq_row);
  claq->append(*hsep());
  auto* text_row = hbox(8);
  text_row->append(*label("Texto:"));
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_placeholder_text("Texto de la claqueta…");
  entry->set_hexpand(true);
  claqueta_ctl_->texto = entry;
  text_row->append(*entry);
  claq->append(*text_row);
  claq->append(*hsep());
  auto* claq_pos = hbox(8);
  claq_pos->append(*label("Posición:"));
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  combo->append("Top", "Arriba");
  combo->append("Center", "Centro");
  combo->append("Bottom", "Abajo");
  combo->append("Custom", "Personalizada");
  combo->set_active_id("Bottom");
  claqueta_ctl_->posicion = combo;
  claq_pos->append(*combo);
  claq->append(*claq_pos);
  auto* claq_xy = xy_row(16, 16);
  claq_xy->set_visible(false);
  claq->append(*claq_xy);
  claq->append(*hsep());
  auto* geo = hbox(6);
  geo->append(*label("W:"));
  claqueta_ctl_->ancho = spin(100, 3840, 10, 800, 70);
  geo->append(*claqueta_ctl_->ancho);
  geo->append(*label("H:"));
  claqueta_ctl_->alto = spin(30, 600, 5, 80, 65);
  geo->append(*claqueta_ctl_->alto);
  geo->append(*label("R:"));
  claqueta_ctl_->radio = spin(0, 60, 1, 12, 55);
  geo->append(*claqueta_ctl_->radio);
  claq->append(*geo);
  claq->append(*hsep());
  auto* bg_row = hbox(8);
  bg_row->append(*label("Fondo:"));
  auto* bg = Gtk::make_managed<Gtk::ColorButton>(Gdk::RGBA(0.05, 0.05, 0.4, 1.0));
  bg->set_title("Color de fondo");
  bg_row->append(*bg);
  claqueta_ctl_->fondo = bg;
  claqueta_ctl_->opacidad = percent_scale(0, 100, 75, 10);
  bg_row->append(*claqueta_ctl_->opacidad);
  claq->append(*bg_row);
  auto* fg_row = hbox(8);
  fg_row->append(*label("Texto:"));
  auto* fg = Gtk::make_managed<Gtk::ColorButton>(Gdk::RGBA(1.0, 1.0, 1.0, 1.0));
  fg->set_title("Color de texto");
  fg_row->append(*fg);
  fg_row->append(*label("pt:"));
  claqueta_ctl_->font_size = spin(8, 120, 1, 32, 60);
  fg_row->append(*claqueta_ctl_->font_size);
  claq->append(*fg_row);
  auto* claq_button = menu_button("📝", "Claqueta / texto sobre video", 36, 36, *claq);
  const auto xy = spins_of(*claq_xy);
  claqueta_ctl_->boton = claq_button;
  claqueta_ctl_->color_texto = fg;
  claqueta_ctl_->fila_xy = claq_xy;
  claqueta_ctl_->x = xy.at(0);
  claqueta_ctl_->y = xy.at(1);
  conectar_controles_claqueta(claqueta_ctl_);
  return claq_button;
}

// The television break and the button that ends it early.
void MainWindow::build_tv_break_buttons(Gtk::Box& left) {
  auto* tv_break = Gtk::make_managed<Gtk::Button>("🎬");
  tv_break->set_size_request(36, 36);
  tv_break->add_css_class("global-icon-btn");
  tv_break->set_tooltip_text("Corte comercial: pausa el programa, reproduce la tanda y regresa");
  tv_break->signal_clicked().connect(
      [state = state_, video = video_] { post_to_air([state, video] { on_tv_break_clicked(state, video); }); });
  left.append(*tv_break);
  auto* back = Gtk::make_managed<Gtk::Button>("↩");
  back->set_size_request(36, 36);
  back->add_css_class("global-icon-btn");
  back->set_tooltip_text("Volver al programa (interrumpir tanda)");
  back->set_sensitive(false);
  back->signal_clicked().connect([state = state_] { post_to_air([state] { on_back_to_program_clicked(state); }); });
  tick_.back_to_program = back;
  left.append(*back);
}

// The right side of the toolbar: the other tools, the settings, the meters' switch and the processor.
Gtk::Box* MainWindow::build_tool_buttons() {
  auto state = state_;
  auto* right = hbox(4);
  right->set_halign(Gtk::Align::END);
  double volume = 1;
  double duck_volume = 1;
  double fade = 3;
  bool dsp_on = false;
  {
    auto st = state_->lock();
    volume = st->settings.volume;
    duck_volume = st->settings.duck_volume;
    fade = st->settings.crossfade_secs;
    dsp_on = st->pipelines.dsp != nullptr;
  }
  // The volume text stands in the meter row (built before the toolbar): beside the toolbar's twenty buttons
  // a 1366-pixel screen left it so little width that it wrapped onto three lines.
  tick_.volume->set_text(volume_label_text(volume, duck_volume, fade));
  right->append(*tool_button("grid-buttons.svg", "tool.botonera", "ov-teclado"));
  right->append(*tool_button("sheet-dollar.svg", "tool.pautaje", "ov-anuncios"));
  right->append(*tool_button("note.svg", "tool.parrilla", "ov-rejilla"));
  auto* config = icon_button(icono("gear.svg"), tr("tool.config"), 36);
  config->add_css_class("global-icon-btn");
  config->signal_clicked().connect([this] { on_config_clicked(*this); });
  right->append(*config);
  right->append(*tool_button("eye-dollar.svg", "tool.visor", "ov-mirador"));
  right->append(*tool_button("record-dot.svg", "tool.record", "ov-captura"));

  vu_ = Gtk::make_managed<Gtk::Button>();
  vu_->set_size_request(36, 36);
  vu_->set_tooltip_text(tr("tip.vu_meter"));
  vu_->add_css_class("global-icon-btn");
  if (auto texture = texture_from_bytes(icono("vu.svg"), 26)) {
    auto* image = Gtk::make_managed<Gtk::Image>(texture);
    image->set_pixel_size(26);
    vu_->set_child(*image);
  } else {
    vu_->set_label("VU");
  }
  vu_->signal_clicked().connect([b = vu_, state] { on_vu_toggle_clicked(*b, state); });
  right->append(*vu_);
  right->append(*tool_button("chart.svg", "tool.reportes", "ov-informes"));

  // The processor button shows the logo in colour while the processor is on, in grey while off.
  auto* dsp_button = icon_button(dsp_switch_image(dsp_on), tr(dsp_on ? "tip.dsp_on" : "tip.dsp_off"), 40);
  if (dsp_on) dsp_button->add_css_class("processor-on");
  dsp_button->signal_clicked().connect([dsp_button, state] { on_dsp_toggle_clicked(*dsp_button, state); });
  right->append(*dsp_button);
  auto* dsp_settings = icon_button(icono("faders.svg"), "Configurar procesador DSP", 40);
  dsp_settings->signal_clicked().connect([this, state] { on_dsp_settings_clicked(*this, state); });
  right->append(*dsp_settings);
  return right;
}

void MainWindow::build_camera_bar() {
  // Read once: a device plugged in later shows after a restart.
  CameraRowState& camera_row = video_->camera_row;
  camera_row.devices = video_device_list(options_.video_device_prefix);
  camera_row.archivo = camera_config_path(options_.home);
  camera_row.config = cargar_camera_config(camera_row.archivo, options_.video_device_prefix);
  const auto& devices = camera_row.devices;
  camera_buttons_ = std::make_shared<CameraButtons>();
  camera_buttons_->state = state_;
  camera_buttons_->video = video_;
  camera_buttons_->data_folder = data_folder(options_.home);
  camera_buttons_->devices = [video = video_] {
    // The shared assignment as the settings popover left it, read at the press.
    const CameraConfig& cfg = video->camera_row.config;
    return std::array<std::string, 4>{cfg.cam1, cfg.cam2, cfg.cam3, cfg.cam4};
  };
  watch_camera_failures(camera_buttons_);
  camera_bar_ = hbox(6);
  camera_bar_->set_margin_start(4);
  camera_bar_->set_margin_end(4);
  camera_bar_->set_margin_top(2);
  camera_bar_->set_margin_bottom(2);
  camera_bar_->append(*label("📹"));
  build_camera_toggles();
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_camera_assign_popover());
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_multicam_popover());
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_pip_popover());
  camera_bar_->set_visible(!devices.empty());
  root_->append(*camera_bar_);
}

// CAM1 to CAM4.
void MainWindow::build_camera_toggles() {
  for (int slot = 1; slot <= 4; ++slot) {
    const std::string name = "CAM" + std::to_string(slot);
    auto* t = Gtk::make_managed<Gtk::ToggleButton>(name);
    t->set_size_request(52, 30);
    t->add_css_class("global-icon-btn");
    camera_ctl_->botones[static_cast<std::size_t>(slot - 1)] = t;
    camera_buttons_->cams[static_cast<std::size_t>(slot - 1)] = t->gobj();
    t->signal_toggled().connect([b = camera_buttons_, slot] { on_camera_toggled(*b, slot); });
    camera_bar_->append(*t);
  }
}

// "⚙": the device of each camera.
Gtk::MenuButton* MainWindow::build_camera_assign_popover() {
  auto* assign = vbox(6);
  assign->set_margin(10);
  assign->set_size_request(280, -1);
  for (int slot = 1; slot <= 4; ++slot) {
    auto* row = hbox(6);
    auto* l = label("CAM" + std::to_string(slot) + ":");
    l->set_width_chars(5);
    row->append(*l);
    auto* combo = device_combo("— ninguno —", video_->camera_row.devices);
    camera_ctl_->combos[static_cast<std::size_t>(slot - 1)] = combo;
    row->append(*combo);
    assign->append(*row);
  }
  camera_ctl_->video = video_;
  conectar_controles_camara(camera_ctl_);
  return menu_button("⚙", "Asignar dispositivos a cada CAM", 30, 30, *assign);
}

// "📐": the multicam layouts and the button that takes any camera or composition off air.
Gtk::MenuButton* MainWindow::build_multicam_popover() {
  auto* layouts = vbox(6);
  layouts->set_margin(10);
  layouts->append(*label("Layout multi-cámara", "status-label"));
  layouts->append(*hsep());
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(4);
  grid->set_column_spacing(4);
  grid->set_halign(Gtk::Align::CENTER);
  for (int i = 0; i < kMulticamLayoutCount; ++i) {
    const auto& info = multicam_layout_info(*multicam_layout_from_index(i));
    auto* b = Gtk::make_managed<Gtk::Button>(Glib::ustring(std::string(info.label)));
    b->set_tooltip_text(Glib::ustring(std::string(info.tooltip)));
    b->set_size_request(58, 38);
    b->add_css_class("global-icon-btn");
    b->signal_clicked().connect([c = camera_buttons_, i] {
      if (auto layout = multicam_layout_from_index(i)) on_multicam_layout_clicked(*c, *layout);
    });
    grid->attach(*b, i % 3, i / 3);
  }
  layouts->append(*grid);
  layouts->append(*hsep());
  auto* off = Gtk::make_managed<Gtk::Button>("✕  Desactivar multi-cam");
  off->add_css_class("global-icon-btn");
  off->set_tooltip_text("Volver al video del programa");
  off->signal_clicked().connect([c = camera_buttons_] { on_camera_off_clicked(*c); });
  layouts->append(*off);
  auto* multicam = menu_button("📐", "Seleccionar layout multi-cámara", 30, 30, *layouts);
  camera_buttons_->multicam = GTK_WIDGET(multicam->gobj());
  return multicam;
}

// "PIP": the picture-in-picture camera, started at once when its settings say so.
Gtk::MenuButton* MainWindow::build_pip_popover() {
  auto pip_controls = std::make_shared<PipControls>();
  pip_controls->video = video_;
  pip_controls->settings = cargar_pip_config(pip_config_path(options_.home));
  pip_controls->save = [file = pip_config_path(options_.home)](const PipConfig& cfg) {
    (void)guardar_pip_config(cfg, file);  // a failure is logged; the setting stays in use
  };
  if (pip_controls->settings.activo && !pip_controls->settings.cam_device.empty()) {
    activar_pip(*video_, pip_controls->settings.cam_device, pip_geometry_of(pip_controls->settings));
  }
  auto* pip = vbox(8);
  pip->set_margin(12);
  pip->set_size_request(300, -1);
  auto* pip_row = hbox(8);
  auto* pip_lbl = label("Mostrar cámara PIP");
  pip_lbl->set_hexpand(true);
  pip_lbl->set_halign(Gtk::Align::START);
  pip_row->append(*pip_lbl);
  auto* pip_switch = Gtk::make_managed<Gtk::Switch>();
  pip_row->append(*pip_switch);
  pip->append(*pip_row);
  pip->append(*hsep());
  pip->append(*label("Cámara:"));
  auto* pip_camera = device_combo("— ninguna —", video_->camera_row.devices);
  pip->append(*pip_camera);
  pip->append(*hsep());
  auto* pip_size = hbox(8);
  pip_size->append(*label("Tamaño:"));
  auto* pip_scale = percent_scale(10, 80, 25, 5);
  pip_size->append(*pip_scale);
  pip->append(*pip_size);
  pip->append(*label("Posición:"));
  auto* pip_combo = Gtk::make_managed<Gtk::ComboBoxText>();
  for (const auto& [id, text] :
       std::initializer_list<std::pair<const char*, const char*>>{{"TL", "Arriba izquierda"},
                                                                  {"TR", "Arriba derecha"},
                                                                  {"BL", "Abajo izquierda"},
                                                                  {"BR", "Abajo derecha"},
                                                                  {"Center", "Centro"},
                                                                  {"Custom", "Personalizada"}}) {
    pip_combo->append(id, text);
  }
  pip->append(*pip_combo);
  auto* pip_xy = xy_row(16, 16);
  pip->append(*pip_xy);
  auto* pip_button = menu_button("PIP", "Cámara superpuesta sobre el video (picture-in-picture)", 38, 30, *pip);
  pip_controls->on = pip_switch->gobj();
  pip_controls->camera = pip_camera->gobj();
  pip_controls->size = GTK_RANGE(pip_scale->gobj());
  pip_controls->position = pip_combo->gobj();
  const auto pip_spins = spins_of(*pip_xy);
  pip_controls->x = pip_spins.at(0)->gobj();
  pip_controls->y = pip_spins.at(1)->gobj();
  pip_controls->custom_row = GTK_WIDGET(pip_xy->gobj());
  pip_controls->button = GTK_WIDGET(pip_button->gobj());
  connect_pip_controls(pip_controls);
  // The projection window reads the logo and PIP settings again when it opens.
  video_->projection_overlays =
      ProjectionOverlays{[home = options_.home](VideoState& video, GtkPicture* /*logo*/) {
                           aplicar_logo_config(video, cargar_logo_config(logo_config_path(home)));
                         },
                         [home = options_.home] { return pip_geometry_of(cargar_pip_config(pip_config_path(home))); }};
  return pip_button;
}

void MainWindow::build_lists_row() {
  auto* row = hbox(8);
  row->set_vexpand(true);
  row->append(*tick_.video_revealer);
  row->append(*build_queue_frame(*row));
  row->append(*build_side_panes());
  root_->append(*row);
}

// The queue with its header (total, clear, refill) and its drop targets; `row` (the lists row) takes drops too.
Gtk::Frame* MainWindow::build_queue_frame(Gtk::Box& row) {
  auto state = state_;
  const fs::path home = options_.home;

  auto* queue_frame = Gtk::make_managed<Gtk::Frame>();
  queue_frame->add_css_class("list-frame");
  queue_frame->set_expand(true);
  auto* queue_box = vbox(0);
  queue_box->set_vexpand(true);
  auto* header = hbox(4);
  header->add_css_class("playlist-header");
  auto* title = label(tr("playlist.titulo"));
  title->set_hexpand(true);
  title->set_halign(Gtk::Align::START);
  header->append(*title);
  tick_.queue_total = label(tr("playlist.total") + ": 00:00", "playlist-total-dur");
  tick_.queue_total->set_halign(Gtk::Align::END);
  header->append(*tick_.queue_total);
  auto* clear = icon_button(icono("vaciar.svg"), tr("tool.vaciar_playlist"), 28);
  clear->add_css_class("vaciar-playlist-btn");
  clear->signal_clicked().connect([home, state] { on_clear_queue_clicked(home, state); });
  header->append(*clear);
  refill_ = icon_toggle_button(icono("robot-arm.svg"), tr("tool.auto_refill"), 28);
  refill_->add_css_class("refill-auto-btn");
  std::error_code ec;
  refill_->set_active(fs::exists(tmp_folder(home) / "pause_refill", ec));
  refill_->signal_toggled().connect([home, t = refill_] { on_refill_pause_toggled(home, *t); });
  header->append(*refill_);
  queue_box->append(*header);
  tick_.queue_list = Gtk::make_managed<QueuePanel>(state, home, this);
  Gtk::ScrolledWindow* scroll = &tick_.queue_list->scroll();
  queue_box->append(*tick_.queue_list);
  queue_frame->set_child(*queue_box);
  const std::pair<Gtk::Widget*, QueueDropArea> drop_areas[] = {{&tick_.queue_list->view(), QueueDropArea::List},
                                                               {scroll, QueueDropArea::Scroll},
                                                               {queue_frame, QueueDropArea::Frame},
                                                               {&row, QueueDropArea::ListsRow}};
  for (const auto& [target, area] : drop_areas) {
    const QueueDropContext where{area, tick_.queue_list, queue_frame, target};
    auto text_drop = Gtk::DropTarget::create(Glib::Value<Glib::ustring>::value_type(),
                                             Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    text_drop->signal_drop().connect(
        [home, state, where](const Glib::ValueBase& v, double x, double y) {
          return on_queue_drop(home, state, where, v, x, y);
        },
        false);
    target->add_controller(text_drop);
    auto file_drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    file_drop->signal_drop().connect(
        [home, state, where](const Glib::ValueBase& v, double x, double y) {
          return on_queue_drop(home, state, where, v, x, y);
        },
        false);
    target->add_controller(file_drop);
  }
  return queue_frame;
}

// The breaks above, the waiting and emergent events below (shown only when there are some).
Gtk::Paned* MainWindow::build_side_panes() {
  auto state = state_;
  const fs::path home = options_.home;

  auto* pane = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::VERTICAL);
  pane->set_wide_handle(true);
  pane->set_expand(true);
  auto* breaks_frame = Gtk::make_managed<Gtk::Frame>(tr("panel.comerciales_tandas"));
  breaks_frame->add_css_class("list-frame");
  breaks_frame->set_expand(true);
  auto* breaks_scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  breaks_scroll->set_vexpand(true);
  // 60 rather than 120: with the events pane shown, the lists row of a 678-pixel window holds both panes
  // whole only so.
  breaks_scroll->set_min_content_height(60);
  // The cards fit the panel's width, never scroll sideways: with the television picture beside them the panel
  // is narrow, and a sideways scroll hid the ends of texts and buttons past its edge.
  breaks_scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  if (auto* title = dynamic_cast<Gtk::Label*>(breaks_frame->get_label_widget())) {
    title->set_ellipsize(Pango::EllipsizeMode::END);
  }
  tick_.breaks_box = vbox(4);
  tick_.breaks_box->set_margin(4);
  tick_.breaks_box->set_vexpand(true);
  breaks_scroll->set_child(*tick_.breaks_box);
  breaks_frame->set_child(*breaks_scroll);
  pane->set_start_child(*breaks_frame);

  tick_.events_pane = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::VERTICAL);
  tick_.events_pane->set_wide_handle(true);
  tick_.events_pane->set_position(120);
  tick_.events_pane->set_visible(false);
  auto events_frame = [](const Glib::ustring& title, Gtk::ListBox*& list) {
    auto* frame = Gtk::make_managed<Gtk::Frame>(title);
    frame->add_css_class("list-frame");
    frame->set_expand(true);
    auto* s = Gtk::make_managed<Gtk::ScrolledWindow>();
    s->set_vexpand(true);
    s->set_min_content_height(40);
    list = Gtk::make_managed<Gtk::ListBox>();
    list->add_css_class("queue-list");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    s->set_child(*list);
    frame->set_child(*s);
    return frame;
  };
  auto* waiting = events_frame(tr("panel.eventos_espera"), tick_.waiting_events);
  auto* emergent = events_frame(tr("panel.eventos"), tick_.emergent_events);
  agregar_menu_vaciar(*waiting, home, PendingList::EventosEspera, "Eventos en espera", state);
  agregar_menu_vaciar(*emergent, home, PendingList::Eventos, "Eventos", state);
  tick_.events_pane->set_start_child(*waiting);
  tick_.events_pane->set_end_child(*emergent);
  pane->set_end_child(*tick_.events_pane);
  // Neither pane is squeezed below what it needs to show its title and a row: a shrunk pane was cut off.
  pane->set_shrink_start_child(false);
  pane->set_shrink_end_child(false);
  // Height the window gains goes to the breaks; the events keep what they need.
  pane->set_resize_end_child(false);
  tick_.events_pane->set_shrink_start_child(false);
  tick_.events_pane->set_shrink_end_child(false);
  return pane;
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

bool MainWindow::on_close() {
  stop_timers();
  // The air stops before its pipelines are taken: nothing on its thread starts or holds one after this.
  if (options_.air_thread) stop_air_thread();
  release_all_pipelines(state_);
  return false;  // let the window close
}

void on_activate(const Glib::RefPtr<Gtk::Application>& app, const SharedClientOrigin& origin) {
  for (auto* w : app->get_windows()) {
    if (auto* main = dynamic_cast<MainWindow*>(w)) {
      main->present();
      return;
    }
  }
  build_ui(app, origin);
}

MainWindow* build_ui(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin, BuildOptions options) {
  auto* window = new MainWindow(app, std::move(origin), std::move(options));
  ui::borrar_al_ocultar(window);
  window->present();
  window->start_timers_after_present();
  return window;
}

}  // namespace ov

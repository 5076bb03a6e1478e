// The main window's toolbar: the playback buttons, the television break, the tool launchers, the settings, the
// meters' switch and the processor. The logo and claqueta popovers it also holds are built with the video's
// controls (main_window_video.cpp).
// thread: GTK main thread.

#include <gdk/gdk.h>

#include <memory>
#include <string>

#include "estudio/automation/break_player.hpp"
#include "estudio/automation/pisador.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/automation/tv_break.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/main_window_parts.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/tool_launchers.hpp"
#include "estudio/video/projection.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

using i18n::tr;
using window_parts::hbox;
using window_parts::label;
using window_parts::vsep;

// The screens the display has, at least one: the projection needs a second to go to.
int monitor_count() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  const guint n = g_list_model_get_n_items(gdk_display_get_monitors(display));
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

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

}  // namespace ov

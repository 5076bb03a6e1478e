#include "estudio/ui/cue_window.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>

#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "common/text.hpp"
#include "estudio/automation/main_tick_core.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/ui/config_form.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/settings.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {

namespace {

struct CueWindow {
  SharedElement pipeline;  // this window's own pipeline
  SharedAppState state;
  Gtk::Window* window = nullptr;
  Glib::RefPtr<Gtk::Adjustment> adjustment;
  Gtk::Label* time = nullptr;
  Gtk::Label* same_output = nullptr;  // null once the window is gone
  sigc::connection timer;
  bool released = false;
};

gint64 whole_secs(GstElement* p, bool duration) {
  gint64 ns = 0;
  const bool ok = duration ? gst_element_query_duration(p, GST_FORMAT_TIME, &ns)
                           : gst_element_query_position(p, GST_FORMAT_TIME, &ns);
  if (!ok || ns <= 0) return 0;
  return ns / GST_SECOND;
}

// Lets this window's pipeline go: out of the state's cue slot when it is still there (a newer
// pre-listen holds the slot otherwise and keeps playing), then released in any case, so a pipeline
// that left the slot some other way never plays on behind a closed window.
void release(CueWindow& cw) {
  if (cw.released) return;
  cw.released = true;
  cw.timer.disconnect();
  SharedElement own = std::move(cw.pipeline);
  // The slot is the air's: it lets the pipeline go there, and the window does not wait for its state.
  post_to_air([state = cw.state, own = std::move(own)]() mutable {
    {
      auto st = state->lock();
      if (st->pipelines.cue == own) st->pipelines.cue.reset();
    }
    shutdown_pipeline(std::move(own));
  });
}

bool on_cue_tick(CueWindow& cw) {
  if (!cw.pipeline) return false;
  GstElement* p = cw.pipeline.get();
  const gint64 pos = whole_secs(p, false);
  const gint64 dur = whole_secs(p, true);
  const gint64 top = std::max<gint64>(dur, 1);
  cw.adjustment->set_upper(static_cast<double>(top));
  cw.adjustment->set_value(static_cast<double>(pos));
  cw.time->set_text(cue_time_text(pos, dur));

  GstBusPtr bus(gst_element_get_bus(p));
  while (bus) {
    GstMessage* msg = gst_bus_pop(bus.get());
    if (msg == nullptr) break;
    const bool eos = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    gst_message_unref(msg);
    if (eos) {
      release(cw);
      cw.window->close();
      return false;
    }
  }
  return cw.window->get_visible();
}

// Whether the cue output plays where the programme goes. Reads the settings and asks `pactl` for the
// default device, so it runs on a short-lived thread and shows its answer from the main loop.
void warn_when_cue_is_main_output(const std::shared_ptr<CueWindow>& cw) {
  try {
    run_off_loop<bool>(
        cw,
        [] {
          auto [main, cue] = read_device_config();
          std::optional<std::string> default_sink;
          // Only an automatic output beside a named one needs to know which device is the default.
          if (main.has_value() != cue.has_value()) default_sink = read_default_sink(std::chrono::seconds(5));
          return cue_shares_main_output(main, cue, default_sink);
        },
        [weak = std::weak_ptr<CueWindow>(cw)](bool same) {
          if (auto w = weak.lock(); w && w->same_output != nullptr) w->same_output->set_visible(same);
        });
  } catch (const std::system_error& e) {
    log().warn("CUE: no se pudo comprobar la salida ({})", e.what());
  }
}

// The controls act on the window's own pipeline; closing the window lets it go.
void connect_cue_controls(const std::shared_ptr<CueWindow>& cw, Gtk::Scale& scale, Gtk::Button& pause,
                          Gtk::Button& stop) {
  pause.signal_clicked().connect([cw, pause = &pause] {
    if (!cw->pipeline) return;
    pause->set_label(i18n::tr(ov::toggle_pause(cw->pipeline.get()) ? "cue.btn_resume" : "cue.btn_pause"));
  });
  stop.signal_clicked().connect([cw] {
    release(*cw);
    cw->window->close();
  });
  scale.signal_change_value().connect(
      [cw](Gtk::ScrollType, double value) {
        if (cw->pipeline) {
          const gint64 secs = value > 0 ? static_cast<gint64>(std::trunc(value)) : 0;
          gst_element_seek_simple(cw->pipeline.get(), GST_FORMAT_TIME,
                                  static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                  secs * GST_SECOND);
        }
        return false;
      },
      false);
  cw->window->signal_close_request().connect(
      [cw] {
        release(*cw);
        return false;
      },
      false);
}

// Stops the pre-listen before this one and starts `uri` on a new cue pipeline in its place. Null when the pipeline
// cannot be built or started (error line).
SharedElement start_cue_pipeline(const std::string& uri, const SharedAppState& state) {
  // The pre-listen before this one stops: its slot is the air's, emptied there.
  post_to_air([state] {
    SharedElement previous;
    {
      auto st = state->lock();
      previous = std::exchange(st->pipelines.cue, nullptr);
    }
    if (previous) shutdown_pipeline(std::move(previous));
  });

  auto built = build_pipeline_cue(uri);
  if (!built) {
    log().error("CUE: error al crear pipeline: {}", built.error());
    return nullptr;
  }
  SharedElement pipeline = share_element(std::move(*built));
  // Going to PLAYING opens the file, which may be slow: never on the window's loop.
  if (!start_off_loop(pipeline)) return nullptr;
  post_to_air([state, pipeline] {
    SharedElement previous;
    {
      auto st = state->lock();
      previous = std::exchange(st->pipelines.cue, pipeline);
    }
    if (previous) shutdown_pipeline(std::move(previous));
  });
  log().info("CUE: reproduciendo {}", to_valid_utf8(uri));
  return pipeline;
}

// The window's position slider and time, its pause and stop buttons and the same-output notice, connected to the
// window's pipeline.
void build_cue_controls(const std::shared_ptr<CueWindow>& cw) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  box->set_margin(12);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  cw->adjustment = Gtk::Adjustment::create(0, 0, 100, 1, 5, 0);
  auto* scale = Gtk::make_managed<Gtk::Scale>(cw->adjustment, Gtk::Orientation::HORIZONTAL);
  scale->set_hexpand(true);
  scale->set_draw_value(false);
  ui::nombrar(*scale, i18n::tr("acc.seek_cue"));
  cw->time = Gtk::make_managed<Gtk::Label>("00:00 / 00:00");
  cw->time->add_css_class("time-label");
  top->append(*scale);
  top->append(*cw->time);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::CENTER);
  auto* pause = Gtk::make_managed<Gtk::Button>(i18n::tr("cue.btn_pause"));
  auto* stop = Gtk::make_managed<Gtk::Button>(i18n::tr("cue.btn_stop"));
  pause->add_css_class("control-btn");
  stop->add_css_class("control-btn");
  buttons->append(*pause);
  buttons->append(*stop);
  box->append(*top);
  box->append(*buttons);
  cw->same_output = make_cue_same_output_label();
  cw->same_output->set_max_width_chars(40);
  box->append(*cw->same_output);
  cw->window->set_child(*box);
  ui::nombrar_botones(*cw->window);
  connect_cue_controls(cw, *scale, *pause, *stop);
}

}  // namespace

Gtk::Label* make_cue_same_output_label() {
  auto* label = Gtk::make_managed<Gtk::Label>(i18n::tr("cue.same_output"));
  label->set_wrap(true);
  label->set_xalign(0);
  label->add_css_class("warning");
  // Its own colour rather than the theme's: the player's sheet gives labels no warning colour.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_foreground_new(0xffff, 0xb3b3, 0x0000));
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(label->gobj(), attrs);
  pango_attr_list_unref(attrs);
  label->set_visible(false);
  return label;
}

std::string cue_time_text(gint64 position_secs, gint64 duration_secs) {
  return time_text(static_cast<double>(std::max<gint64>(position_secs, 0))) + " / " +
         time_text(static_cast<double>(std::max<gint64>(duration_secs, 1)));
}

Gtk::Window* on_queue_cue_clicked(const std::string& path, const std::string& title, Gtk::Popover* popover,
                                  Gtk::Window* main_window, const SharedAppState& state) {
  if (popover != nullptr) popover->popdown();
  const std::string uri = path_to_uri(path);
  if (uri == "file://") return nullptr;
  SharedElement pipeline = start_cue_pipeline(uri, state);
  if (!pipeline) return nullptr;

  auto cw = std::make_shared<CueWindow>();
  cw->pipeline = pipeline;
  cw->state = state;
  auto* window = new Gtk::Window();
  cw->window = window;
  window->set_title(i18n::fill(i18n::tr("cue.win_title"), "{title}", to_valid_utf8(title)));
  if (main_window != nullptr) window->set_transient_for(*main_window);
  // As tall as its two rows need: 90 pixels cut the buttons (the window grew past it).
  window->set_default_size(340, -1);
  window->set_resizable(false);
  window->set_decorated(true);
  build_cue_controls(cw);
  // The window goes once hidden; the shared record outlives it in the handlers until they go with it.
  // A window hidden without a close request (its parent closing, a program hiding it) stops too: its tick
  // would write into the labels of a deleted window.
  ui::borrar_al_ocultar(window, [cw] {
    release(*cw);
    cw->same_output = nullptr;
  });
  cw->timer = Glib::signal_timeout().connect([cw] { return on_cue_tick(*cw); }, 300);
  warn_when_cue_is_main_output(cw);
  window->present();
  return window;
}

}  // namespace ov

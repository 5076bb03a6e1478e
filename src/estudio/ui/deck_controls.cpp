#include "estudio/ui/deck_controls.hpp"

#include <gst/gst.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

bool& loop_of(AppState& st, ActiveDeck deck) { return deck == ActiveDeck::A ? st.decks.a.loop : st.decks.b.loop; }

// Whole seconds of a slider value: truncated, negatives and NaN give 0.
gint64 seek_target_ns(double value) {
  if (!(value > 0)) return 0;
  const double secs = std::trunc(value);
  if (secs >= static_cast<double>(std::numeric_limits<gint64>::max() / GST_SECOND)) {
    return std::numeric_limits<gint64>::max() / GST_SECOND * GST_SECOND;
  }
  return static_cast<gint64>(secs) * GST_SECOND;
}

void seek(GstElement* pipeline, double value) {
  // The sound server's clock can come back from the flush run away (PulseAudio, on a busy machine): a sink
  // placed by it would then answer the seek target for good and hold back its end of stream, so the deck would
  // play out unheeded and stand silent. Sound goes on as its samples come instead, as a held start's does; a
  // picture keeps step with the clock.
  if (plays_sound_only(pipeline)) play_on_arrival(pipeline);
  gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                          seek_target_ns(value));
}

std::optional<std::size_t> parse_row_index(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (v > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(v);
}

std::string strip_file_scheme(std::string_view text) {
  text = trim_unicode(text);
  while (text.starts_with("file://")) text.remove_prefix(7);
  return std::string(text);
}

}  // namespace

std::optional<DeckDropText> parse_deck_drop_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  constexpr std::string_view kRow = "playlist-row:";
  if (trimmed.starts_with(kRow)) {
    const auto index = parse_row_index(trimmed.substr(kRow.size()));
    if (!index) return std::nullopt;
    return DropRow{*index};
  }
  const std::size_t nl = trimmed.find('\n');
  return DropPath{strip_file_scheme(trimmed.substr(0, nl))};
}

// Every control that changes the air posts its command to the air's thread: the window never waits for the
// air, and the air never runs inside a window handler.

void on_start_clicked(const SharedAppState& state) {
  post_to_air([state] { command_start(state); });
}

void on_next_clicked(const SharedAppState& state) {
  post_to_air([state] { command_next(state, NextFrom::Toolbar); });
}

void on_deck_next_clicked(const SharedAppState& state) {
  post_to_air([state] { command_next(state, NextFrom::Deck); });
}

void on_stop_general_clicked(const SharedAppState& state) {
  post_to_air([state] {
    interrupt_pautaje(state);
    auto st = state->lock();
    action_stop(*st, ActiveDeck::A);
    action_stop(*st, ActiveDeck::B);
    log().info("Stop General activado desde UI");
  });
}

void on_duck_toggled(Gtk::ToggleButton& toggle, const SharedAppState& state) {
  const bool duck_on = toggle.get_active();
  post_to_air([state, duck_on] {
    auto st = state->lock();
    st->settings.duck_on = duck_on;
    const double v = st->settings.duck_on ? st->settings.duck_volume : st->settings.volume;
    if (st->decks.a.pipeline) set_pipeline_volume(st->decks.a.pipeline.get(), v);
    if (st->decks.b.pipeline) set_pipeline_volume(st->decks.b.pipeline.get(), v);
  });
  if (auto tex = texture_from_bytes(icono(duck_on ? "microphone-on.svg" : "microphone.svg"), 26)) {
    auto* image = Gtk::make_managed<Gtk::Image>(tex);
    image->set_pixel_size(26);
    toggle.set_child(*image);
  }
}

void on_deck_play_clicked(const SharedAppState& state, ActiveDeck deck) {
  post_to_air([state, deck] { command_play(state, deck); });
}

void on_deck_pause_clicked(const SharedAppState& state, ActiveDeck deck) {
  post_to_air([state, deck] {
    // Pausing corks the output, which waits for the sound server's answer: done with the state let go.
    const SharedElement p = state->lock()->decks.at(deck).pipeline;
    if (!p) return;
    gst_element_set_state(p.get(), GST_STATE_PAUSED);
    auto st = state->lock();
    if (st->decks.at(deck).pipeline == p) st->decks.at(deck).state = DeckState::Paused;
  });
}

void on_deck_restart_clicked(const SharedAppState& state, ActiveDeck deck) {
  post_to_air([state, deck] {
    // The seek flushes the sink, which waits for the sound server: done with the state let go.
    const SharedElement p = state->lock()->decks.at(deck).pipeline;
    if (p) {
      seek(p.get(), 0);
      gst_element_set_state(p.get(), GST_STATE_PLAYING);
    }
    auto st = state->lock();
    // A paused deck plays again: its state must say so, or the watchdogs and the status treat it as paused.
    if (p && st->decks.at(deck).pipeline == p) st->decks.at(deck).state = DeckState::Playing;
    st->sequencer.advance_pending = false;
    st->on_air.started = MonoClock::now();
  });
}

void on_deck_stop_clicked(const SharedAppState& state, ActiveDeck deck) {
  post_to_air([state, deck] {
    auto st = state->lock();
    action_stop(*st, deck);
  });
}

void on_deck_stop_after_clicked(const SharedAppState& state) {
  post_to_air([state] {
    auto st = state->lock();
    st->decks.stop_after = !st->decks.stop_after;
    log().info("Stop al final del tema: {}", st->decks.stop_after ? "activado" : "cancelado");
  });
}

void on_deck_loop_clicked(Gtk::Button& button, const SharedAppState& state, ActiveDeck deck) {
  // The button shows the flag the operator set: its look is the window's record of it.
  const bool loop = !button.has_css_class("deck-icon-btn-active");
  post_to_air([state, deck, loop] { loop_of(*state->lock(), deck) = loop; });
  if (loop) {
    button.remove_css_class("deck-icon-btn");
    button.add_css_class("deck-icon-btn-active");
    set_button_icon(button, icono("deck-loop-on.svg"), 44);
  } else {
    button.remove_css_class("deck-icon-btn-active");
    button.add_css_class("deck-icon-btn");
    set_button_icon(button, icono("deck-loop.svg"), 44);
  }
  log().info("Deck {}: loop {}", deck_letter(deck), loop ? "activado" : "desactivado");
}

bool on_deck_seek(const SharedAppState& state, ActiveDeck deck, double value) {
  // The seek flushes the sink, which waits for the sound server: done with the state let go.
  post_to_air([state, deck, value] {
    const SharedElement p = state->lock()->decks.at(deck).pipeline;
    if (p) seek(p.get(), value);
  });
  return false;
}

bool on_comm_seek(const SharedAppState& state, double value) {
  post_to_air([state, value] {
    const SharedElement p = state->lock()->pipelines.comm;
    if (p) seek(p.get(), value);
  });
  return false;
}

namespace {

// The frame a drop came to, if any, followed without keeping it alive.
struct WeakWidget {
  std::shared_ptr<GWeakRef> ref;
  bool given = false;
};

WeakWidget weak_widget(Gtk::Widget* widget) {
  auto ref = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(ref.get(), widget != nullptr ? widget->gobj() : nullptr);
  return {ref, widget != nullptr};
}

// A dropped entry on the air: while a break or events play the operator is asked first (the dialog's parent is
// the frame that got the drop); otherwise it airs on the deck not on air. A row payload that did not come from
// our own drag names the entry at its place now (`index`, when `ref` is none).
void play_dropped(const SharedAppState& state, std::optional<QueueEntryRef> ref, std::size_t index,
                  const WeakWidget& parent) {
  bool running = false;
  {
    auto st = state->lock();
    if (!ref) {
      if (index >= st->sequencer.queue.size()) {
        log().warn("Drop en deck rechazado: la cola no tiene la entrada {}", index);
        return;
      }
      ref = queue_entry_ref(st->sequencer.queue, index);
    }
    running = st->sequencer.break_running || st->sequencer.events_running;
  }
  if (!running) {
    command_play_named(state, *ref);
    return;
  }
  run_on_window([state, ref = *ref, parent] {
    auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(parent.ref.get()));
    if (widget == nullptr && parent.given) return;  // the window closed meanwhile: the entry waits in the queue
    show_confirm_interrupt_dialog(widget != nullptr ? Glib::wrap(widget) : nullptr, state, ref);
    if (widget != nullptr) g_object_unref(widget);
  });
}

}  // namespace

bool on_deck_drop(const SharedAppState& state, ActiveDeck /*frame_deck*/, const Glib::ValueBase& value,
                  Gtk::Widget* parent) {
  std::optional<std::size_t> row;
  std::string path;
  const GValue* gv = value.gobj();
  if (G_VALUE_HOLDS(gv, G_TYPE_STRING)) {
    const char* text = g_value_get_string(gv);
    const auto parsed = text != nullptr ? parse_deck_drop_text(text) : std::nullopt;
    if (!parsed) {
      log().warn("Drop en deck rechazado: fila de la cola no válida '{}'", to_valid_utf8(text ? text : ""));
      return false;
    }
    if (const auto* r = std::get_if<DropRow>(&*parsed)) {
      row = r->index;
    } else {
      path = std::get<DropPath>(*parsed).path;
    }
  } else if (G_VALUE_HOLDS(gv, GDK_TYPE_FILE_LIST)) {
    auto* files = static_cast<GSList*>(g_value_get_boxed(gv));
    if (files != nullptr && files->data != nullptr) {
      if (char* p = g_file_get_path(G_FILE(files->data))) {
        path = p;
        g_free(p);
      }
    }
  } else {
    return false;
  }
  const WeakWidget parent_ref = weak_widget(parent);

  if (row) {
    // Our own row names the entry it showed: a start before the drop runs must not make it air the next one.
    std::optional<QueueEntryRef> ref = row_drag_entry(*row);
    if (!ref) {
      // A row payload from elsewhere: refused at once when the queue is plainly shorter, read without waiting.
      if (auto st = state->try_lock(); st && *row >= st->sequencer.queue.size()) {
        log().warn("Drop en deck rechazado: la cola no tiene la entrada {}", *row);
        return false;
      }
    }
    post_to_air([state, ref, index = *row, parent_ref] { play_dropped(state, ref, index, parent_ref); });
    return true;
  }

  std::error_code ec;
  if (path.empty() || !fs::exists(fs::path(path), ec)) {
    log().warn("Drop en deck rechazado: '{}' no existe", to_valid_utf8(path));
    return false;
  }
  if (const auto ok = check_line_path(path); !ok) {
    log().warn("Drop en deck rechazado: {}", ok.error());
    return false;
  }
  // The file is measured off the loop; it goes to the head of the queue (an edit of the queue file's current text)
  // and to the deck when that is done.
  std::weak_ptr<void> alive = state;
  run_off_loop<Track>(
      alive, [path] { return make_track_from_path(path); },
      [state, parent_ref](Track track) {
        post_to_air([state, parent_ref, track = std::move(track)]() mutable {
          // At the head, it is the first entry with its path.
          const QueueEntryRef ref{track.path, 0};
          {
            auto st = state->lock();
            if (const auto home = home_dir()) {
              std::vector<Track> tracks{std::move(track)};
              insert_queue_tracks(*st, state, queue_file_path(*home), 0, std::move(tracks), "Drop en deck");
            } else {
              st->sequencer.queue.insert(st->sequencer.queue.begin(), std::move(track));
              ++st->sequencer.queue_version;
            }
          }
          play_dropped(state, ref, 0, parent_ref);
        });
      });
  return true;
}

Gtk::Window* show_confirm_interrupt_dialog(Gtk::Widget* parent, const SharedAppState& state,
                                           const QueueEntryRef& entry) {
  auto* window = new Gtk::Window();
  window->set_title("Comerciales en curso");
  window->set_modal(true);
  window->set_default_size(380, -1);
  if (parent != nullptr) {
    if (auto* top = dynamic_cast<Gtk::Window*>(parent->get_root())) window->set_transient_for(*top);
  }
  ui::borrar_al_ocultar(window);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin_top(20);
  box->set_margin_bottom(16);
  box->set_margin_start(20);
  box->set_margin_end(20);
  auto* label = Gtk::make_managed<Gtk::Label>(i18n::tr("dlg.confirm_interrumpir"));
  label->set_wrap(true);
  box->append(*label);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(i18n::tr("btn.cancel"));
  auto* interrupt = Gtk::make_managed<Gtk::Button>(i18n::tr("btn.interrupt"));
  interrupt->add_css_class("control-btn");
  cancel->signal_clicked().connect([window] { window->close(); });
  // Decided when the operator answers, against what airs then: the entry where it stands, the deck not on air.
  interrupt->signal_clicked().connect([window, state, entry] {
    post_to_air([state, entry] { command_interrupt_and_play(state, entry); });
    window->close();
  });
  buttons->append(*cancel);
  buttons->append(*interrupt);
  box->append(*buttons);
  window->set_child(*box);
  window->present();
  return window;
}

}  // namespace ov

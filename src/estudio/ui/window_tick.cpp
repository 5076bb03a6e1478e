/*
 * Paints the player's window from the latest view the air handed over, one pass per timer run.
 * Each pass takes the view once and hands it to the header, meter, deck, title and queue painters,
 * while what was last shown stays in `MainTickMemory` so that much of the unchanged work is
 * skipped. The pending and commercial lists come from files: they are read off the loop and
 * painted later, when the answer returns. Order matters within a pass, since the deck painter
 * writes idle titles before the title painter adds the one on air. `on_main_tick` puts the air's
 * own run and its publishing in front of the same pass.
 */
#include "estudio/ui/window_tick.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "common/vu_leds.hpp"
#include "estudio/automation/main_tick_core.hpp"
#include "estudio/automation/queue_durations.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/valued_area.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Comparing first spares the label a new layout on runs where nothing moved. A null label is
// skipped, so a window may leave out labels it does not have.
void set_text(Gtk::Label* label, const Glib::ustring& text) {
  if (label != nullptr && label->get_text() != text) label->set_text(text);
}

// The upper bound goes first because an adjustment clamps its value to the present range: moving
// from 0–100 to 0–240 with a position of 180 would otherwise stick at 100.
void set_slider(const Glib::RefPtr<Gtk::Adjustment>& adj, double upper, double value) {
  if (!adj) return;
  adj->set_upper(upper);
  adj->set_value(value);
}

// GTK text has to be valid UTF-8, so a path in another encoding gets no tooltip rather than a
// damaged one.
void set_tooltip(Gtk::Label* label, const std::string& path) {
  if (label == nullptr) return;
  if (path.empty() || !is_valid_utf8(path)) {
    label->set_has_tooltip(false);
  } else {
    label->set_tooltip_text(path);
  }
}

// The widget's own class is the memory here: a call that asks for the look it already has changes
// nothing, so it can run on each tick.
void swap_class(Gtk::Widget* w, bool want_stop) {
  if (w == nullptr) return;
  if (want_stop && !w->has_css_class("deck-icon-btn-stop")) {
    w->remove_css_class("deck-icon-btn");
    w->add_css_class("deck-icon-btn-stop");
  } else if (!want_stop && w->has_css_class("deck-icon-btn-stop")) {
    w->remove_css_class("deck-icon-btn-stop");
    w->add_css_class("deck-icon-btn");
  }
}

void clear_rows(Gtk::ListBox& list) {
  while (auto* child = list.get_first_child()) list.remove(*child);
}

// What the window shows: the air's latest view, and the queue's entries when they changed since the panel last
// took them.
struct WindowView {
  // Shared ownership keeps this view alive for the whole pass, even if the air hands over a newer
  // one meanwhile.
  std::shared_ptr<const AirView> air;
  std::size_t queue_size = 0;
  // Unset means the rows stay as they are; set but empty means the queue was emptied and the rows
  // must go.
  std::optional<std::vector<Track>> queue;
};

// Nothing until the air handed over a view: the window never takes the state's lock, and shows the air's latest.
std::optional<WindowView> take_window_view(MainTickWidgets& w) {
  WindowView v;
  v.air = w.state->latest_view();
  if (!v.air) return std::nullopt;
  v.queue_size = v.air->queue ? v.air->queue->size() : 0;
  // A view without a queue counts as length 0 for the status line but leaves the panel's rows
  // alone.
  if (w.queue_list != nullptr && v.air->queue) {
    // Every change of the entries (an edit, a start, a remote edit, a reload of the file) moves the queue's
    // version, so a queue that stands still costs this run nothing however long it is.
    MainTickMemory& mem = w.memory;
    if (mem.queue_version != v.air->queue_version || mem.queue_length != v.queue_size) {
      mem.queue_version = v.air->queue_version;
      mem.queue_length = v.queue_size;
      v.queue = *v.air->queue;
    }
  }
  return v;
}

// The queue panel's rows and the queue's total length.
void show_queue(MainTickWidgets& w, const std::vector<Track>& queue) {
  std::vector<QueueRowData> rows;
  rows.reserve(queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Track& t = queue[i];
    // The first title and path are for display and may differ from the raw bytes; the raw path
    // goes along unchanged beside them, with the track's id.
    rows.push_back({i, to_valid_utf8(t.title), to_valid_utf8(t.path), t.duration, t.path, t.id});
  }
  w.queue_list->show_rows(std::move(rows));
  if (w.queue_total != nullptr) set_text(w.queue_total, "Total: " + time_text(queue_total(queue)));
}

// The clock, the video area and the back-to-programme button.
void show_header(MainTickWidgets& w, const AirView& v) {
  MainTickMemory& mem = w.memory;
  set_text(w.clock, Glib::DateTime::create_now_local().format("%H:%M:%S"));
  // The remembered version starts at the largest 64-bit number, so a record counting up from a low
  // one is applied on the first run.
  if (w.video && w.video->video_ver != mem.video_version) {
    mem.video_version = w.video->video_ver;
    if (w.video_revealer != nullptr) w.video_revealer->set_reveal_child(w.video->video_has_content);
  }
  // Compared with the memory, not with the button: the memory starts false, so the button has to
  // be built insensitive to agree with it until the first break.
  if (v.tv_break != mem.back_sensitive) {
    mem.back_sensitive = v.tv_break;
    if (w.back_to_program != nullptr) w.back_to_program->set_sensitive(v.tv_break);
  }
  if (w.client_origin) set_text(w.client_origin_label, w.client_origin->get());
}

// The memory starts off air, so the button keeps the icon it was built with until the first change
// to on air.
void show_start_button(MainTickWidgets& w, bool on_air) {
  MainTickMemory& mem = w.memory;
  if (on_air == mem.start_on_air) return;
  mem.start_on_air = on_air;
  if (w.start == nullptr) return;
  auto& texture = mem.start_icon[on_air ? 1 : 0];
  if (!texture) texture = texture_from_bytes(icono(on_air ? "power-on.svg" : "power.svg"), icon_pixel_size(36));
  // Two levels: the optional says whether decoding was tried, the pointer inside whether it
  // worked. A failed decode is remembered as null, is not repeated, and leaves the button's
  // present icon.
  if (*texture) {
    auto* image = Gtk::make_managed<Gtk::Image>(*texture);
    image->set_pixel_size(icon_pixel_size(36));
    w.start->set_child(*image);
  }
}

void show_commercial(MainTickWidgets& w, const AirView& v) {
  if (v.comm) {
    const double p = std::floor(query_secs(v.comm.get(), false).value_or(0));
    // At least 1, so an unknown length still gives the slider a range. A position of 12.7 s in
    // 30.4 s shows as 12 of 30; with neither known it is 0 of 1.
    const double d = std::max(std::floor(query_secs(v.comm.get(), true).value_or(0)), 1.0);
    set_text(w.comm_position, time_text(p));
    set_text(w.comm_duration, time_text(d));
    set_slider(w.comm_adjustment, d, p);
    // Without a label both titles keep their last text.
    if (!v.comm_label.empty()) {
      set_text(w.now_playing, "📢  " + to_valid_utf8(v.comm_label));
      set_text(w.comm_title, to_valid_utf8(v.comm_label));
    }
  } else {
    set_text(w.comm_position, "00:00");
    set_text(w.comm_duration, "00:00");
    set_slider(w.comm_adjustment, 100, 0);
    set_text(w.comm_title, i18n::tr("now.no_ad"));
  }
}

void show_meters(MainTickWidgets& w, bool stop_after) {
  double left = 0;
  double right = 0;
  {
    // The lock covers just the decay and the copy; it is released at the end of this block, before
    // any drawing.
    auto meters = w.state->meters()->lock();
    if (meters->vu_on) {
      // Each run takes 15 % off, so a peak falls gradually: 1.0 becomes 0.85, then 0.7225, and is
      // under half after five runs unless a new level is written.
      meters->vu_left = std::max(meters->vu_left * 0.85, 0.0);
      meters->vu_right = std::max(meters->vu_right * 0.85, 0.0);
    } else {
      meters->vu_left = 0;
      meters->vu_right = 0;
    }
    left = meters->vu_left;
    right = meters->vu_right;
  }
  // The cells are what the areas paint from, so they are filled before the redraw is queued.
  if (w.meter_left) *w.meter_left = left;
  if (w.meter_right) *w.meter_right = right;
  for (auto [area, level] : {std::pair{w.meter_left_area, left}, std::pair{w.meter_right_area, right}}) {
    if (area == nullptr) continue;
    area->queue_draw();
    tell_lit_share(*area, vu_lit_count(level), kVuLedCount);
  }
  swap_class(w.stop_at_end_a, stop_after);
  swap_class(w.stop_at_end_b, stop_after);
}

// Writes the title just for an empty deck; a loaded deck's title comes from `show_now_playing`,
// which knows which deck is on air.
void show_deck(MainTickWidgets& w, int i, const AirView::Deck& deck) {
  if (!deck.pipeline) {
    set_text(w.deck_title[i], i18n::tr(deck.stopped_after ? "now.stopped_after" : "now.no_track"));
    if (w.deck_title[i] != nullptr) w.deck_title[i]->set_has_tooltip(false);
    set_text(w.deck_position[i], "00:00");
    set_text(w.deck_duration[i], "00:00");
    set_slider(w.deck_adjustment[i], 100, 0);
    return;
  }
  const double p = std::floor(query_secs(deck.pipeline.get(), false).value_or(0));
  const double d = std::max(std::floor(item_length_secs(deck.pipeline.get()).value_or(0)), 1.0);
  set_text(w.deck_position[i], time_text(p));
  set_text(w.deck_duration[i], time_text(d));
  set_slider(w.deck_adjustment[i], d, p);
}

// The title on air, the decks' titles and the status line.
void show_now_playing(MainTickWidgets& w, const AirView& v, std::size_t queue_size) {
  const std::string queue_count = std::to_string(queue_size) + " temas en cola";
  // During a commercial `show_commercial` owns the now-playing text; the status line and station
  // name wait too.
  if (v.comm) return;
  const bool stopped_after = v.decks[0].stopped_after || v.decks[1].stopped_after;
  if (v.decks[0].pipeline || v.decks[1].pipeline) {
    if (v.title.empty()) return;
    const std::string title = to_valid_utf8(v.title);
    set_text(w.now_playing, "▶  " + title);
    // During a crossfade both decks are loaded, but the view's title belongs to the active one;
    // the other keeps the text it had.
    const int i = v.active == ActiveDeck::B ? 1 : 0;
    set_text(w.deck_title[i], title);
    set_tooltip(w.deck_title[i], v.path);
    set_text(w.status, "▶ " + queue_count);
  } else {
    set_text(w.now_playing, i18n::tr(stopped_after ? "now.stopped_end" : "now.app_name"));
    // A deck that stopped after its track keeps the text `show_deck` has just given it.
    if (!v.decks[0].stopped_after) set_text(w.deck_title[0], i18n::tr("now.no_track"));
    if (!v.decks[1].stopped_after) set_text(w.deck_title[1], i18n::tr("now.no_track"));
    set_text(w.status, queue_count);
  }
  set_text(w.station_name, to_valid_utf8(v.station_name));
}

// The three lists as the window shows them, read off its loop: a list on a slow disk would freeze the window.
struct ListsRead {
  std::string commercial_text;
  std::vector<std::string> waiting;
  std::vector<std::string> emergent;
};

// Runs off the main loop, so it touches no widget and returns plain data. A commercial list that
// cannot be read gives empty text, the same as an empty list.
ListsRead read_lists(const fs::path& tmp) {
  ListsRead r;
  if (auto list = read_text_file(tmp / player_files::kCommercials)) r.commercial_text = std::move(*list);
  r.waiting = pending_entries(tmp / player_files::kWaitingEvents);
  r.emergent = pending_entries(tmp / player_files::kEvents);
  return r;
}

void show_lists(MainTickWidgets& w, const fs::path& tmp, ListsRead read) {
  MainTickMemory& mem = w.memory;
  // The built flag covers the first run: the remembered list starts empty, so an empty commercial
  // list would otherwise look unchanged and the panel would not be built.
  if (w.breaks_box != nullptr && (!mem.breaks_built || read.commercial_text != mem.commercial_list ||
                                  mem.breaks_runs >= MainTickMemory::kBreaksRebuildRuns)) {
    mem.breaks_built = true;
    mem.breaks_runs = 0;
    mem.commercial_list = std::move(read.commercial_text);
    refresh_tandas_box(*w.breaks_box, w.home, w.state);
  }
  // The pane is shared by both lists and hides when neither has an entry.
  const bool shown = !read.waiting.empty() || !read.emergent.empty();
  if (w.waiting_events != nullptr)
    show_pending_list(*w.waiting_events, tmp / player_files::kWaitingEvents, read.waiting, mem.waiting_list);
  if (w.emergent_events != nullptr)
    show_pending_list(*w.emergent_events, tmp / player_files::kEvents, read.emergent, mem.emergent_list);
  if (w.events_pane != nullptr && w.events_pane->get_visible() != shown) w.events_pane->set_visible(shown);
}

// The break panel, the two event lists and their pane: read when the watch saw a change, and at least every 30 s
// (coming breaks enter the panel's four hours), one read at a time.
void refresh_lists(MainTickWidgets& w, const fs::path& tmp, bool look) {
  MainTickMemory& mem = w.memory;
  ++mem.breaks_runs;
  if (!look && mem.breaks_runs < MainTickMemory::kBreaksRebuildRuns) return;
  if (mem.lists_reading) return;
  // The token lives in `w`'s own memory, which is what lets the answer below hold `w` by
  // reference: when the memory goes, the token goes and the answer is dropped.
  mem.lists_reading = std::make_shared<int>(0);
  run_off_loop<ListsRead>(
      mem.lists_reading, [tmp] { return read_lists(tmp); },
      [&w, tmp](ListsRead read) {
        // Cleared before painting, so a later run can start the next read.
        w.memory.lists_reading.reset();
        show_lists(w, tmp, std::move(read));
      });
}

void show_window(MainTickWidgets& w, bool look) {
  const auto view = take_window_view(w);
  // Before the first view even the clock stays as it was built.
  if (!view) return;
  const AirView& v = *view->air;
  show_header(w, v);
  // Volumes are fractions shown as whole percentages, 0.8 as 80; the crossfade is in seconds with
  // one decimal.
  set_text(w.volume, i18n::fill(i18n::tr("vol.fmt"), {{"{up}", fixed_decimals(v.volume * 100, 0)},
                                                      {"{dn}", fixed_decimals(v.duck_volume * 100, 0)},
                                                      {"{mix}", fixed_decimals(v.crossfade_secs, 1)}}));
  show_start_button(w, v.on_air);
  show_commercial(w, v);
  show_meters(w, v.stop_after);
  show_deck(w, 0, v.decks[0]);
  show_deck(w, 1, v.decks[1]);
  show_now_playing(w, v, view->queue_size);
  if (view->queue) show_queue(w, *view->queue);
  refresh_lists(w, tmp_folder(w.home), look);
}

}  // namespace

bool on_window_tick(MainTickWidgets& w) {
  const bool look = !w.watch || w.watch->should_look();
  show_window(w, look);
  return true;
}

bool on_main_tick(MainTickWidgets& w) {
  // Files are read only when the watch saw a change (or at its slow fallback poll).
  const bool look = !w.watch || w.watch->should_look();
  const bool on = run_air_tick(w.home, w.state, look, w.air_memory);
  // Published before the window is painted, so this pass shows the run that has just ended, and
  // also published when that run returned false.
  publish_air_view(w.state, w.air_memory);
  // False skips the painting of this run; the timer goes on.
  if (!on) return true;
  show_window(w, look);
  return true;
}

void show_pending_list(Gtk::ListBox& list, const fs::path& file, const std::vector<std::string>& entries,
                       std::string& last_text) {
  std::string text = join_lines(entries);
  // `last_text` belongs to the caller, one per panel, and must start empty along with an empty
  // list.
  if (text == last_text) return;
  last_text = std::move(text);
  clear_rows(list);
  const std::size_t n = entries.size();
  // Plain pointers to the labels of the rows built below, which the list owns; they may be used
  // just as long as those rows stand.
  std::vector<std::pair<Gtk::Label*, Gtk::Label*>> cells;
  cells.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& entry = entries[i];
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* name = Gtk::make_managed<Gtk::Label>(to_valid_utf8(quick_name_for_queue_line(entry)));
    name->set_halign(Gtk::Align::START);
    name->set_hexpand(true);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    name->set_tooltip_text(to_valid_utf8(entry));
    auto* dur = Gtk::make_managed<Gtk::Label>(std::string("—"));
    cells.emplace_back(name, dur);
    dur->add_css_class("queue-dur-label");
    dur->set_halign(Gtk::Align::END);
    Gtk::Button* up = icon_button(icono("queue-up.svg"), "Subir en la cola", 24);
    Gtk::Button* down = icon_button(icono("queue-down.svg"), "Bajar en la cola", 24);
    up->add_css_class("queue-action-btn");
    down->add_css_class("queue-action-btn");
    // With three entries, row 0 cannot go up and row 2 cannot go down; a single entry has both
    // off. This also keeps the unsigned `i - 1` below from wrapping around.
    up->set_sensitive(i != 0);
    down->set_sensitive(i + 1 < n);
    // Swaps lines in the file and leaves the rows alone; they follow when a later read brings the
    // new order.
    up->signal_clicked().connect([file, i] {
      if (const auto s = swap_lines_in_file(file, i - 1, i); !s) log().warn("{}: {}", file.string(), s.error());
    });
    down->signal_clicked().connect([file, i] {
      if (const auto s = swap_lines_in_file(file, i, i + 1); !s) log().warn("{}: {}", file.string(), s.error());
    });
    box->append(*name);
    box->append(*dur);
    box->append(*up);
    box->append(*down);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    if (i == 0) row->add_css_class("playing-row");
    list.append(*row);
  }
  // Names and lengths are measured off the loop (a file on a hung mount would freeze the window and the
  // tick with it); a newer rebuild of the list drops the token, and with it this answer.
  auto token = std::make_shared<int>(0);
  // The list owns a heap copy of the token. Setting the key again, or destroying the list, deletes
  // that copy. The old rows were removed earlier in this same call, with no return to the loop in
  // between, so no late answer can reach their labels.
  g_object_set_data_full(G_OBJECT(list.gobj()), "ov-lengths-token", new std::shared_ptr<int>(token),
                         [](gpointer p) { delete static_cast<std::shared_ptr<int>*>(p); });
  queue_lines_info_async(entries, token, [cells = std::move(cells)](std::vector<QueueLineInfo> info) {
    for (std::size_t i = 0; i < info.size() && i < cells.size(); ++i) {
      set_text(cells[i].first, to_valid_utf8(info[i].name));
      // A length of zero or less keeps the dash.
      set_text(cells[i].second, info[i].seconds > 0 ? time_text(info[i].seconds) : std::string("—"));
    }
  });
}

}  // namespace ov

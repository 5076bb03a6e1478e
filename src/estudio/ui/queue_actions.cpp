/*
 * Carries out what the operator does to the play queue: row menu commands, drags, dropped files,
 * stream and playlist insertion, clearing, and the switch that pauses refilling. A widget handler
 * notes the entry meant as a `QueueEntryRef` and hands a closure to `post_to_air`; that closure
 * takes the state lock, finds the entry again and changes the queue. Each direct change to the
 * vector goes with a step of `queue_version` and a `QueueFileEdit` posted under the same lock, so
 * memory and file get the same change. Reading playlists and probing files go through
 * `run_off_loop` first, and their result is posted to the air afterwards. `queue_insert` and
 * `queue_clear` take the lock themselves, while the helpers marked "Called locked" need it held
 * already.
 */
#include "estudio/ui/queue_actions.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/file_choosers.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/queue_panel.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Gives an empty string both for a value that is not a string and for a string value holding null,
// so callers need no null check.
std::string text_of(const Glib::ValueBase& value) {
  const GValue* gv = value.gobj();
  if (!G_VALUE_HOLDS(gv, G_TYPE_STRING)) return {};
  const char* s = g_value_get_string(gv);
  return s != nullptr ? s : "";
}

std::vector<std::string> paths_of_file_list(const Glib::ValueBase& value) {
  std::vector<std::string> out;
  // The value keeps ownership of the list and its files; this loop just walks them.
  for (auto* l = static_cast<GSList*>(g_value_get_boxed(value.gobj())); l != nullptr; l = l->next) {
    if (l->data == nullptr) continue;
    // `g_file_get_path` gives null for a file with no local path, and such files are left out.
    // Otherwise it returns a newly allocated string, which must be freed once copied.
    if (char* p = g_file_get_path(G_FILE(l->data))) {
      out.emplace_back(p);
      g_free(p);
    }
  }
  return out;
}

// Moves entry `source` to stand before the entry now at `insert_at` (the end past the last), in memory and as
// an edit of the queue file's current text. Called locked.
bool move_entry(AppState& st, const SharedAppState& state, const fs::path& home, std::size_t source,
                std::size_t insert_at) {
  auto& queue = st.sequencer.queue;
  const std::size_t n = queue.size();
  if (n == 0 || source >= n) return false;
  insert_at = std::min(insert_at, n);
  // Going before itself or before its own follower leaves the order as it is: with source 2, both
  // 2 and 3 change nothing, so no edit is posted and the version stays.
  if (insert_at == source || insert_at == source + 1) return false;
  QueueFileEdit edit;
  // Both references are taken before the vector changes, because they are built from positions
  // that the erase below shifts.
  edit.moved = queue_entry_ref(queue, source);
  if (insert_at < n) {
    edit.place = {queue_entry_ref(queue, insert_at), false, insert_at};
  } else {
    // The end has no entry to stand before, so the place is given as after the last one; `true`
    // marks "after".
    edit.place = {queue_entry_ref(queue, n - 1), true, n};
  }
  // Erasing the source shifts later entries down by one. In A B C D E, moving 1 before 4 gives
  // target 3: without B the list is A C D E, and inserting at 3 gives A C D B E. A move towards
  // the front needs no correction.
  const std::size_t target = source < insert_at ? insert_at - 1 : insert_at;
  Track moved = std::move(queue[source]);
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(source));
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
  ++st.sequencer.queue_version;
  post_queue_edit(st, state, queue_file_path(home), std::move(edit), "Cola");
  log().info("Reordenado: {} → {}", source, target);
  return true;
}

// Takes entry `index` out of the queue and posts its removal from the file. Called locked.
void remove_entry(AppState& st, const SharedAppState& state, const fs::path& home, std::size_t index) {
  auto& queue = st.sequencer.queue;
  QueueFileEdit edit;
  // The index must be in range and found under the lock now held. The reference has to be made
  // before the erase, while the entry is still at that position.
  edit.remove.push_back(queue_entry_ref(queue, index));
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
  ++st.sequencer.queue_version;
  post_queue_edit(st, state, queue_file_path(home), std::move(edit), "Cola");
}

// Where the entry `ref` names stands now; `what` names the command in the line said when it is gone. Called locked.
std::optional<std::size_t> entry_now(const AppState& st, const QueueEntryRef& ref, std::string_view what) {
  // The index found holds good just as long as the caller keeps the lock; after that another
  // change may shift it.
  const auto index = queue_entry_index(st.sequencer.queue, ref);
  if (!index) log().info("{} '{}': ya no está en la cola; no se hace nada", what, line_text::debug_quoted(ref.path));
  return index;
}

// The last row drag of the window. thread: main loop.
struct RowDrag {
  // The position the row had when the drag was noted, compared with the position carried in the
  // drop text.
  std::size_t index = 0;
  QueueEntryRef ref;
};
// One slot for the whole program, empty until the first drag is noted; a new drag replaces the one
// before it.
std::optional<RowDrag>& last_row_drag() {
  static std::optional<RowDrag> drag;
  return drag;
}

}  // namespace

void note_row_drag(std::size_t index, QueueEntryRef ref) { last_row_drag() = RowDrag{index, std::move(ref)}; }

void forget_row_drag() { last_row_drag().reset(); }

// Gives the noted entry just when its position equals `index`, so a note left by a drag of another
// row is not taken for this one.
std::optional<QueueEntryRef> row_drag_entry(std::size_t index) {
  const auto& drag = last_row_drag();
  if (!drag || drag->index != index) return std::nullopt;
  return drag->ref;
}

// Takes the state lock itself, so it is meant for callers that do not hold it, unlike the row
// handlers below, which call `insert_queue_tracks` under their own lock.
void queue_insert(const fs::path& home, const SharedAppState& state, std::size_t index, Track track) {
  auto st = state->lock();
  std::vector<Track> tracks;
  tracks.push_back(std::move(track));
  insert_queue_tracks(*st, state, queue_file_path(home), index, std::move(tracks), "Cola");
}

void queue_clear(const fs::path& home, const SharedAppState& state, std::string_view log_line) {
  auto st = state->lock();
  // The entries the operator saw go; a line another program added meanwhile was not in the list emptied.
  QueueFileEdit edit;
  // The references must be collected before `clear`, or the edit would name nothing to remove from
  // the file.
  edit.remove = queue_entry_refs(st->sequencer.queue);
  st->sequencer.queue.clear();
  ++st->sequencer.queue_version;
  post_queue_edit(*st, state, queue_file_path(home), std::move(edit), "Cola");
  log().info("{}", log_line);
}

Track hora_track() { return Track{"Hora", "🕐 Hora", 0}; }

// Has three outcomes: an empty address gives neither track nor error, an address refused by
// `check_line_path` gives the error text, and otherwise the track is set. Callers must look at
// both fields.
StreamEntry stream_track_from_entry(const std::string& url, const std::string& seconds_text) {
  StreamEntry out;
  if (url.empty()) return out;
  if (const auto ok = check_line_path(url); !ok) {
    out.error = ok.error();
    return out;
  }
  // Stays at 60 unless the whole text is one finite number: "90" gives 90, while "90s", "1,5" and
  // an empty text leave 60. The `end == e` test is what refuses trailing characters.
  double secs = 60;
  {
    double v = 0;
    const char* b = seconds_text.data();
    const char* e = b + seconds_text.size();
    const auto [end, ec] = std::from_chars(b, e, v);
    if (ec == std::errc() && end == e && std::isfinite(v)) secs = v;
  }
  // The shown name is what follows the last slash, so ".../live" gives "live". An address ending
  // in a slash would leave an empty name, and then the whole address is shown.
  const std::size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  if (name.empty()) name = url;
  out.track = Track{url, "📡 " + name, secs};
  return out;
}

void on_queue_row_play(const SharedAppState& state, const QueueEntryRef& ref) {
  post_to_air([state, ref] { command_play_named(state, ref); });
}

void on_queue_row_move(const fs::path& home, const SharedAppState& state, const QueueEntryRef& ref, RowStep step) {
  // The row is named by reference and looked up when the closure runs, since the queue may have
  // changed since the click.
  post_to_air([home, state, ref, step] {
    auto st = state->lock();
    const auto i = entry_now(*st, ref, step == RowStep::Up ? "Subir" : "Bajar");
    if (!i) return;
    if (step == RowStep::Up) {
      // The first entry has nothing above it, and the test also keeps `*i - 1` from wrapping round
      // below zero.
      if (*i > 0) move_entry(*st, state, home, *i, *i - 1);
    } else if (*i + 1 < st->sequencer.queue.size()) {
      // Moving down is done by bringing the next entry up before this one. For entry 2, entry 3
      // goes before 2, which swaps the two; asking to move 2 before 3 would be one of the cases
      // `move_entry` ignores.
      move_entry(*st, state, home, *i + 1, *i);
    }
  });
}

void on_queue_row_remove(const fs::path& home, const SharedAppState& state, const QueueEntryRef& ref) {
  post_to_air([home, state, ref] {
    auto st = state->lock();
    // Lookup and removal share one lock, which is what keeps the index valid for `remove_entry`.
    if (const auto i = entry_now(*st, ref, "Eliminar")) remove_entry(*st, state, home, *i);
  });
}

void on_queue_row_insert(const fs::path& home, const SharedAppState& state, const QueueEntryRef& ref, Track track) {
  // `mutable` lets the closure move its own copy of the track out instead of copying it again.
  post_to_air([home, state, ref, track = std::move(track)]() mutable {
    auto st = state->lock();
    const auto i = entry_now(*st, ref, "Insertar antes de");
    if (!i) return;
    std::vector<Track> tracks;
    tracks.push_back(std::move(track));
    insert_queue_tracks(*st, state, queue_file_path(home), *i, std::move(tracks), "Cola");
  });
}

void on_clear_queue_clicked(const fs::path& home, const SharedAppState& state) {
  post_to_air([home, state] { queue_clear(home, state, "Cola de reproducción vaciada manualmente"); });
}

void on_refill_pause_toggled(const fs::path& home, Gtk::ToggleButton& toggle) {
  // The marker's presence is the whole message: the file is written empty, existing means paused
  // and missing means refilling goes on.
  const fs::path marker = tmp_folder(home) / player_files::kPauseRefill;
  const bool pause = toggle.get_active();
  bool ok = true;
  std::string why;
  if (pause) {
    if (const auto w = write_file_atomic(marker, ""); !w) {
      ok = false;
      why = w.error();
    }
  } else {
    std::error_code ec;
    // Removing a marker that is already gone is not an error for `fs::remove`, so switching
    // refilling on again succeeds in that case too.
    fs::remove(marker, ec);
    if (ec) {
      ok = false;
      why = ec.message();
    }
  }
  if (!ok) {
    // The toggle must keep telling the truth about the marker the scheduler reads.
    log().warn("playlist-refill: no se pudo {} {}: {}", pause ? "crear" : "borrar", marker.string(), why);
    // `set_active` emits the toggled signal at once and so comes back into this handler with the
    // opposite state, which tries the opposite marker operation. The flag stops a second failure
    // there from flipping the toggle again, which could otherwise go on without end.
    static thread_local bool restoring = false;
    if (!restoring) {
      restoring = true;
      toggle.set_active(!pause);
      restoring = false;
    }
    return;
  }
  log().info("playlist-refill: llenado automático {}", pause ? "PAUSADO" : "ACTIVO");
}

// With `before` set, the stream goes in front of that entry wherever it stands at insertion time,
// and `position` is not used. Without it, `position` is used as given.
Gtk::Window* show_insert_stream_dialog(Gtk::Window* parent, const fs::path& home, const SharedAppState& state,
                                       std::size_t position, std::optional<QueueEntryRef> before) {
  auto* window = new Gtk::Window();
  window->set_title(i18n::tr("dlg.ins_stream_title"));
  if (parent != nullptr) window->set_transient_for(*parent);
  window->set_modal(true);
  window->set_default_size(420, 180);
  window->set_resizable(false);
  ui::borrar_al_ocultar(window);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin(20);
  auto row = [&](const char* key, Gtk::Entry* entry) {
    auto* h = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* l = Gtk::make_managed<Gtk::Label>(i18n::tr(key));
    l->set_width_chars(10);
    l->set_xalign(1.0);
    h->append(*l);
    h->append(*entry);
    ui::etiquetar_con(*entry, *l);
    box->append(*h);
  };
  const Glib::ustring example = "https://radio.example.org:8000/live";
  auto* url = Gtk::make_managed<Gtk::Entry>();
  url->set_hexpand(true);
  url->set_placeholder_text(example);
  url->set_text(example);
  auto* secs = Gtk::make_managed<Gtk::Entry>();
  secs->set_width_chars(8);
  secs->set_placeholder_text("60");
  secs->set_text("60");
  row("dlg.url_lbl", url);
  row("dlg.duracion_s", secs);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(i18n::tr("btn.cancel"));
  auto* insert = Gtk::make_managed<Gtk::Button>(i18n::tr("dlg.btn_insertar"));
  insert->add_css_class("suggested-action");
  buttons->append(*cancel);
  buttons->append(*insert);
  box->append(*buttons);
  window->set_child(*box);
  ui::nombrar_botones(*window);

  cancel->signal_clicked().connect([window] { window->close(); });
  // Captures by value, because it runs from signals after this function has returned and its
  // locals are gone.
  auto confirm = [window, url, secs, home, state, position, before] {
    const StreamEntry entry = stream_track_from_entry(url->get_text(), secs->get_text());
    // A refused address leaves the dialog open with its text, so the operator can correct it.
    if (!entry.error.empty()) {
      show_info_dialog(*window, i18n::tr("dlg.error"), i18n::tr("dlg.valor_linea") + "\n" + entry.error);
      return;
    }
    // An empty address ends here without a message, and the dialog stays open.
    if (!entry.track) return;
    if (before) {
      on_queue_row_insert(home, state, *before, *entry.track);
    } else {
      post_to_air([home, state, position, track = *entry.track] { queue_insert(home, state, position, track); });
    }
    window->close();
  };
  insert->signal_clicked().connect(confirm);
  // Enter confirms at once: the button's own activation only clicks after its pressed-look animation.
  url->signal_activate().connect(confirm);
  secs->signal_activate().connect(confirm);
  window->present();
  return window;
}

// As in the stream dialog, `before` takes precedence over `position`, which counts just when no
// entry was named.
void show_playlist_chooser(Gtk::Window& parent, const SharedAppState& state, std::size_t position,
                           std::optional<QueueEntryRef> before) {
  ChooserSetup setup;
  setup.title = "Cargar lista .ondivo";
  setup.cancel_label = "Cancelar";
  setup.accept_label = "Insertar";
  setup.filter_name = "Listas Ondivo (*.ondivo)";
  setup.filter_pattern = "*.ondivo";
  open_chooser(parent, setup, [state, position, before](const std::string& path) {
    // The list is read off the loop; its entries go in on the air, at the row's entry where it stands then.
    std::weak_ptr<void> alive = state;
    // The first closure reads the file and touches no shared state; the second receives the result
    // and passes it on to the air.
    run_off_loop<Result<std::vector<Track>>>(
        alive, [path] { return read_ondivo_file(path); },
        [state, position, before, path](Result<std::vector<Track>> tracks) {
          if (!tracks) return;
          post_to_air([state, position, before, path, tracks = std::move(*tracks)]() mutable {
            const auto home = home_dir();
            if (!home) {
              log().error("apply_ondivo_file: {}", home.error());
              return;
            }
            auto st = state->lock();
            std::size_t at = position;
            // If the named entry has left the queue meanwhile, nothing is inserted; the old
            // position is not used in its place, as it may now belong to another entry.
            if (before) {
              const auto i = entry_now(*st, *before, "Cargar lista antes de");
              if (!i) return;
              at = *i;
            }
            // Changes the queue and its version in memory and returns the matching file edit,
            // which is posted before the lock is released so that no other change comes between
            // them.
            QueueFileEdit edit = apply_ondivo_to_queue(st->sequencer.queue, st->sequencer.queue_version,
                                                       std::move(tracks), path, true, at);
            post_queue_edit(*st, state, queue_file_path(*home), std::move(edit), "apply_ondivo_file");
          });
        });
  });
}

// Menu items are tied to commands by their order among the children of `menu_box`. Adding,
// removing or reordering a child there means changing the `switch` below as well.
void connect_queue_row_menu(Gtk::Box& menu_box, Gtk::Popover& menu, Gtk::Window* main_window, const fs::path& home,
                            const SharedAppState& state, std::function<std::optional<QueueRowTarget>()> target) {
  Gtk::Popover* pop = &menu;
  int k = 0;
  // `k` counts every child, including those that are not buttons: a separator placed third would
  // take number 2 and push the items after it up by one.
  for (auto* c = menu_box.get_first_child(); c != nullptr; c = c->get_next_sibling(), ++k) {
    auto* item = dynamic_cast<Gtk::Button*>(c);
    if (item == nullptr) continue;
    // The copy capture gives each button its own value of `k`; a reference would see the loop
    // variable change and then disappear.
    item->signal_clicked().connect([=] {
      // The row is asked for at click time and before the menu is closed, so the answer does not
      // depend on what closing does.
      const auto row = target();
      // Item 0 leaves the menu open because its handler is given the popover to work with.
      if (k != 0) pop->popdown();
      if (!row) return;
      switch (k) {
        case 0:
          on_queue_cue_clicked(row->path, row->title, pop, main_window, state);
          break;
        case 1:
          on_queue_row_insert(home, state, row->ref, hora_track());
          break;
        case 2:
          show_insert_stream_dialog(main_window, home, state, row->index, row->ref);
          break;
        case 3:
          if (main_window != nullptr) show_playlist_chooser(*main_window, state, row->index, row->ref);
          break;
        case 4:
          // Empties the whole queue and uses nothing of the row, yet still needs `target` to have
          // named one to get this far.
          post_to_air([home, state] { queue_clear(home, state, "Playlist vaciada para regeneración por ov-rejilla"); });
          break;
        case 5:
          on_queue_row_remove(home, state, row->ref);
          break;
        default:
          break;
      }
    });
  }
}

bool is_row_move_text(std::string_view text) { return trim_unicode(text).starts_with("playlist-row:"); }

// The prefix test has to come before `std::get`, which throws if the parsed text holds another
// kind of drop. It relies on the parser giving a `DropRow` for texts with that prefix.
std::optional<std::size_t> row_move_source(std::string_view text) {
  const auto parsed = parse_deck_drop_text(text);
  if (!parsed || !is_row_move_text(text)) return std::nullopt;
  return std::get<DropRow>(*parsed).index;
}

std::vector<std::string> paths_from_drop_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes `text.size()`, so a last line without a newline is read too. After "a\n"
  // this makes one more, empty, line, which the `empty` test drops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_unicode(text.substr(start, end - start));
    while (line.starts_with("file://")) line.remove_prefix(7);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// Turns a pointer height into an insertion position from 0 to `queue_length`; a height on no row
// means the end.
std::size_t list_drop_position(const QueuePanel& list, double y, std::size_t queue_length) {
  const auto row = list.row_at_y(y);
  if (!row) return queue_length;
  std::size_t pos = row->position;
  // The lower half of a row means after it. For row 3 with top 40 and height 20, y 49 gives 3 and
  // y 50 gives 4.
  if (y >= row->top + row->height / 2.0) ++pos;
  return std::min(pos, queue_length);
}

// Must keep the form that `is_row_move_text` and `row_move_source` recognise, for example
// "playlist-row:3" for index 3.
std::string queue_row_drag_text(std::size_t index) { return "playlist-row:" + std::to_string(index); }

// Tells whether the drop was accepted, not whether the queue changed: the work is posted and may
// still find its entry gone.
bool on_queue_drop(const fs::path& home, const SharedAppState& state, const QueueDropContext& where,
                   const Glib::ValueBase& value, double x, double y) {
  const GValue* gv = value.gobj();
  const bool is_text = G_VALUE_HOLDS(gv, G_TYPE_STRING);
  const bool is_files = G_VALUE_HOLDS(gv, GDK_TYPE_FILE_LIST);
  if (!is_text && !is_files) return false;

  if (where.area == QueueDropArea::ListsRow && where.frame != nullptr && where.widget != nullptr) {
    graphene_rect_t bounds{};
    // The frame's bounds are computed in the widget's own coordinates, the ones compared with `x`
    // here. With a right edge at 300, a drop at 300 or beyond is refused and one at 299 goes on;
    // if the bounds cannot be computed, the drop goes on as well.
    if (gtk_widget_compute_bounds(GTK_WIDGET(where.frame->gobj()), GTK_WIDGET(where.widget->gobj()), &bounds) &&
        x >= bounds.origin.x + bounds.size.width) {
      return false;
    }
  }

  std::vector<std::string> paths;
  if (is_text) {
    const std::string text = text_of(value);
    if (is_row_move_text(text)) {
      // Reordering needs a row under the pointer to define the new place, so a dragged row is
      // refused outside the list rather than read as a path.
      if (where.area != QueueDropArea::List || where.list == nullptr) return false;
      const auto source = row_move_source(text);
      const QueuePanel& list = *where.list;
      const std::size_t n = list.size();
      // Checked against the list as shown, which also guarantees that the `entry_at` calls below
      // ask for rows that exist.
      if (!source || *source >= n) return false;
      const std::size_t insert_at = list_drop_position(list, y, n);
      // The same two no-change cases as in `move_entry`, tested here so that the drop is refused
      // at once. `move_entry` tests them again because positions may differ by the time it runs.
      if (insert_at == *source || insert_at == *source + 1) return false;
      // The entries the operator saw, the dragged one and the one it goes before, wherever they stand when it runs.
      const QueueEntryRef moved = row_drag_entry(*source).value_or(*list.entry_at(*source));
      // With five rows, position 2 means before entry 2, while position 5 has no entry of its own
      // and becomes after entry 4.
      const QueuePlace place = insert_at < n ? QueuePlace{list.entry_at(insert_at), false, insert_at}
                                             : QueuePlace{list.entry_at(n - 1), true, n};
      post_to_air([home, state, moved, place] {
        auto st = state->lock();
        const auto from = entry_now(*st, moved, "Reordenar");
        // Source and destination are both resolved under this one lock, so the two indices
        // describe the same state of the queue.
        if (from) move_entry(*st, state, home, *from, queue_place_index(st->sequencer.queue, place));
      });
      return true;
    }
    paths = paths_from_drop_text(text);
  } else {
    paths = paths_of_file_list(value);
  }
  if (paths.empty()) return false;

  // Before the entry shown under the pointer, found again when the files are in; else at the end.
  QueuePlace place{std::nullopt, false, std::numeric_limits<std::size_t>::max()};
  if (where.area == QueueDropArea::List && where.list != nullptr && where.list->size() > 0) {
    const std::size_t n = where.list->size();
    const std::size_t at = list_drop_position(*where.list, y, n);
    place = at < n ? QueuePlace{where.list->entry_at(at), false, at} : QueuePlace{where.list->entry_at(n - 1), true, n};
  }
  // Text drops pass no area, which makes `insert_probed_files` skip its log line; dropped file
  // lists pass the area they landed on.
  insert_dropped_files(home, state, std::move(paths), place, is_files ? where.area : std::optional<QueueDropArea>());
  return true;
}

void insert_dropped_files(const fs::path& home, const SharedAppState& state, std::vector<std::string> paths,
                          QueuePlace place, std::optional<QueueDropArea> area) {
  // The probes (a decoder and a discoverer per file) run off the loop; the entries go in when they are done,
  // where the dropped-on row is then. The panel's liveness is the state's: the queue outlives the window.
  std::weak_ptr<void> alive = state;
  // `paths` is moved into the probing closure and the tracks into the posted one, so neither stage
  // shares data with the caller.
  run_off_loop<std::vector<Track>>(
      alive, [paths = std::move(paths)] { return probe_insertable_paths(paths); },
      [home, state, place, area](std::vector<Track> tracks) {
        post_to_air([home, state, place, area, tracks = std::move(tracks)]() mutable {
          insert_probed_files(home, state, place, area, std::move(tracks));
        });
      });
}

void insert_probed_files(const fs::path& home, const SharedAppState& state, const QueuePlace& place,
                         std::optional<QueueDropArea> area, std::vector<Track> tracks) {
  {
    // Counted before the tracks are moved away below, since the log lines need the number
    // afterwards.
    const std::size_t count = tracks.size();
    std::size_t position = 0;
    {
      // The inner block releases the lock before the logging starts, and `position` is declared
      // outside it to outlive it.
      auto st = state->lock();
      position = queue_place_index(st->sequencer.queue, place);
      insert_queue_tracks(*st, state, queue_file_path(home), position, std::move(tracks), "Cola");
    }
    if (!area) return;
    switch (*area) {
      case QueueDropArea::List:
        log().info("Drop externo FileList: {} archivos insertados en {}", count, position);
        break;
      case QueueDropArea::Scroll:
        log().info("Drop scroll FileList: {} archivos al final", count);
        break;
      case QueueDropArea::Frame:
        log().info("Drop frame FileList: {} archivos al final", count);
        break;
      case QueueDropArea::ListsRow:
        log().info("Drop lists_row FileList: {} archivos al final", count);
        break;
    }
  }
}

}  // namespace ov

#include "estudio/ui/queue_actions.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/file_choosers.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Saves the edited queue; the caller holds the lock. A refused save (an unreadable queue file) keeps
// the file as it is and says so.
void save_locked(AppState& st, const fs::path& home) {
  ++st.sequencer.queue_version;
  if (const auto saved = save_playlist_to_file(st.sequencer.queue, queue_file_path(home)); !saved) {
    log().warn("Cola: {}", saved.error());
  }
}

std::string text_of(const Glib::ValueBase& value) {
  const GValue* gv = value.gobj();
  if (!G_VALUE_HOLDS(gv, G_TYPE_STRING)) return {};
  const char* s = g_value_get_string(gv);
  return s != nullptr ? s : "";
}

std::vector<std::string> paths_of_file_list(const Glib::ValueBase& value) {
  std::vector<std::string> out;
  for (auto* l = static_cast<GSList*>(g_value_get_boxed(value.gobj())); l != nullptr; l = l->next) {
    if (l->data == nullptr) continue;
    if (char* p = g_file_get_path(G_FILE(l->data))) {
      out.emplace_back(p);
      g_free(p);
    }
  }
  return out;
}

bool move_row(const fs::path& home, const SharedAppState& state, std::size_t source, std::size_t insert_at) {
  auto st = state->lock();
  const std::size_t n = st->sequencer.queue.size();
  if (n == 0 || source >= n) return false;
  std::size_t target = std::min(insert_at, n);
  if (source < target) --target;
  if (target == source) return false;
  Track moved = std::move(st->sequencer.queue[source]);
  st->sequencer.queue.erase(st->sequencer.queue.begin() + static_cast<std::ptrdiff_t>(source));
  st->sequencer.queue.insert(st->sequencer.queue.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
  save_locked(*st, home);
  log().info("Reordenado: {} → {}", source, target);
  return true;
}

}  // namespace

bool queue_move(const fs::path& home, const SharedAppState& state, std::size_t from, std::size_t to) {
  auto st = state->lock();
  const std::size_t n = st->sequencer.queue.size();
  if (from >= n || to >= n || from == to) return false;
  std::swap(st->sequencer.queue[from], st->sequencer.queue[to]);
  save_locked(*st, home);
  return true;
}

bool queue_remove(const fs::path& home, const SharedAppState& state, std::size_t index) {
  auto st = state->lock();
  if (index >= st->sequencer.queue.size()) return false;
  st->sequencer.queue.erase(st->sequencer.queue.begin() + static_cast<std::ptrdiff_t>(index));
  save_locked(*st, home);
  return true;
}

void queue_insert(const fs::path& home, const SharedAppState& state, std::size_t index, Track track) {
  auto st = state->lock();
  const std::size_t at = std::min(index, st->sequencer.queue.size());
  st->sequencer.queue.insert(st->sequencer.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
  save_locked(*st, home);
}

void queue_clear(const fs::path& home, const SharedAppState& state, std::string_view log_line) {
  auto st = state->lock();
  st->sequencer.queue.clear();
  save_locked(*st, home);
  log().info("{}", log_line);
}

Track hora_track() { return Track{"Hora", "🕐 Hora", 0}; }

StreamEntry stream_track_from_entry(const std::string& url, const std::string& seconds_text) {
  StreamEntry out;
  if (url.empty()) return out;
  if (const auto ok = check_line_path(url); !ok) {
    out.error = ok.error();
    return out;
  }
  double secs = 60;
  {
    double v = 0;
    const char* b = seconds_text.data();
    const char* e = b + seconds_text.size();
    const auto [end, ec] = std::from_chars(b, e, v);
    if (ec == std::errc() && end == e && std::isfinite(v)) secs = v;
  }
  const std::size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  if (name.empty()) name = url;
  out.track = Track{url, "📡 " + name, secs};
  return out;
}

void on_queue_row_play(const SharedAppState& state, std::size_t index) {
  ActiveDeck target = ActiveDeck::B;
  {
    auto st = state->lock();
    target = other_deck(st->decks.active);
  }
  play_track_to_deck(state, index, target);
}

void on_queue_row_activated(const SharedAppState& state, Gtk::ListBoxRow* row) {
  if (row == nullptr || row->get_index() < 0) return;
  on_queue_row_play(state, static_cast<std::size_t>(row->get_index()));
}

void on_clear_queue_clicked(const fs::path& home, const SharedAppState& state) {
  queue_clear(home, state, "Cola de reproducción vaciada manualmente");
}

void on_refill_pause_toggled(const fs::path& home, Gtk::ToggleButton& toggle) {
  const fs::path marker = tmp_folder(home) / "pause_refill";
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
    fs::remove(marker, ec);
    if (ec) {
      ok = false;
      why = ec.message();
    }
  }
  if (!ok) {
    // The toggle must keep telling the truth about the marker the scheduler reads.
    log().warn("playlist-refill: no se pudo {} {}: {}", pause ? "crear" : "borrar", marker.string(), why);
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

Gtk::Window* show_insert_stream_dialog(Gtk::Window* parent, const fs::path& home, const SharedAppState& state,
                                       std::size_t position) {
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
  auto confirm = [window, url, secs, home, state, position] {
    const StreamEntry entry = stream_track_from_entry(url->get_text(), secs->get_text());
    if (!entry.error.empty()) {
      show_info_dialog(*window, i18n::tr("dlg.error"), i18n::tr("dlg.valor_linea") + "\n" + entry.error);
      return;
    }
    if (!entry.track) return;
    queue_insert(home, state, position, *entry.track);
    window->close();
  };
  insert->signal_clicked().connect(confirm);
  // Enter confirms at once: the button's own activation only clicks after its pressed-look animation.
  url->signal_activate().connect(confirm);
  secs->signal_activate().connect(confirm);
  window->present();
  return window;
}

void show_playlist_chooser(Gtk::Window& parent, const SharedAppState& state, std::size_t position) {
  ChooserSetup setup;
  setup.title = "Cargar lista .ondivo";
  setup.cancel_label = "Cancelar";
  setup.accept_label = "Insertar";
  setup.filter_name = "Listas Ondivo (*.ondivo)";
  setup.filter_pattern = "*.ondivo";
  open_chooser(parent, setup,
               [state, position](const std::string& path) { (void)apply_ondivo_file(state, path, true, position); });
}

void connect_queue_row_menu(Gtk::Box& menu_box, Gtk::Popover& menu, Gtk::Window* main_window, const fs::path& home,
                            const SharedAppState& state, std::size_t index, const std::string& path,
                            const std::string& title) {
  Gtk::Popover* pop = &menu;
  int k = 0;
  for (auto* c = menu_box.get_first_child(); c != nullptr; c = c->get_next_sibling(), ++k) {
    auto* item = dynamic_cast<Gtk::Button*>(c);
    if (item == nullptr) continue;
    switch (k) {
      case 0:
        item->signal_clicked().connect([=] { on_queue_cue_clicked(path, title, pop, main_window, state); });
        break;
      case 1:
        item->signal_clicked().connect([=] {
          pop->popdown();
          queue_insert(home, state, index, hora_track());
        });
        break;
      case 2:
        item->signal_clicked().connect([=] {
          pop->popdown();
          show_insert_stream_dialog(main_window, home, state, index);
        });
        break;
      case 3:
        item->signal_clicked().connect([=] {
          pop->popdown();
          if (main_window != nullptr) show_playlist_chooser(*main_window, state, index);
        });
        break;
      case 4:
        item->signal_clicked().connect([=] {
          pop->popdown();
          queue_clear(home, state, "Playlist vaciada para regeneración por ov-rejilla");
        });
        break;
      case 5:
        item->signal_clicked().connect([=] {
          pop->popdown();
          queue_remove(home, state, index);
        });
        break;
      default:
        break;
    }
  }
}

bool is_row_move_text(std::string_view text) { return trim_unicode(text).starts_with("playlist-row:"); }

std::optional<std::size_t> row_move_source(std::string_view text) {
  const auto parsed = parse_deck_drop_text(text);
  if (!parsed || !is_row_move_text(text)) return std::nullopt;
  return std::get<DropRow>(*parsed).index;
}

std::vector<std::string> paths_from_drop_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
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

std::size_t list_drop_position(Gtk::ListBox& list, double y, std::size_t queue_length) {
  const int yi = y >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                 : y <= 0                                                  ? 0
                                                                           : static_cast<int>(y);
  Gtk::ListBoxRow* row = list.get_row_at_y(yi);
  if (row == nullptr) return queue_length;
  const int idx = row->get_index();
  if (idx < 0) return queue_length;
  std::size_t pos = static_cast<std::size_t>(idx);
  graphene_point_t top{0, 0};
  graphene_point_t in_list{};
  const int h = row->get_height();
  if (gtk_widget_compute_point(GTK_WIDGET(row->gobj()), GTK_WIDGET(list.gobj()), &top, &in_list) &&
      y >= in_list.y + h / 2.0) {
    ++pos;
  }
  return std::min(pos, queue_length);
}

bool on_queue_drop(const fs::path& home, const SharedAppState& state, const QueueDropContext& where,
                   const Glib::ValueBase& value, double x, double y) {
  const GValue* gv = value.gobj();
  const bool is_text = G_VALUE_HOLDS(gv, G_TYPE_STRING);
  const bool is_files = G_VALUE_HOLDS(gv, GDK_TYPE_FILE_LIST);
  if (!is_text && !is_files) return false;

  if (where.area == QueueDropArea::ListsRow && where.frame != nullptr && where.widget != nullptr) {
    graphene_rect_t bounds{};
    if (gtk_widget_compute_bounds(GTK_WIDGET(where.frame->gobj()), GTK_WIDGET(where.widget->gobj()), &bounds) &&
        x >= bounds.origin.x + bounds.size.width) {
      return false;
    }
  }

  std::vector<std::string> paths;
  if (is_text) {
    const std::string text = text_of(value);
    if (is_row_move_text(text)) {
      if (where.area != QueueDropArea::List || where.list == nullptr) return false;
      const auto source = row_move_source(text);
      if (!source) return false;
      std::size_t n = 0;
      { n = state->lock()->sequencer.queue.size(); }
      return move_row(home, state, *source, list_drop_position(*where.list, y, n));
    }
    paths = paths_from_drop_text(text);
  } else {
    paths = paths_of_file_list(value);
  }
  if (paths.empty()) return false;

  std::size_t drop_row = std::numeric_limits<std::size_t>::max();
  if (where.area == QueueDropArea::List && where.list != nullptr) {
    drop_row = list_drop_position(*where.list, y, std::numeric_limits<std::size_t>::max());
  }
  auto st = state->lock();
  const std::size_t position = std::min(drop_row, st->sequencer.queue.size());
  const std::size_t count =
      insert_paths_validated(paths, position, st->sequencer.queue, st->sequencer.queue_version, queue_file_path(home));
  if (is_files) {
    switch (where.area) {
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
  return count > 0;
}

}  // namespace ov

/*
 * Draws the panel of commercial breaks and carries out the edits made from it. A refresh gathers
 * the data away from the window's loop and then replaces the panel's cards; `rebuild_tandas_box`
 * does both steps at once on the calling thread. Edits of the commercial list are queued on the
 * file worker, while the row buttons of an upcoming break change its slot file directly and ask
 * for a refresh. Playing a break goes from the window to the air loop, back to the window and on
 * to the file worker. The end of the file empties pending lists from a right-click menu.
 */
#include "estudio/ui/break_panel.hpp"

#include <set>
#include <system_error>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/slot_line.hpp"
#include "common/text.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/main_tick_core.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_durations.hpp"
#include "estudio/automation/slot_files.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

fs::path commercial_list(const fs::path& home) { return tmp_folder(home) / player_files::kCommercials; }

// Changes the commercial list's non-blank lines under the list's shared lock, on the file worker (the
// break player and the scheduler edit it too); the main tick rebuilds the panel once the list changed.
// `change` returns false to leave the file as it is. A failed edit is logged, never dropped.
void edit_commercial_list_later(const fs::path& home, std::function<bool(std::vector<std::string>&)> change,
                                std::function<void()> after = {}) {
  // The job runs after the caller has returned, so it owns its path and both callbacks. `after` is
  // skipped when the edit fails, which lets a caller put there the steps that depend on the new
  // list.
  post_file_edit([file = commercial_list(home), change = std::move(change), after = std::move(after)] {
    const auto edited = edit_shared_file(file, [&change](std::optional<std::string>& text) -> Result<bool> {
      std::vector<std::string> lines;
      // A missing file gives no lines, and a last line without a newline still counts: "a\n\n b"
      // becomes "a" and "b", and is written back as "a\nb\n" if the change is accepted.
      for (std::string_view rest = text ? std::string_view(*text) : std::string_view(); !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view t = trim_unicode(rest.substr(0, nl));
        if (!t.empty()) lines.emplace_back(t);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      if (!change(lines)) return false;
      std::string out;
      for (const auto& l : lines) out += l + "\n";
      text = std::move(out);
      return true;
    });
    if (!edited) {
      log().warn("{}: {}", file.string(), edited.error());
      return;
    }
    if (after) after();
  });
}

// Blank lines are kept, so an index in the result is the line's number in the file, counted from
// 0; the row buttons depend on it. A final newline adds no extra entry: "a\n\nb\n" gives "a", ""
// and "b". One carriage return at the end of a line is dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// Non-blank trimmed lines of the commercial list; an unreadable list counts as empty.
std::optional<std::vector<std::string>> list_lines(const fs::path& file) {
  const auto text = read_text_file(file);
  if (!text) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& l : split_lines(*text)) {
    const std::string_view t = trim_unicode(l);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Pads to two digits: 7 becomes "07", 15 stays as it is.
std::string two(std::uint32_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// A duration of zero or less is shown as a dash, not as a length of zero.
std::string dur_text(double secs) { return secs > 0 ? time_text(secs) : std::string("—"); }

Gtk::Label* label(const Glib::ustring& text) { return Gtk::make_managed<Gtk::Label>(text); }

// Returns the inner box, not the frame: callers add their rows to it, and the background class
// sits on it too.
Gtk::Box* card_shell(Gtk::Box& container, const char* bg_class) {
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  frame->add_css_class("tanda-card");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  box->set_margin_start(6);
  box->set_margin_end(6);
  box->set_margin_top(4);
  box->set_margin_bottom(4);
  box->add_css_class(bg_class);
  frame->set_child(*box);
  container.append(*frame);
  return box;
}

// Returns the row so that the caller can add its button after the texts. The total takes the spare
// width, which pushes that button to the right edge.
Gtk::Box* header_row(Gtk::Box& card, const Glib::ustring& title, double total) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  header->set_margin_bottom(2);
  // The texts give way to the buttons beside them: a narrow panel shortens the texts, never cuts a button.
  auto* t = label(title);
  t->add_css_class("tanda-header");
  t->set_xalign(0);
  t->set_ellipsize(Pango::EllipsizeMode::END);
  auto* sum = label(time_text(total));
  sum->set_hexpand(true);
  sum->set_xalign(0.5);
  sum->set_ellipsize(Pango::EllipsizeMode::END);
  header->append(*t);
  header->append(*sum);
  card.append(*header);
  return header;
}

// File names on Linux may hold bytes that are not UTF-8, while GTK labels need valid UTF-8, so
// both texts are converted for display only. The row is returned for the caller to add buttons
// after the duration.
Gtk::Box* item_row(Gtk::Box& card, const std::string& name, const std::string& tooltip, double secs) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* n = label(to_valid_utf8(name));
  n->set_hexpand(true);
  n->set_halign(Gtk::Align::START);
  n->set_ellipsize(Pango::EllipsizeMode::END);
  n->set_tooltip_text(to_valid_utf8(tooltip));
  auto* d = label(dur_text(secs));
  d->add_css_class("queue-dur-label");
  row->append(*n);
  row->append(*d);
  card.append(*row);
  return row;
}

Gtk::Button* action_button(Gtk::Box& row, const char* text, const char* tooltip_key) {
  auto* b = Gtk::make_managed<Gtk::Button>(text);
  b->set_tooltip_text(i18n::tr(tooltip_key));
  b->add_css_class("queue-action-btn");
  row.append(*b);
  return b;
}

// The rebuild runs from an idle so a button never destroys itself inside its own click; the idle goes
// with the panel if the window closes first.
void rebuild_later(Gtk::Box* container, const fs::path& home, const SharedAppState& state) {
  Glib::signal_idle().connect_once(
      sigc::track_object([container, home, state] { refresh_tandas_box(*container, home, state); }, *container));
}

void build_active_queue_card(Gtk::Box& container, const fs::path& home, const std::vector<std::string>& lines,
                             const std::vector<double>& secs) {
  Gtk::Box* card = card_shell(container, "tanda-bg-active");
  double total = 0;
  for (const double s : secs) total += s;
  Gtk::Box* header = header_row(*card, i18n::tr("cola.titulo"), total);
  auto* clear = Gtk::make_managed<Gtk::Button>(i18n::tr("cola.vaciar"));
  clear->set_tooltip_text(i18n::tr("tip.empty_queue"));
  header->append(*clear);
  // Empties the list as it stands when the job runs, so lines added after this card was drawn go
  // as well.
  clear->signal_clicked().connect([home] {
    edit_commercial_list_later(home, [](std::vector<std::string>& l) {
      l.clear();
      return true;
    });
  });
  card->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A line without a matching duration gets 0, which the row shows as a dash.
    Gtk::Box* row = item_row(*card, display_name_for_queue_line(lines[k]), lines[k], k < secs.size() ? secs[k] : 0);
    action_button(*row, "✕", "tip.tanda_quitar")->signal_clicked().connect([home, k, shown = lines[k]] {
      // The line the operator saw: the break player may have taken lines off the top meanwhile.
      edit_commercial_list_later(home, [k, shown](std::vector<std::string>& l) {
        // The position is tried first so that, among equal lines, the one clicked goes while the
        // list has not moved. If it has, the first equal line goes: with A, B, C drawn and A
        // already taken, a click on C (k = 2) finds it at position 1. A line that is no longer
        // there leaves the file alone.
        auto it = k < l.size() && l[k] == shown ? l.begin() + static_cast<std::ptrdiff_t>(k)
                                                : std::find(l.begin(), l.end(), shown);
        if (it == l.end()) return false;
        l.erase(it);
        return true;
      });
    });
  }
}

void build_tanda_card(Gtk::Box& container, const fs::path& home, const SharedAppState& state,
                      const UpcomingBreak& tanda, std::size_t i) {
  // The four background classes repeat by position: cards 0 to 3 each get their own, and a card 4
  // would share that of card 0.
  const std::string bg = "tanda-bg-" + std::to_string(i % 4);
  Gtk::Box* card = card_shell(container, bg.c_str());
  const std::string hm = two(tanda.hour) + ":" + two(tanda.minute);
  Gtk::Box* header = header_row(*card, hm, tanda.total_secs);
  auto* play = Gtk::make_managed<Gtk::Button>("▶");
  play->set_tooltip_text("Reproducir tanda " + hm);
  header->append(*play);
  // The handler keeps its own copy of the break, because the data this card is drawn from need not
  // outlive the drawing.
  play->signal_clicked().connect([home, state, tanda] { on_break_play_clicked(home, state, tanda); });
  card->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  // A plain pointer is enough for the handlers below: their buttons sit inside this container, and
  // the delayed rebuild is tied to its life.
  Gtk::Box* c = &container;
  const std::size_t n = tanda.break_items.size();
  for (std::size_t k = 0; k < n; ++k) {
    const BreakItem& item = tanda.break_items[k];
    Gtk::Box* row = item_row(*card, item.display_name, item.path, item.duration);
    auto* up = action_button(*row, "▲", "tip.tanda_subir");
    auto* down = action_button(*row, "▼", "tip.tanda_bajar");
    auto* del = action_button(*row, "✕", "tip.tanda_quitar");
    up->set_sensitive(k > 0);
    down->set_sensitive(k + 1 < n);
    const std::uint32_t h = tanda.hour;
    const std::uint32_t m = tanda.minute;
    const std::size_t line = item.line_index;
    if (k > 0) {
      const std::size_t other = tanda.break_items[k - 1].line_index;
      up->signal_clicked().connect([=] {
        (void)swap_com_file_lines(home, h, m, line, other);
        rebuild_later(c, home, state);
      });
    }
    if (k + 1 < n) {
      const std::size_t other = tanda.break_items[k + 1].line_index;
      down->signal_clicked().connect([=] {
        (void)swap_com_file_lines(home, h, m, line, other);
        rebuild_later(c, home, state);
      });
    }
    // Deleting a line shifts the ones after it up by one, so the line numbers held by the other
    // rows no longer fit; the rebuild gives the rows fresh ones.
    del->signal_clicked().connect([=] {
      (void)delete_com_file_line(home, h, m, line);
      rebuild_later(c, home, state);
    });
  }
}

}  // namespace

// Tries each of the next 240 minutes, starting one minute from now, and stops at four breaks, so
// the result is in order of time. Called at 10:00, it looks from 10:01 to 14:00.
std::vector<UpcomingBreak> find_upcoming_breaks(const fs::path& home, const Glib::DateTime& now) {
  std::vector<UpcomingBreak> found;
  // Keys of the breaks already played. If the file cannot be read the set stays empty, and no
  // break is left out on its account.
  std::set<std::string> played;
  if (const auto text = read_text_file(played_breaks_path(home))) {
    for (const std::string& l : split_lines(*text)) {
      const std::string_view t = trim_unicode(l);
      if (!t.empty()) played.emplace(t);
    }
  }
  // Stepping in absolute time keeps a daylight-saving change honest: the local minutes jump with it.
  Glib::DateTime t = now.add_seconds(60);
  for (int counter = 1; counter <= 240 && found.size() < 4; ++counter, t = t.add_seconds(60)) {
    const auto hour = static_cast<std::uint32_t>(t.get_hour());
    const auto minute = static_cast<std::uint32_t>(t.get_minute());
    const fs::path slot = slot_file_path(home, SlotKind::Comerciales, hour, minute);
    // With an error code, `exists` reports a failed check as false instead of throwing, so such a
    // minute is passed over.
    std::error_code ec;
    if (!fs::exists(slot, ec)) continue;
    // The date is that of the minute being tried, not of `now`: at 23:30, the 00:15 slot gets
    // tomorrow's date. The played key, the weekday and the check for active lines all follow it.
    const std::string date = t.format("%Y%m%d");
    if (played.contains(played_break_key(date, hour, minute))) continue;
    const auto text = read_slot_file(slot);
    if (!text) continue;
    const int weekday = t.get_day_of_week();
    UpcomingBreak b;
    b.hour = hour;
    b.minute = minute;
    b.date = date;
    const std::vector<std::string> lines = split_lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = trim_unicode(lines[i]);
      // Lines are counted as the file holds them (the row buttons edit by index); one with a NUL byte is no item.
      if (line.empty() || line.find('\0') != std::string_view::npos) continue;
      // Read as the scheduler reads it when it fills the slot: the card shows what will air.
      if (!slot_line::active_on(line, weekday, date)) continue;
      BreakItem item;
      // Only the path field goes on from here; it is what the play button later puts in the
      // commercial list.
      item.path = std::string(slot_line::split_fields(line).path);
      item.display_name = display_name_for_queue_line(item.path);
      item.duration = duration_for_queue_line(item.path);
      item.line_index = i;
      b.total_secs += item.duration;
      b.break_items.push_back(std::move(item));
    }
    // A break with no item active that day is dropped and does not use up one of the four places.
    if (!b.break_items.empty()) found.push_back(std::move(b));
  }
  return found;
}

// Reads files and touches no widget, which is what allows it to run away from the window's loop.
// An unreadable commercial list leaves the lines empty, and the panel then has no card for it.
BreakPanelData gather_break_panel(const fs::path& home, const Glib::DateTime& now) {
  BreakPanelData data;
  if (auto lines = list_lines(commercial_list(home))) data.list_lines = std::move(*lines);
  // Durations are added in the order of the lines, so both vectors share one index.
  for (const auto& l : data.list_lines) data.list_secs.push_back(duration_for_queue_line(l));
  data.breaks = find_upcoming_breaks(home, now);
  return data;
}

void show_break_panel(Gtk::Box& container, const fs::path& home, const SharedAppState& state,
                      const BreakPanelData& data) {
  while (auto* child = container.get_first_child()) container.remove(*child);
  if (!data.list_lines.empty()) build_active_queue_card(container, home, data.list_lines, data.list_secs);
  // This text can appear below the card of the commercial list, as it speaks only of upcoming
  // breaks.
  if (data.breaks.empty()) {
    auto* none = label(i18n::tr("cola.no_tandas"));
    none->set_margin_top(8);
    none->set_xalign(0.5);
    none->set_justify(Gtk::Justification::CENTER);
    none->set_wrap(true);
    none->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    container.append(*none);
    // Called on both ways out of the function, and only once the cards are in place, so that it
    // finds their buttons.
    ui::nombrar_botones(container);
    return;
  }
  for (std::size_t i = 0; i < data.breaks.size(); ++i) build_tanda_card(container, home, state, data.breaks[i], i);
  ui::nombrar_botones(container);
}

void refresh_tandas_box(Gtk::Box& container, const fs::path& home, const SharedAppState& state) {
  // The panel keeps the token of its newest refresh: a newer one, or the panel's end, drops the older answer.
  auto token = std::make_shared<int>(0);
  // Setting the same key again makes GObject run the deleter on the earlier holder, which lets go
  // of the older token; the end of the container does the same. The reply below relies on this
  // when it uses the plain `panel` pointer.
  g_object_set_data_full(G_OBJECT(container.gobj()), "ov-break-panel-token", new std::shared_ptr<int>(token),
                         [](gpointer p) { delete static_cast<std::shared_ptr<int>*>(p); });
  Gtk::Box* panel = &container;
  // The time is taken at the request, so a wait before the gathering starts does not move the
  // range of minutes searched.
  run_off_loop<BreakPanelData>(
      token, [home, now = Glib::DateTime::create_now_local()] { return gather_break_panel(home, now); },
      [panel, home, state](BreakPanelData data) { show_break_panel(*panel, home, state, data); });
}

// The panel is up to date when this returns, at the cost of reading the files on the calling
// thread. `now` lets the caller choose the moment the breaks are counted from.
void rebuild_tandas_box(Gtk::Box& container, const fs::path& home, const SharedAppState& state,
                        std::optional<Glib::DateTime> now) {
  show_break_panel(container, home, state, gather_break_panel(home, now ? *now : Glib::DateTime::create_now_local()));
}

void on_break_play_clicked(const fs::path& home, const SharedAppState& state, const UpcomingBreak& tanda) {
  // Whether a run is under way is the air's to say; the window asks it rather than wait for its state.
  post_to_air([home, state, tanda] {
    bool running = false;
    {
      // The lock covers only the two reads and is released before the answer is posted. A run of
      // events counts as much as a run of breaks.
      auto st = state->lock();
      running = st->sequencer.break_running || st->sequencer.events_running;
    }
    run_on_window([home, tanda, running] { queue_break_items(home, tanda, running); });
  });
}

// With X and Y in the list and a break of A and B, a run in progress leaves X, Y, A, B; without
// one the list becomes A, B.
void queue_break_items(const fs::path& home, const UpcomingBreak& tanda, bool running) {
  std::vector<std::string> items;
  for (const BreakItem& item : tanda.break_items) items.push_back(item.path);
  edit_commercial_list_later(
      home,
      [running, items](std::vector<std::string>& l) {
        // The run in progress drains the list: what it still holds stays ahead of this break.
        if (!running) l.clear();
        l.insert(l.end(), items.begin(), items.end());
        return true;
      },
      [home, running, tanda] {
        // This runs only once the list has been written, so after a failed edit the break is not
        // marked and can still be offered. A failure to mark it is logged and does not hold back
        // the command below.
        if (const auto m = mark_break_played(tanda.hour, tanda.minute, home, tanda.date); !m) {
          log().warn("Tanda {}:{}: {}", two(tanda.hour), two(tanda.minute), m.error());
        }
        // The command file comes last, so that whoever acts on it finds the new lines in the list.
        // During a run none is written, since that run goes on to the added lines by itself.
        if (!running) {
          if (const auto w = write_file_atomic(tmp_folder(home) / "cmd_play_tanda", "1"); !w) {
            log().warn("Tanda {}:{}: {}", two(tanda.hour), two(tanda.minute), w.error());
          }
        }
      });
}

// The file is emptied first and the air loop told afterwards; if the write fails, the function
// returns false and the air's state is left as it was.
bool vaciar_lista_pendiente(const fs::path& home, PendingList list, const SharedAppState& state) {
  const fs::path list_file = pending_list_path(home, list);
  if (const auto w = write_file_atomic(list_file, ""); !w) {
    log().warn("No se pudo vaciar {}: {}", list_file.string(), w.error());
    return false;
  }
  post_to_air([state, list] { on_pending_list_emptied(state, list); });
  log().info("Vaciada cola: {}", list_file.string());
  return true;
}

void agregar_menu_vaciar(Gtk::Widget& widget, const fs::path& home, PendingList list, const Glib::ustring& label_text,
                         const SharedAppState& state) {
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_SECONDARY);
  // The handler holds its gesture as a plain pointer: the widget owns the gesture, and a counted
  // reference here would make the gesture keep itself alive. A new popover is built for each
  // click.
  click->signal_released().connect([&widget, home, list, label_text, state, g = click.get()](int, double x, double y) {
    auto* pop = Gtk::make_managed<Gtk::Popover>();
    pop->set_parent(widget);
    pop->set_position(Gtk::PositionType::BOTTOM);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    box->set_margin(4);
    auto* title = Gtk::make_managed<Gtk::Label>("Cola: " + label_text);
    title->add_css_class("dim-label");
    title->set_margin_bottom(4);
    auto* clear = Gtk::make_managed<Gtk::Button>("🗑 Vaciar " + label_text);
    clear->add_css_class("destructive-action");
    box->append(*title);
    box->append(*clear);
    pop->set_child(*box);
    // The menu closes whether or not the list could be emptied; a failure shows only in the log.
    clear->signal_clicked().connect([pop, home, list, state] {
      (void)vaciar_lista_pendiente(home, list, state);
      pop->popdown();
    });
    // The popover goes with its parent; once closed it is unparented so menus do not pile up.
    pop->signal_closed().connect([pop] { Glib::signal_idle().connect_once([pop] { pop->unparent(); }); });
    on_row_menu_released(*pop, *g, x, y);
  });
  widget.add_controller(click);
}

}  // namespace ov

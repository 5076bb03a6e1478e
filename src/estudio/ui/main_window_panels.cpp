// The main window's panels that show the air: the clock and title header, the meters, the two decks, the one-shot
// bar and the lists row (the queue with its drop targets, the breaks and the events). They are made here and
// handed to the tick's record, which fills them; their buttons send commands and decide nothing.
// thread: GTK main thread.

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/home.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/main_window_parts.hpp"
#include "estudio/ui/report_warning.hpp"
#include "estudio/ui/resources.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace fs = std::filesystem;

namespace ov {

using i18n::tr;
using window_parts::hbox;
using window_parts::label;
using window_parts::vbox;

// Needs `root_` to exist already, since the finished header is appended to it at the end. The
// clock, title, station name and status labels are kept in `tick_`, so whoever holds that record
// can change their texts later without searching the widget tree.
void MainWindow::build_header() {
  auto* header = hbox(12);
  header->add_css_class("header-bar");
  header->set_margin_top(0);
  header->set_margin_bottom(0);

  tick_.clock = label("00:00:00", "clock-label");
  tick_.clock->set_margin_start(8);
  header->append(*tick_.clock);

  tick_.now_playing = label("Ondivo Player TV", "now-playing-label");
  // The title takes the width the other labels leave, and a long one is cut with an ellipsis
  // instead of widening the header.
  tick_.now_playing->set_hexpand(true);
  tick_.now_playing->set_halign(Gtk::Align::CENTER);
  tick_.now_playing->set_ellipsize(Pango::EllipsizeMode::END);
  header->append(*tick_.now_playing);

  std::string station;
  {
    // The lock lasts only for this inner block: the name is copied out first, so no widget is made
    // while the state is held.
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
  // Without a texture the image stays empty, but the size request below still keeps its 48 by 48
  // place, so the header has the same layout either way.
  if (auto texture = texture_from_bytes(icono("logo.png"), 48)) logo->set(texture);
  logo->set_size_request(48, 48);
  logo->set_pixel_size(48);
  logo->set_margin_end(8);
  logo_box->append(*logo);
  logo_box->append(*label("Ondivo v-0.1.0", "version-lbl"));
  header->append(*logo_box);
  root_->append(*header);
}

// Leaves `refused_banner_` null and adds nothing to the window when neither failure is set.
// Otherwise one label carries both reasons, the settings first and the remote control on a line of
// its own.
void MainWindow::build_refused_settings_banner() {
  const auto& refused = options_.refused_settings;
  const auto& remote = options_.remote_failure;
  if (!refused && !remote) return;
  std::string text;
  if (refused) {
    // The defaults' own sentence names the remote control they leave; with a server that could not listen it would
    // claim one that is not there.
    text = i18n::fill(tr(remote ? "cfg.refused_banner_no_remote" : "cfg.refused_banner"), "{motivo}", *refused);
  }
  if (remote) {
    // The line break goes in only between two sentences; with just the remote failure the text
    // starts without a blank line.
    if (!text.empty()) text += "\n";
    text += i18n::fill(tr("remote.not_listening"), "{motivo}", *remote);
  }
  refused_banner_ = Gtk::make_managed<Gtk::Label>();
  refused_banner_->set_name("settings-refused");
  refused_banner_->set_wrap(true);
  refused_banner_->set_xalign(0);
  refused_banner_->set_margin_start(8);
  refused_banner_->set_margin_end(8);
  // The reasons are free text placed inside Pango markup, so they are escaped: a raw ampersand or
  // angle bracket in one would make the markup invalid and the message would not show.
  refused_banner_->set_markup("<span foreground='#ff6b6b' weight='bold'>" + Glib::Markup::escape_text(text) +
                              "</span>");
  root_->append(*refused_banner_);
  if (refused) log().warn("ov-estudio: la ventana avisa de los ajustes rechazados: {}", *refused);
  if (remote) log().warn("ov-estudio: la ventana avisa de que el control remoto no escucha: {}", *remote);
}

// Must run before `build_toolbar`: `build_tool_buttons` writes the first volume text through
// `tick_.volume`, which is made here.
void MainWindow::build_meter_row() {
  auto* row = hbox(8);
  row->add_css_class("vu-row");
  auto* meters = vbox(0);
  meters->set_hexpand(true);
  // Builds one line of the meters for a channel. `area` is a reference to the pointer in `tick_`,
  // so the assignment inside fills the record directly, while `cell` arrives by value and can be
  // moved on without emptying the one `tick_` keeps. The visible name is a single letter, so the
  // drawing area also gets a translated name for screen readers.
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
  // This label and the meters both expand, so they share the spare width of the row; the volume
  // and the captions keep their natural size.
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

void MainWindow::build_decks() {
  auto* row = hbox(8);
  const char* titles[2] = {"deck.a", "deck.b"};
  // The two buttons are separate members of `tick_`, not an array like the deck labels, so the
  // loop reaches them through their addresses: index 0 fills `stop_at_end_a` and index 1 fills
  // `stop_at_end_b`.
  Gtk::Button** stops[2] = {&tick_.stop_at_end_a, &tick_.stop_at_end_b};
  for (int d = 0; d < 2; ++d) {
    tick_.deck_title[d] = label(tr("now.no_track"));
    tick_.deck_position[d] = label("00:00");
    tick_.deck_duration[d] = label("00:00");
    // Starts at 0 in a range of 0 to 100, with steps of 1 and pages of 10. Slider and `tick_`
    // share this adjustment, so a value set on it moves the slider without the record knowing the
    // widget.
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
  // `change-value` comes from the user's own scrolling or dragging, not from a value set on the
  // adjustment, so moving the slider from code is not taken for a seek. The handler is connected
  // ahead of GTK's own, and its result decides whether GTK still moves the slider: true stops it.
  slider->signal_change_value().connect(
      [state = state_](Gtk::ScrollType, double value) { return on_comm_seek(state, value); }, false);
  bar->append(*slider);
  tick_.comm_duration = label("00:00", "time-label");
  bar->append(*tick_.comm_duration);
  root_->append(*bar);
}

// The order of the appends is the order on screen: video, queue, side panes.
// `tick_.video_revealer` is dereferenced but not made here, so it must have been built earlier.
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
  // Local copies for the handlers below, which capture these by value and so do not reach through
  // `this`.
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
  // The button starts pressed when the pause file exists. With an `error_code` a failed check does
  // not throw and counts as no file. The state is set before the handler is connected; the other
  // way round, restoring it would run `on_refill_pause_toggled` as if the user had clicked.
  refill_->set_active(fs::exists(tmp_folder(home) / player_files::kPauseRefill, ec));
  refill_->signal_toggled().connect([home, t = refill_] { on_refill_pause_toggled(home, *t); });
  header->append(*refill_);
  queue_box->append(*header);
  tick_.queue_list = Gtk::make_managed<QueuePanel>(state, home, this);
  Gtk::ScrolledWindow* scroll = &tick_.queue_list->scroll();
  queue_box->append(*tick_.queue_list);
  queue_frame->set_child(*queue_box);
  // Four widgets take drops, from the list view out to the whole row, so a drop that misses the
  // list can still be caught. The area tells `on_queue_drop` which one received it.
  const std::pair<Gtk::Widget*, QueueDropArea> drop_areas[] = {{&tick_.queue_list->view(), QueueDropArea::List},
                                                               {scroll, QueueDropArea::Scroll},
                                                               {queue_frame, QueueDropArea::Frame},
                                                               {&row, QueueDropArea::ListsRow}};
  for (const auto& [target, area] : drop_areas) {
    // Captured by value in both handlers, because this local ends with each turn of the loop while
    // the handlers live on. It carries `target` since the drop's x and y are relative to the
    // widget that holds the controller.
    const QueueDropContext where{area, tick_.queue_list, queue_frame, target};
    auto text_drop = Gtk::DropTarget::create(Glib::Value<Glib::ustring>::value_type(),
                                             Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    text_drop->signal_drop().connect(
        [home, state, where](const Glib::ValueBase& v, double x, double y) {
          return on_queue_drop(home, state, where, v, x, y);
        },
        false);
    target->add_controller(text_drop);
    // Files arrive as a GDK file list, not as text, so they get a second target with the same
    // handler. Only copying is accepted, so the source is never asked to move its files.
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
  // The frame makes its own title label. Cutting its text with an ellipsis keeps a long
  // translation from setting the least width of the panel.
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
  // Hidden at the start, which leaves the whole height of the side pane to the breaks; the
  // position of 120 applies once both lists are shown.
  tick_.events_pane->set_visible(false);
  // Makes one titled, scrolling list and hands the list back through the reference, so each call
  // fills its own member of `tick_`.
  auto events_frame = [](const Glib::ustring& title, Gtk::ListBox*& list) {
    auto* frame = Gtk::make_managed<Gtk::Frame>(title);
    frame->add_css_class("list-frame");
    frame->set_expand(true);
    auto* s = Gtk::make_managed<Gtk::ScrolledWindow>();
    s->set_vexpand(true);
    // With both lists shown, the scrolled contents need at least 60 + 40 + 40 = 140 pixels, before
    // titles and handles.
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
  // The frame and the `PendingList` value must belong to the same list: `waiting` goes with
  // `EventosEspera`, `emergent` with `Eventos`.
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
  // The inner pane needs the same rule: its least height then counts both lists, and the outer
  // pane respects that sum.
  tick_.events_pane->set_shrink_start_child(false);
  tick_.events_pane->set_shrink_end_child(false);
  return pane;
}

}  // namespace ov

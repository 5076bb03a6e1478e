#pragma once
// The queue panel's list: a list view that recycles its rows over a model of places in the queue, each row
// showing the entry at its place. Only the rows around the visible ones exist. A change of the queue (a start
// takes the head off, an edit moves or inserts entries) changes the texts of those rows and adds or takes places
// at the end: GTK 4.8's list view binds every row again when the places of its items shift, and that cost the
// window tens of milliseconds at each start. Only entries that came at the head get new places there. Over the
// list, while the queue is empty, a hint says how to add tracks.
// thread: main loop.

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"

namespace ov {

// One entry of the queue as the panel shows it, taken under the lock and shown after it.
struct QueueRowData {
  std::size_t index = 0;
  std::string title;
  std::string path;  // invalid UTF-8 replaced
  double duration = 0;
  std::string entry_path;      // as the queue holds it: what the row's commands name
  std::uint64_t entry_id = 0;  // the entry's identity: the one the row's commands act on
};

// The widgets of one row on screen: number, title, duration, up, down, delete. The texts are inscriptions, whose
// size never follows their text: a row bound to another entry as the list scrolls, or renumbered when the head
// leaves, is drawn again without measuring anything.
struct QueueRowWidgets {
  Glib::RefPtr<Gtk::ListItem> item;
  Gtk::Box* box = nullptr;
  Gtk::Button* number = nullptr;  // its accessible name is the number it shows
  Gtk::Inscription* number_text = nullptr;
  Gtk::Inscription* title = nullptr;
  Gtk::Inscription* duration = nullptr;
  Gtk::Button* up = nullptr;
  Gtk::Button* down = nullptr;
  Gtk::Button* remove = nullptr;
  Glib::ustring tooltip;              // the title's: the path of the entry shown
  std::optional<QueueRowData> shown;  // the entry whose texts the row shows
  sigc::connection position_changed;
  // The entry the row shows now (none while it is not bound).
  std::optional<std::size_t> position() const;
};

class QueuePanel : public Gtk::Overlay {
 public:
  // With `state` given, each row's buttons and menu act on the queue (saved to `home`'s queue file; dialogs
  // transient for `window`), and activating a row plays it.
  QueuePanel(SharedAppState state, std::filesystem::path home, Gtk::Window* window);
  QueuePanel(const QueuePanel&) = delete;
  QueuePanel& operator=(const QueuePanel&) = delete;
  ~QueuePanel() override;

  // Shows `rows`, changing only the entries that differ from those shown; a change that would make many rows at
  // once goes in over the next frames.
  void show_rows(std::vector<QueueRowData> rows);
  // Whether the list shows every entry last given to `show_rows`.
  bool caught_up() const { return !catching_up_; }

  // The entries the list shows now.
  std::size_t size() const { return shown_.size(); }
  // The entry shown at `position`, named as the commands find it again however the queue moved since (nothing past
  // the last row).
  std::optional<QueueEntryRef> entry_at(std::size_t position) const;
  const std::vector<QueueRowData>& rows() const { return shown_; }
  Gtk::ListView& view() { return *view_; }
  Gtk::ScrolledWindow& scroll() { return *scroll_; }
  Gtk::Label& empty_hint() { return *hint_; }
  // The rows on screen, in queue order.
  std::vector<const QueueRowWidgets*> rows_on_screen() const;

  // The row under `y` (in the list view's coordinates): its entry, and its top and height there.
  struct RowAt {
    std::size_t position = 0;
    double top = 0;
    double height = 0;
  };
  std::optional<RowAt> row_at_y(double y) const;

  // The row menu, one for every row: a right click on a row opens it for that row, and its entries act on the
  // entry that row shows when one is clicked. `aim_row_menu` points it at `row` without opening it.
  Gtk::Popover& row_menu() { return *menu_; }
  Gtk::Box& row_menu_box() { return *menu_box_; }
  void aim_row_menu(const QueueRowWidgets* row);

 private:
  class Item;
  void setup(const Glib::RefPtr<Gtk::ListItem>& item);
  // The row's number, title, duration and its up, down and delete buttons.
  void build_row(QueueRowWidgets& row) const;
  // Dragging the row moves its entry; its title's tooltip is the entry's path.
  void connect_row_drag(QueueRowWidgets& row);
  // The row's buttons and its menu act on the entry it shows when they are clicked.
  void connect_row_commands(QueueRowWidgets& row);
  void bind(const Glib::RefPtr<Gtk::ListItem>& item);
  void teardown(const Glib::RefPtr<Gtk::ListItem>& item);
  // Shows the entry at the row's place: its texts when they changed, its number, arrows and highlight.
  void fill(QueueRowWidgets& row) const;
  // Sizes the row's number for the widest number of the list.
  void fit_number(QueueRowWidgets& row) const;
  void build_row_menu();
  // One frame's part of showing `wanted_` (`in_frame`: run in a frame's update, where new rows may be made); true
  // when it is all shown.
  bool catch_up(bool in_frame);
  // How many entries came at the head of the shown ones, these following whole; 0 for any other change.
  std::size_t came_at_head() const;
  // Each row made shows its place's entry; the numbers fit the longest.
  void refresh_rows();
  // Keeps the entry at the top of a scrolled list where it is when entries come or go above it.
  void keep_top_entry(const std::vector<QueueRowData>& before, double row_height);
  // How many rows GTK would make for `count` entries that come or go at `at`.
  std::size_t rows_made_by(guint at, std::size_t count) const;

  SharedAppState state_;
  std::filesystem::path home_;
  Gtk::Window* window_ = nullptr;
  Glib::RefPtr<Gio::ListStore<Item>> store_;
  std::vector<sigc::connection> factory_connections_;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  Gtk::ListView* view_ = nullptr;
  Gtk::Label* hint_ = nullptr;
  std::unique_ptr<Gtk::Popover> menu_;  // in no row until it is opened
  Gtk::Box* menu_box_ = nullptr;
  const QueueRowWidgets* menu_row_ = nullptr;
  // The row buttons' images, decoded once: a row made while the list scrolls must cost next to nothing.
  Glib::RefPtr<Gdk::Texture> up_icon_;
  Glib::RefPtr<Gdk::Texture> down_icon_;
  Glib::RefPtr<Gdk::Texture> remove_icon_;
  std::vector<QueueRowData> shown_;  // the entry at each place of the model
  std::vector<QueueRowData> wanted_;
  unsigned number_digits_ = 1;  // of the list's last number
  bool catching_up_ = false;
  std::unordered_map<GtkListItem*, std::unique_ptr<QueueRowWidgets>> rows_;
};

}  // namespace ov

#include "estudio/ui/queue_panel.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "estudio/automation/main_tick_core.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {

namespace fs = std::filesystem;

// The model's item: a place in the queue. The entry a place shows is the panel's to change, so a start moves no place.
class QueuePanel::Item : public Glib::Object {
 public:
  static Glib::RefPtr<Item> create() { return Glib::make_refptr_for_instance<Item>(new Item()); }

 protected:
  Item() = default;
};

namespace {

bool same_entry(const QueueRowData& a, const QueueRowData& b) {
  return a.duration == b.duration && a.title == b.title && a.path == b.path && a.entry_path == b.entry_path &&
         a.entry_id == b.entry_id;
}

void set_text(Gtk::Inscription& inscription, const std::string& text) {
  if (inscription.get_text().raw() != text) inscription.set_text(text);
}

// An inscription `chars` characters wide, however long its text: it changes size only when the width does.
void set_chars(Gtk::Inscription& inscription, unsigned chars) {
  if (inscription.get_min_chars() != chars) inscription.set_min_chars(chars);
  if (inscription.get_nat_chars() != chars) inscription.set_nat_chars(chars);
}

unsigned digits(std::size_t n) {
  unsigned d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// GTK asks the display where the pointer is (two round trips to the X server) whenever a visible widget gets a
// new tooltip, so that one under the pointer shows at once; rows are made by the hundred when the queue grows,
// and those waits stalled the window. A button not yet in a row takes its tooltip hidden instead.
void set_tooltip_unshown(Gtk::Widget& widget, const Glib::ustring& text) {
  widget.set_visible(false);
  widget.set_tooltip_text(text);
  widget.set_visible(true);
}

constexpr int kRowButton = 28;

// A row's action button, as `icon_button` makes it but from an image already decoded.
Gtk::Button* row_button(const Glib::RefPtr<Gdk::Texture>& icon, const Glib::ustring& tooltip) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  set_tooltip_unshown(*button, tooltip);
  button->set_size_request(kRowButton, kRowButton);
  button->set_hexpand(false);
  button->set_vexpand(false);
  if (icon) {
    auto* image = Gtk::make_managed<Gtk::Image>(icon);
    image->set_pixel_size(icon_pixel_size(kRowButton));
    button->set_child(*image);
  }
  gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip.c_str(), -1);
  button->add_css_class("queue-action-btn");
  return button;
}

}  // namespace

std::optional<std::size_t> QueueRowWidgets::position() const {
  if (!item || !item->get_item()) return std::nullopt;
  const guint p = item->get_position();
  if (p == GTK_INVALID_LIST_POSITION) return std::nullopt;
  return p;
}

QueuePanel::QueuePanel(SharedAppState state, fs::path home, Gtk::Window* window)
    : state_(std::move(state)),
      home_(std::move(home)),
      window_(window),
      store_(Gio::ListStore<Item>::create()),
      up_icon_(texture_from_bytes(icono("queue-up.svg"), icon_pixel_size(kRowButton))),
      down_icon_(texture_from_bytes(icono("queue-down.svg"), icon_pixel_size(kRowButton))),
      remove_icon_(texture_from_bytes(icono("queue-delete.svg"), icon_pixel_size(kRowButton))) {
  auto factory = Gtk::SignalListItemFactory::create();
  factory_connections_ = {
      factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& i) { setup(i); }),
      factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& i) { bind(i); }),
      factory->signal_teardown().connect([this](const Glib::RefPtr<Gtk::ListItem>& i) { teardown(i); }),
  };
  auto selection = Gtk::SingleSelection::create(store_);
  selection->set_autoselect(false);
  selection->set_can_unselect(true);
  view_ = Gtk::make_managed<Gtk::ListView>(selection, factory);
  view_->add_css_class("queue-list");
  view_->set_single_click_activate(false);
  if (state_) {
    view_->signal_activate().connect([this](guint position) {
      if (const auto ref = entry_at(position)) on_queue_row_play(state_, *ref);
    });
  }
  scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll_->set_vexpand(true);
  scroll_->set_min_content_height(80);
  scroll_->set_child(*view_);
  set_child(*scroll_);

  hint_ = Gtk::make_managed<Gtk::Label>(i18n::tr("playlist.vacia"));
  hint_->add_css_class("queue-empty-hint");
  hint_->set_wrap(true);
  hint_->set_justify(Gtk::Justification::CENTER);
  hint_->set_halign(Gtk::Align::CENTER);
  hint_->set_valign(Gtk::Align::CENTER);
  hint_->set_margin(16);
  // A drop on the hint is a drop on the list under it.
  hint_->set_can_target(false);
  add_overlay(*hint_);
  set_vexpand(true);
  build_row_menu();
}

void QueuePanel::build_row_menu() {
  // One menu for the whole list, hung from the row it is opened on: a menu per row made a row cost fourteen more
  // widgets, and GTK keeps a couple of hundred rows around the visible ones.
  menu_ = std::make_unique<Gtk::Popover>();
  menu_->set_has_arrow(false);
  menu_->set_autohide(true);
  menu_box_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  menu_box_->add_css_class("context-menu-box");
  menu_box_->set_margin(2);
  for (const char* key : {"ctx.cue", "ctx.ins_hora", "ctx.ins_stream", "ctx.load_list", "ctx.regen", "ctx.del_cola"}) {
    auto* entry = Gtk::make_managed<Gtk::Button>(i18n::tr(key));
    entry->add_css_class("context-menu-item");
    if (std::string_view(key) == "ctx.del_cola") entry->add_css_class("context-menu-item-danger");
    menu_box_->append(*entry);
  }
  menu_->set_child(*menu_box_);
  if (!state_) return;
  connect_queue_row_menu(*menu_box_, *menu_, window_, home_, state_, [this]() -> std::optional<QueueRowTarget> {
    const auto p = menu_row_ != nullptr ? menu_row_->position() : std::nullopt;
    if (!p || *p >= shown_.size()) return std::nullopt;
    return QueueRowTarget{*p, shown_[*p].path, shown_[*p].title, *entry_at(*p)};
  });
}

std::optional<QueueEntryRef> QueuePanel::entry_at(std::size_t position) const {
  if (position >= shown_.size()) return std::nullopt;
  QueueEntryRef ref{shown_[position].entry_path, 0, shown_[position].entry_id};
  for (std::size_t i = 0; i < position; ++i) {
    if (shown_[i].entry_path == ref.path) ++ref.occurrence;
  }
  return ref;
}

QueuePanel::~QueuePanel() {
  // The factory and the rows' handlers point at this panel, and the list view goes after it: none may run then.
  for (auto& c : factory_connections_) c.disconnect();
  for (auto& [key, row] : rows_) row->position_changed.disconnect();
  rows_.clear();
  aim_row_menu(nullptr);
}

void QueuePanel::aim_row_menu(const QueueRowWidgets* row) {
  menu_row_ = row;
  Gtk::Widget* parent = row != nullptr ? row->box : nullptr;
  if (menu_->get_parent() == parent) return;
  if (menu_->get_parent() != nullptr) menu_->unparent();
  if (parent != nullptr) menu_->set_parent(*parent);
}

void QueuePanel::setup(const Glib::RefPtr<Gtk::ListItem>& list_item) {
  auto row = std::make_unique<QueueRowWidgets>();
  row->item = list_item;
  build_row(*row);
  connect_row_drag(*row);
  connect_row_commands(*row);

  // A row whose item stays but whose place changes is told so without a new bind.
  QueueRowWidgets* mutable_row = row.get();
  row->position_changed =
      list_item->property_position().signal_changed().connect([this, mutable_row] { fill(*mutable_row); });
  list_item->set_child(*row->box);
  rows_[list_item->gobj()] = std::move(row);
}

void QueuePanel::build_row(QueueRowWidgets& row) const {
  row.box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  row.number = Gtk::make_managed<Gtk::Button>();
  row.number->add_css_class("queue-idx-btn");
  row.number_text = Gtk::make_managed<Gtk::Inscription>();
  row.number_text->set_xalign(0.5);
  row.number->set_child(*row.number_text);
  fit_number(row);
  row.title = Gtk::make_managed<Gtk::Inscription>();
  row.title->set_hexpand(true);
  // Cut in the middle: when the television picture narrows the queue, a title keeps both its artist at the
  // start and the song's name at the end, the two an operator tells rows apart by.
  row.title->set_text_overflow(Gtk::Inscription::Overflow::ELLIPSIZE_MIDDLE);
  // The path is asked for when the tooltip is due: setting a tooltip on each bind cost a wait on the X server
  // per row as the list scrolled.
  row.title->set_has_tooltip(true);
  row.duration = Gtk::make_managed<Gtk::Inscription>();
  row.duration->add_css_class("queue-dur-label");
  row.duration->set_xalign(1.0);
  row.up = row_button(up_icon_, "Subir en la cola");
  row.down = row_button(down_icon_, "Bajar en la cola");
  row.remove = row_button(remove_icon_, "Eliminar de la cola");
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{row.number, row.title, row.duration, row.up, row.down, row.remove}) {
    row.box->append(*w);
  }
}

// Every handler asks the row which entry it shows now: rows are reused for other entries as the list scrolls.
void QueuePanel::connect_row_drag(QueueRowWidgets& row) {
  const QueueRowWidgets* self = &row;
  auto drag = Gtk::DragSource::create();
  drag->set_actions(Gdk::DragAction::MOVE);
  drag->signal_prepare().connect(
      [this, self](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
        const auto p = self->position();
        if (!p) return {};
        if (const auto ref = entry_at(*p)) note_row_drag(*p, *ref);
        Glib::Value<Glib::ustring> v;
        v.init(v.value_type());
        v.set(queue_row_drag_text(*p));
        return Gdk::ContentProvider::create(v);
      },
      false);
  // A drag that ended (dropped or cancelled) names nothing any more: a later payload with the same index is another's.
  drag->signal_drag_end().connect([](const Glib::RefPtr<Gdk::Drag>&, bool) { forget_row_drag(); });
  row.box->add_controller(drag);
  row.title->signal_query_tooltip().connect(
      [self](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        if (self->tooltip.empty()) return false;
        tooltip->set_text(self->tooltip);
        return true;
      },
      false);
}

void QueuePanel::connect_row_commands(QueueRowWidgets& row) {
  const QueueRowWidgets* self = &row;
  if (state_) {
    auto state = state_;
    auto home = home_;
    // Each names the entry the row shows when it is clicked: a start that takes the head off the queue before the
    // command runs must not make it act on the entry after that one.
    const auto shown_entry = [this, self]() -> std::optional<QueueEntryRef> {
      const auto p = self->position();
      return p ? entry_at(*p) : std::nullopt;
    };
    row.number->signal_clicked().connect([shown_entry, state] {
      if (const auto ref = shown_entry()) on_queue_row_play(state, *ref);
    });
    row.up->signal_clicked().connect([shown_entry, state, home] {
      if (const auto ref = shown_entry()) on_queue_row_move(home, state, *ref, RowStep::Up);
    });
    row.down->signal_clicked().connect([shown_entry, state, home] {
      if (const auto ref = shown_entry()) on_queue_row_move(home, state, *ref, RowStep::Down);
    });
    row.remove->signal_clicked().connect([shown_entry, state, home] {
      if (const auto ref = shown_entry()) on_queue_row_remove(home, state, *ref);
    });
  }
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_SECONDARY);
  click->signal_released().connect([this, self, g = click.get()](int, double x, double y) {
    aim_row_menu(self);
    on_row_menu_released(*menu_, *g, x, y);
  });
  row.box->add_controller(click);
}

void QueuePanel::bind(const Glib::RefPtr<Gtk::ListItem>& list_item) {
  const auto it = rows_.find(list_item->gobj());
  if (it == rows_.end()) return;
  fill(*it->second);
}

void QueuePanel::teardown(const Glib::RefPtr<Gtk::ListItem>& list_item) {
  const auto it = rows_.find(list_item->gobj());
  if (it == rows_.end()) return;
  it->second->position_changed.disconnect();
  if (menu_row_ == it->second.get()) aim_row_menu(nullptr);
  rows_.erase(it);
}

void QueuePanel::fill(QueueRowWidgets& row) const {
  const auto p = row.position();
  if (!p || *p >= shown_.size()) return;
  const std::size_t n = shown_.size();
  const QueueRowData& entry = shown_[*p];
  if (!row.shown || !same_entry(*row.shown, entry)) {
    set_text(*row.title, entry.title);
    row.tooltip = entry.path;
    const std::string duration = time_text(entry.duration);
    // "03:00", or "01:02:05" from an hour on: sized for the text's length, so a whole list of songs never resizes.
    set_chars(*row.duration, static_cast<unsigned>(duration.size()));
    set_text(*row.duration, duration);
    row.shown = entry;
  }
  const std::string number = std::to_string(*p + 1);
  if (row.number_text->get_text().raw() != number) {
    row.number_text->set_text(number);
    gtk_accessible_update_property(GTK_ACCESSIBLE(row.number->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, number.c_str(),
                                   -1);
  }
  row.up->set_sensitive(*p != 0);
  row.down->set_sensitive(*p + 1 < n);
  if (*p == 0) {
    row.box->add_css_class("playing-row");
  } else {
    row.box->remove_css_class("playing-row");
  }
  // Every other row striped by its place, not by where its widget stands among the list's children: a stripe that
  // follows the widgets' order restyles every row each time the list reorders them as it scrolls. Places stay, so
  // a start restyles no row either.
  if (Gtk::Widget* cell = row.box->get_parent()) {
    if (*p % 2 == 1) {
      cell->add_css_class("queue-row-even");
    } else {
      cell->remove_css_class("queue-row-even");
    }
  }
}

void QueuePanel::fit_number(QueueRowWidgets& row) const {
  // One more character than the digits: the inscription counts an average character, narrower than a bold digit.
  set_chars(*row.number_text, number_digits_ + 1);
}

void QueuePanel::show_rows(std::vector<QueueRowData> rows) {
  wanted_ = std::move(rows);
  // A catch-up under way goes on at the next frame, towards the new entries.
  if (catching_up_) return;
  if (!catch_up(false)) {
    catching_up_ = true;
    view_->add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      catching_up_ = !catch_up(true);
      return catching_up_;
    });
  }
}

std::size_t QueuePanel::rows_made_by(guint at, std::size_t count) const {
  // GTK 4.8's list view keeps up to 200 rows around the visible ones and makes a row for every entry that comes
  // among them (or that fills them up); entries that come or go far from them cost no row at all.
  constexpr std::size_t kRowsKept = 200;
  std::size_t bound = 0;
  std::size_t lo = std::numeric_limits<std::size_t>::max();
  std::size_t hi = 0;
  for (const auto& [key, row] : rows_) {
    if (const auto p = row->position()) {
      ++bound;
      lo = std::min(lo, *p);
      hi = std::max(hi, *p);
    }
  }
  if (bound == 0 || (at <= hi + 1 && at + count >= lo)) return std::min(count, kRowsKept);
  return bound < kRowsKept ? std::min(count, kRowsKept - bound) : 0;
}

bool QueuePanel::catch_up(bool in_frame) {
  // The places that stay show their new entries at once: only the rows around the visible ones exist, and a new
  // text costs a row no new size. Places come or go at the end, or at the head for entries that came there. The
  // rows GTK makes for new places cost about a millisecond each, so a change that would make many (200 dropped
  // files) takes a few rows per frame and the window keeps drawing meanwhile; until then the last places keep what
  // they showed.
  constexpr std::size_t kRowsPerFrame = 8;
  // Rows are made only in a frame's own update: made by the window's tick too, a frame could take twice its share.
  std::size_t budget = kRowsPerFrame;
  if (!view_->get_mapped()) {
    budget = std::numeric_limits<std::size_t>::max();
  } else if (!in_frame) {
    budget = 0;
  }
  const std::size_t places = shown_.size();
  const std::size_t target = wanted_.size();
  if (const std::size_t came = came_at_head(); came > 0) {
    // Entries that came at the head (files dropped on the first row): their places are made there, so the rows
    // already made move down with their entries and keep their drawing. Shifting every row's texts instead has
    // every row in view drawn anew, which cost a drop twice the pause.
    if (budget == 0) return false;
    const std::size_t made = rows_made_by(0, came);
    const std::size_t n = made == 0 ? came : std::min({came, budget, made});
    std::vector<Glib::RefPtr<Item>> items;
    items.reserve(n);
    for (std::size_t k = 0; k < n; ++k) items.push_back(Item::create());
    shown_.insert(shown_.begin(), wanted_.begin() + static_cast<std::ptrdiff_t>(came - n),
                  wanted_.begin() + static_cast<std::ptrdiff_t>(came));
    store_->splice(0, 0, items);
    refresh_rows();
    return shown_.size() == wanted_.size() && std::equal(shown_.begin(), shown_.end(), wanted_.begin(), same_entry);
  }
  const auto adjustment = scroll_->get_vadjustment();
  const double row_height = places > 0 ? adjustment->get_upper() / static_cast<double>(places) : 0;
  std::vector<QueueRowData> before;
  before.swap(shown_);
  shown_.assign(wanted_.begin(), wanted_.begin() + static_cast<std::ptrdiff_t>(std::min(places, target)));
  if (target > places) {
    const std::size_t made = rows_made_by(static_cast<guint>(places), target - places);
    const std::size_t n = made == 0 ? target - places : std::min({target - places, budget, made});
    if (n > 0) {
      std::vector<Glib::RefPtr<Item>> items;
      items.reserve(n);
      for (std::size_t k = 0; k < n; ++k) items.push_back(Item::create());
      shown_.insert(shown_.end(), wanted_.begin() + static_cast<std::ptrdiff_t>(places),
                    wanted_.begin() + static_cast<std::ptrdiff_t>(places + n));
      store_->splice(static_cast<guint>(places), 0, items);
    }
  } else if (target < places) {
    const std::size_t made = rows_made_by(static_cast<guint>(target), places - target);
    const std::size_t n = made == 0 ? places - target : std::min({places - target, budget, made});
    shown_.insert(shown_.end(), before.begin() + static_cast<std::ptrdiff_t>(target),
                  before.begin() + static_cast<std::ptrdiff_t>(places - n));
    store_->splice(static_cast<guint>(places - n), static_cast<guint>(n), {});
  }
  keep_top_entry(before, row_height);
  refresh_rows();
  return shown_.size() == wanted_.size() && std::equal(shown_.begin(), shown_.end(), wanted_.begin(), same_entry);
}

std::size_t QueuePanel::came_at_head() const {
  // The shown entries, whole, after as many new ones at the head of the wanted.
  const std::size_t places = shown_.size();
  const std::size_t target = wanted_.size();
  if (places == 0 || target <= places) return 0;
  const std::size_t came = target - places;
  return std::equal(shown_.begin(), shown_.end(), wanted_.begin() + static_cast<std::ptrdiff_t>(came), same_entry)
             ? came
             : 0;
}

void QueuePanel::refresh_rows() {
  const unsigned wide = digits(shown_.size());
  const bool refit = wide != number_digits_;
  number_digits_ = wide;
  for (auto& [key, row] : rows_) {
    if (refit) fit_number(*row);
    fill(*row);
  }
  hint_->set_visible(shown_.empty());
}

void QueuePanel::keep_top_entry(const std::vector<QueueRowData>& before, double row_height) {
  // A list at its head stays there, showing the new head; one scrolled down keeps showing the same entries, as it
  // did when the model's items moved with them.
  const auto adjustment = scroll_->get_vadjustment();
  const double value = adjustment->get_value();
  if (value <= 0 || row_height <= 0 || before.empty() || shown_.empty()) return;
  const auto top = static_cast<std::size_t>(value / row_height);
  if (top >= before.size()) return;
  // The entry that was at the top, looked for near its old place (a start, an insert or a drop above it moves it
  // by a few places).
  constexpr std::size_t kNear = 256;
  const std::size_t from = top > kNear ? top - kNear : 0;
  const std::size_t to = std::min(shown_.size(), top + kNear + 1);
  const auto distance = [top](std::size_t i) { return i > top ? i - top : top - i; };
  std::optional<std::size_t> now;
  for (std::size_t i = from; i < to; ++i) {
    if (same_entry(shown_[i], before[top]) && (!now || distance(i) < distance(*now))) now = i;
  }
  if (!now || *now == top) return;
  adjustment->set_value(std::max(0.0, value + (static_cast<double>(*now) - static_cast<double>(top)) * row_height));
}

std::vector<const QueueRowWidgets*> QueuePanel::rows_on_screen() const {
  std::vector<std::pair<std::size_t, const QueueRowWidgets*>> on;
  for (const auto& [key, row] : rows_) {
    if (const auto p = row->position()) on.emplace_back(*p, row.get());
  }
  std::sort(on.begin(), on.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const QueueRowWidgets*> out;
  for (const auto& [p, row] : on) out.push_back(row);
  return out;
}

std::optional<QueuePanel::RowAt> QueuePanel::row_at_y(double y) const {
  for (const auto& [key, row] : rows_) {
    const auto p = row->position();
    Gtk::Widget* widget = row->box->get_parent();  // the list view's own row around the box
    if (!p || widget == nullptr || !widget->get_mapped()) continue;
    graphene_rect_t bounds{};
    if (!gtk_widget_compute_bounds(widget->gobj(), GTK_WIDGET(view_->gobj()), &bounds)) continue;
    if (y >= bounds.origin.y && y < bounds.origin.y + bounds.size.height) {
      return RowAt{*p, bounds.origin.y, bounds.size.height};
    }
  }
  return std::nullopt;
}

}  // namespace ov

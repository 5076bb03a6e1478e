// The main window's pictures and their controls: the video area over the lists row, the logo and claqueta
// popovers of the toolbar, and the camera row (cameras, their devices, multicam layouts, picture-in-picture). Each
// control is wired to the video record and the overlay settings it edits; the settings files are read here once,
// as the window is built.
// thread: GTK main thread.

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/home.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/main_window_parts.hpp"
#include "estudio/video/camera_buttons.hpp"
#include "estudio/video/camera_settings.hpp"
#include "estudio/video/claqueta.hpp"
#include "estudio/video/logo.hpp"
#include "estudio/video/multicam_layout.hpp"
#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/pip.hpp"
#include "estudio/video/pip_controls.hpp"
#include "estudio/video/video_controls.hpp"

namespace ov {
namespace {

using window_parts::hbox;
using window_parts::hsep;
using window_parts::label;
using window_parts::vbox;
using window_parts::vsep;

// The video area's least width beside the queue and the break panel.
constexpr int kVideoMinWidth = 320;

// The trailing callback only formats the number shown at the right; the value itself stays the
// plain percentage. `page` is the larger jump, while the small step is fixed at 1:
// `percent_scale(5, 50, 15, 5)` starts at 15, moves by 1 or by 5, and stays within 5 to 50.
Gtk::Scale* percent_scale(double lower, double upper, double value, double page) {
  auto adj = Gtk::Adjustment::create(value, lower, upper, 1, page);
  auto* s = Gtk::make_managed<Gtk::Scale>(adj, Gtk::Orientation::HORIZONTAL);
  s->set_hexpand(true);
  s->set_draw_value(true);
  s->set_value_pos(Gtk::PositionType::RIGHT);
  s->set_format_value_func([](double v) { return Glib::ustring(format_scale_percent(v)); });
  return s;
}

// The adjustment takes the value first and the bounds after it, unlike this function's own
// parameters. A page jump is ten steps, so a step of 10 pages by 100. The page size is left at its
// default of 0, which lets the value reach `upper` itself. No decimals are shown.
Gtk::SpinButton* spin(double lower, double upper, double step, double value, int width) {
  auto* s = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(value, lower, upper, step, step * 10), 1, 0);
  s->set_size_request(width, -1);
  return s;
}

// X has to be appended before Y: callers get the two spin buttons back through `spins_of` and tell
// them apart by position alone. The ranges run from 0 to 3840 across and from 0 to 2160 down, both
// ends included.
Gtk::Box* xy_row(double x, double y) {
  auto* row = hbox(8);
  row->append(*label("X:"));
  row->append(*spin(0, 3840, 1, x, 70));
  row->append(*label("Y:"));
  row->append(*spin(0, 2160, 1, y, 70));
  return row;
}

// `content` becomes the child of a popover that the button owns, so a caller needs to place just
// the returned button. Build the content as a managed widget, as the callers here do, so that it
// goes away with its parents.
Gtk::MenuButton* menu_button(const char* text, const char* tooltip, int w, int h, Gtk::Widget& content) {
  auto* b = Gtk::make_managed<Gtk::MenuButton>();
  b->set_label(text);
  b->set_tooltip_text(tooltip);
  b->set_size_request(w, h);
  b->add_css_class("global-icon-btn");
  auto* pop = Gtk::make_managed<Gtk::Popover>();
  pop->set_child(content);
  b->set_popover(*pop);
  return b;
}

// The spin buttons of a row, in order.
std::vector<Gtk::SpinButton*> spins_of(Gtk::Widget& row) {
  std::vector<Gtk::SpinButton*> out;
  // Walks direct children alone, and the cast drops whatever is not a spin button. From the label,
  // spin, label, spin of `xy_row` it yields two entries: X at 0 and Y at 1.
  for (auto* w = row.get_first_child(); w != nullptr; w = w->get_next_sibling()) {
    if (auto* s = dynamic_cast<Gtk::SpinButton*>(w)) out.push_back(s);
  }
  return out;
}

// Each device string is both the id and the text of its row, so the active id is the device
// itself. The `none_text` row comes first and starts selected, which leaves the combo usable when
// `devices` is empty.
Gtk::ComboBoxText* device_combo(const char* none_text, const std::vector<std::string>& devices) {
  auto* c = Gtk::make_managed<Gtk::ComboBoxText>();
  c->append("", none_text);
  for (const auto& d : devices) c->append(d, d);
  c->set_active_id("");
  c->set_hexpand(true);
  return c;
}

}  // namespace

// Stacks the pictures in one overlay and puts a pointer to each in the video record, through which
// code outside the window reaches them. Later overlays are drawn above earlier ones, so from the
// bottom up the order is deck B, deck A, logo, claqueta, `comm`, picture-in-picture. Moving an
// `add_overlay` call changes what covers what.
void MainWindow::build_video_area() {
  auto* revealer = Gtk::make_managed<Gtk::Revealer>();
  revealer->set_transition_type(Gtk::RevealerTransitionType::SLIDE_RIGHT);
  revealer->set_transition_duration(300);
  // Starts closed. The binding below copies this value to `visible` as soon as it is made, so the
  // area also starts hidden.
  revealer->set_reveal_child(false);
  // The area stands at the left of the lists row (placed there by `build_lists_row`), so showing it takes
  // width from the queue and the break panel, never height: above the decks, on a 768-pixel screen, it
  // grew the window past the screen's foot and pushed the queue and break panel off it.
  revealer->set_vexpand(true);
  // Set explicitly because the pictures inside ask to expand and GTK passes that wish up to the
  // parents; an explicit value here stops it, and the area does not claim the row's spare width.
  revealer->set_hexpand(false);
  // Hidden, it takes no place at all (not even the row's spacing before the queue).
  Glib::Binding::bind_property(revealer->property_reveal_child(), revealer->property_visible(),
                               Glib::Binding::Flags::SYNC_CREATE);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_expand(true);
  auto deck_picture = [] {
    auto* p = Gtk::make_managed<Gtk::Picture>();
    p->set_content_fit(Gtk::ContentFit::CONTAIN);
    p->set_expand(true);
    // The width request counts even while the picture is transparent, so the area has its full
    // least width before any video is shown.
    p->set_size_request(kVideoMinWidth, -1);
    p->add_css_class("proj-picture");
    // Opacity rather than visibility: a picture at opacity 0 keeps its place in the layout, so it
    // can be faded in without the area changing size.
    p->set_opacity(0);
    return p;
  };
  auto* pic_b = deck_picture();
  auto* pic_a = deck_picture();
  // The overlay takes its size from its main child, and the widgets added over it do not count by
  // default. Deck B therefore sets the area's least width for the whole stack.
  overlay->set_child(*pic_b);
  overlay->add_overlay(*pic_a);
  auto* logo_pic = Gtk::make_managed<Gtk::Picture>();
  logo_pic->set_visible(false);
  logo_pic->set_expand(false);
  overlay->add_overlay(*logo_pic);
  // The record holds the C object behind the gtkmm wrapper, not the wrapper. The logo's cell is
  // filled before `aplicar_logo_config` is given the same record further down.
  point_cell(*video_, &VideoState::logo_pic_main, logo_pic->gobj());
  auto* claqueta = construir_claqueta_da(*video_);
  overlay->add_overlay(*claqueta);
  point_cell(*video_, &VideoState::claqueta_da_main, claqueta->gobj());
  // The control record gets its video, file path and settings here; `build_claqueta_popover` adds
  // the widgets to the same record and connects them.
  claqueta_ctl_->video = video_;
  claqueta_ctl_->archivo = claqueta_config_path(options_.home);
  claqueta_ctl_->cfg = cargar_claqueta_config(claqueta_ctl_->archivo);
  // Called after `claqueta_da_main` has been pointed at the drawing area, so the settings are
  // applied to a record that already knows its widget.
  aplicar_claqueta(*video_, claqueta_ctl_->cfg);
  // Added after the logo and the claqueta, so when its opacity is raised it covers both of them as
  // well as the decks.
  auto* comm = Gtk::make_managed<Gtk::Picture>();
  comm->set_content_fit(Gtk::ContentFit::CONTAIN);
  comm->set_expand(true);
  comm->set_opacity(0);
  overlay->add_overlay(*comm);
  auto* pip = Gtk::make_managed<Gtk::Picture>();
  // FILL stretches the image to whatever size the widget is given, ignoring its proportions, where
  // the deck pictures use CONTAIN and keep theirs.
  pip->set_content_fit(Gtk::ContentFit::FILL);
  pip->set_visible(false);
  pip->add_css_class("pip-picture");
  overlay->add_overlay(*pip);
  // Same split as the claqueta: video, path and settings now, widgets in `build_logo_popover`.
  logo_ctl_->video = video_;
  logo_ctl_->archivo = logo_config_path(options_.home);
  logo_ctl_->cfg = cargar_logo_config(logo_ctl_->archivo);
  aplicar_logo_config(*video_, logo_ctl_->cfg);
  revealer->set_child(*overlay);
  point_cell(*video_, &VideoState::video_pic_a, pic_a->gobj());
  point_cell(*video_, &VideoState::video_pic_b, pic_b->gobj());
  point_cell(*video_, &VideoState::comm_pic_main, comm->gobj());
  point_cell(*video_, &VideoState::pip_pic_main, pip->gobj());
  // The tick data keeps the revealer, so the area can be opened and closed later by setting
  // `reveal_child` alone; the binding above takes care of `visible`.
  tick_.video_revealer = revealer;
}

// Builds the panel from top to bottom and notes each control in `logo_ctl_` on the way. The
// connecting call stands last because it receives that record, and by then the widgets made here
// are all in it.
Gtk::MenuButton* MainWindow::build_logo_popover() {
  auto* logo_box = vbox(8);
  logo_box->set_margin(12);
  logo_box->set_size_request(300, -1);
  auto* logo_row = hbox(8);
  auto* logo_lbl = label("Mostrar logo");
  logo_lbl->set_hexpand(true);
  logo_lbl->set_halign(Gtk::Align::START);
  auto* logo_switch = Gtk::make_managed<Gtk::Switch>();
  logo_ctl_->interruptor = logo_switch;
  logo_row->append(*logo_lbl);
  logo_row->append(*logo_switch);
  logo_box->append(*logo_row);
  logo_box->append(*hsep());
  auto* img_lbl = label("Imagen:");
  img_lbl->set_halign(Gtk::Align::START);
  logo_box->append(*img_lbl);
  auto* path_row = hbox(4);
  auto* path_lbl = label("— sin imagen —");
  path_lbl->set_hexpand(true);
  path_lbl->set_halign(Gtk::Align::START);
  // Cuts a long path at its beginning, so the file name at the end stays readable.
  path_lbl->set_ellipsize(Pango::EllipsizeMode::START);
  path_row->append(*path_lbl);
  auto* choose = Gtk::make_managed<Gtk::Button>("Seleccionar…");
  logo_ctl_->ruta = path_lbl;
  logo_ctl_->elegir = choose;
  path_row->append(*choose);
  logo_box->append(*path_row);
  auto* pos_lbl = label("Posición:");
  pos_lbl->set_halign(Gtk::Align::START);
  logo_box->append(*pos_lbl);
  auto* pos_row = hbox(3);
  // The first text of each pair is the code kept with the toggle, the second is what the button
  // shows. The two can differ entirely: "Center" shows a cross and "Custom" shows XY.
  const std::pair<const char*, const char*> positions[] = {{"TL", "↖ TL"}, {"TR", "↗ TR"},  {"BL", "↙ BL"},
                                                           {"BR", "↘ BR"}, {"Center", "✚"}, {"Custom", "XY"}};
  // Not a radio group: a click on the pressed toggle releases it.
  for (const auto& [code, text] : positions) {
    auto* t = Gtk::make_managed<Gtk::ToggleButton>(text);
    t->add_css_class("logo-pos-btn");
    // Each toggle is stored beside its code, so the controls can go from a button to its position
    // code and back without reading the button's text.
    logo_ctl_->posiciones.emplace_back(code, t);
    pos_row->append(*t);
  }
  logo_box->append(*pos_row);
  auto* logo_xy = xy_row(16, 16);
  // The coordinates start hidden; the row is handed over as `fila_xy` below, next to the toggles
  // that include "Custom".
  logo_xy->set_visible(false);
  logo_box->append(*logo_xy);
  auto* size_row = hbox(8);
  size_row->append(*label("Tamaño:"));
  auto* logo_size = percent_scale(5, 50, 15, 5);
  size_row->append(*logo_size);
  logo_box->append(*size_row);
  auto* logo_button = menu_button("🖼️", "Logo del canal", 36, 36, *logo_box);
  // Index 0 is X and index 1 is Y, the order in which `xy_row` appended them. `at` throws if the
  // row ever holds fewer spin buttons, instead of reading past the end.
  const auto xy = spins_of(*logo_xy);
  logo_ctl_->ventana = this;
  logo_ctl_->boton = logo_button;
  logo_ctl_->fila_xy = logo_xy;
  logo_ctl_->x = xy.at(0);
  logo_ctl_->y = xy.at(1);
  logo_ctl_->tamano = logo_size;
  // Keep this after the assignments above: a control added to the panel but stored in the record
  // after this call would not be there when the handlers are connected.
  conectar_controles_logo(logo_ctl_);
  return logo_button;
}

// Follows the same pattern as the logo: widgets are stored in `claqueta_ctl_` while the panel is
// laid out, and the record is connected once at the end.
Gtk::MenuButton* MainWindow::build_claqueta_popover() {
  auto* claq = vbox(8);
  claq->set_margin(12);
  claq->set_size_request(340, -1);
  auto* claq_row = hbox(8);
  auto* claq_lbl = label("Mostrar claqueta");
  claq_lbl->set_hexpand(true);
  claq_lbl->set_halign(Gtk::Align::START);
  claq_row->append(*claq_lbl);
  claqueta_ctl_->interruptor = Gtk::make_managed<Gtk::Switch>();
  claq_row->append(*claqueta_ctl_->interruptor);
  claq->append(*claq_row);
  claq->append(*hsep());
  auto* text_row = hbox(8);
  text_row->append(*label("Texto:"));
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_placeholder_text("Texto de la claqueta…");
  entry->set_hexpand(true);
  claqueta_ctl_->texto = entry;
  text_row->append(*entry);
  claq->append(*text_row);
  claq->append(*hsep());
  auto* claq_pos = hbox(8);
  claq_pos->append(*label("Posición:"));
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  // The first argument is the row's id, the second the text shown. Code should compare ids, so
  // that the Spanish texts can change freely.
  combo->append("Top", "Arriba");
  combo->append("Center", "Centro");
  combo->append("Bottom", "Abajo");
  combo->append("Custom", "Personalizada");
  combo->set_active_id("Bottom");
  claqueta_ctl_->posicion = combo;
  claq_pos->append(*combo);
  claq->append(*claq_pos);
  auto* claq_xy = xy_row(16, 16);
  claq_xy->set_visible(false);
  claq->append(*claq_xy);
  claq->append(*hsep());
  auto* geo = hbox(6);
  geo->append(*label("W:"));
  // Width goes from 100 to 3840 in steps of 10. Height and R below have their own bounds and
  // steps, so a page jump is 100 for the width, 50 for the height and 10 for R.
  claqueta_ctl_->ancho = spin(100, 3840, 10, 800, 70);
  geo->append(*claqueta_ctl_->ancho);
  geo->append(*label("H:"));
  claqueta_ctl_->alto = spin(30, 600, 5, 80, 65);
  geo->append(*claqueta_ctl_->alto);
  geo->append(*label("R:"));
  claqueta_ctl_->radio = spin(0, 60, 1, 12, 55);
  geo->append(*claqueta_ctl_->radio);
  claq->append(*geo);
  claq->append(*hsep());
  auto* bg_row = hbox(8);
  bg_row->append(*label("Fondo:"));
  // The colour is built with full alpha; opacity has a separate scale beside it, from 0 to 100 and
  // starting at 75.
  auto* bg = Gtk::make_managed<Gtk::ColorButton>(Gdk::RGBA(0.05, 0.05, 0.4, 1.0));
  bg->set_title("Color de fondo");
  bg_row->append(*bg);
  claqueta_ctl_->fondo = bg;
  claqueta_ctl_->opacidad = percent_scale(0, 100, 75, 10);
  bg_row->append(*claqueta_ctl_->opacidad);
  claq->append(*bg_row);
  auto* fg_row = hbox(8);
  fg_row->append(*label("Texto:"));
  auto* fg = Gtk::make_managed<Gtk::ColorButton>(Gdk::RGBA(1.0, 1.0, 1.0, 1.0));
  fg->set_title("Color de texto");
  fg_row->append(*fg);
  fg_row->append(*label("pt:"));
  claqueta_ctl_->font_size = spin(8, 120, 1, 32, 60);
  fg_row->append(*claqueta_ctl_->font_size);
  claq->append(*fg_row);
  auto* claq_button = menu_button("📝", "Claqueta / texto sobre video", 36, 36, *claq);
  // Only the X/Y row is searched. Passing the whole panel would find no spin buttons, because they
  // sit inside rows and `spins_of` does not descend.
  const auto xy = spins_of(*claq_xy);
  claqueta_ctl_->boton = claq_button;
  claqueta_ctl_->color_texto = fg;
  claqueta_ctl_->fila_xy = claq_xy;
  claqueta_ctl_->x = xy.at(0);
  claqueta_ctl_->y = xy.at(1);
  conectar_controles_claqueta(claqueta_ctl_);
  return claq_button;
}

// The order matters. The device list and the assignment are loaded first because the popovers read
// them, and `camera_buttons_` is created before the toggles and layouts because their handlers
// copy that shared pointer: copied earlier, it would be null. `camera_bar_` must also exist before
// `build_camera_toggles` appends to it.
void MainWindow::build_camera_bar() {
  // Read once: a device plugged in later shows after a restart.
  CameraRowState& camera_row = video_->camera_row;
  camera_row.devices = video_device_list(options_.video_device_prefix);
  camera_row.archivo = camera_config_path(options_.home);
  camera_row.config = cargar_camera_config(camera_row.archivo, options_.video_device_prefix);
  const auto& devices = camera_row.devices;
  camera_buttons_ = std::make_shared<CameraButtons>();
  camera_buttons_->state = state_;
  camera_buttons_->video = video_;
  camera_buttons_->data_folder = data_folder(options_.home);
  // A function rather than a stored list, so a changed assignment is seen at the next press. It
  // captures its own copy of `video_`, not the window.
  camera_buttons_->devices = [video = video_] {
    // The shared assignment as the settings popover left it, read at the press.
    const CameraConfig& cfg = video->camera_row.config;
    // The strings are copied into the array, with CAM1 at index 0 and CAM4 at index 3; a later
    // change of the settings does not alter an array already returned.
    return std::array<std::string, 4>{cfg.cam1, cfg.cam2, cfg.cam3, cfg.cam4};
  };
  // At this point the record has no buttons yet; the builders below fill `cams` and `multicam` in
  // the same shared object.
  watch_camera_failures(camera_buttons_);
  camera_bar_ = hbox(6);
  camera_bar_->set_margin_start(4);
  camera_bar_->set_margin_end(4);
  camera_bar_->set_margin_top(2);
  camera_bar_->set_margin_bottom(2);
  camera_bar_->append(*label("📹"));
  build_camera_toggles();
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_camera_assign_popover());
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_multicam_popover());
  camera_bar_->append(*vsep());
  camera_bar_->append(*build_pip_popover());
  // With no device found the bar is still built in full, and so its pointers are set, but it
  // starts hidden.
  camera_bar_->set_visible(!devices.empty());
  root_->append(*camera_bar_);
}

// CAM1 to CAM4.
void MainWindow::build_camera_toggles() {
  // Slots count from 1, as in the names, and the arrays from 0, hence `slot - 1`: CAM3 is stored
  // at index 2.
  for (int slot = 1; slot <= 4; ++slot) {
    const std::string name = "CAM" + std::to_string(slot);
    auto* t = Gtk::make_managed<Gtk::ToggleButton>(name);
    t->set_size_request(52, 30);
    t->add_css_class("global-icon-btn");
    camera_ctl_->botones[static_cast<std::size_t>(slot - 1)] = t;
    // The same button goes into two records, as a gtkmm pointer for the settings controls and as a
    // C pointer for the camera handlers.
    camera_buttons_->cams[static_cast<std::size_t>(slot - 1)] = t->gobj();
    // The handler holds a share of the record, so the record lives as long as the connection.
    // `toggled` fires on every change of state, including one made by code with `set_active`, not
    // just on a click.
    t->signal_toggled().connect([b = camera_buttons_, slot] { on_camera_toggled(*b, slot); });
    camera_bar_->append(*t);
  }
}

// "⚙": the device of each camera.
Gtk::MenuButton* MainWindow::build_camera_assign_popover() {
  auto* assign = vbox(6);
  assign->set_margin(10);
  assign->set_size_request(280, -1);
  for (int slot = 1; slot <= 4; ++slot) {
    auto* row = hbox(6);
    auto* l = label("CAM" + std::to_string(slot) + ":");
    // "CAM1:" is five characters long, so each label asks for the same width and the combos line
    // up.
    l->set_width_chars(5);
    row->append(*l);
    auto* combo = device_combo("— ninguno —", video_->camera_row.devices);
    camera_ctl_->combos[static_cast<std::size_t>(slot - 1)] = combo;
    row->append(*combo);
    assign->append(*row);
  }
  // The four combos and the video are both in the record before it is connected.
  camera_ctl_->video = video_;
  conectar_controles_camara(camera_ctl_);
  return menu_button("⚙", "Asignar dispositivos a cada CAM", 30, 30, *assign);
}

// "📐": the multicam layouts and the button that takes any camera or composition off air.
Gtk::MenuButton* MainWindow::build_multicam_popover() {
  auto* layouts = vbox(6);
  layouts->set_margin(10);
  layouts->append(*label("Layout multi-cámara", "status-label"));
  layouts->append(*hsep());
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(4);
  grid->set_column_spacing(4);
  grid->set_halign(Gtk::Align::CENTER);
  for (int i = 0; i < kMulticamLayoutCount; ++i) {
    // The result is dereferenced without a test, so each index below `kMulticamLayoutCount` must
    // map to a layout. Raising the count without adding the layout would dereference an empty
    // result.
    const auto& info = multicam_layout_info(*multicam_layout_from_index(i));
    auto* b = Gtk::make_managed<Gtk::Button>(Glib::ustring(std::string(info.label)));
    b->set_tooltip_text(Glib::ustring(std::string(info.tooltip)));
    b->set_size_request(58, 38);
    b->add_css_class("global-icon-btn");
    // Captures the index and looks the layout up again at the click; an index without a layout
    // does nothing.
    b->signal_clicked().connect([c = camera_buttons_, i] {
      if (auto layout = multicam_layout_from_index(i)) on_multicam_layout_clicked(*c, *layout);
    });
    // Three to a row, filled from left to right: index 4 lands in column 1 of row 1.
    grid->attach(*b, i % 3, i / 3);
  }
  layouts->append(*grid);
  layouts->append(*hsep());
  auto* off = Gtk::make_managed<Gtk::Button>("✕  Desactivar multi-cam");
  off->add_css_class("global-icon-btn");
  off->set_tooltip_text("Volver al video del programa");
  off->signal_clicked().connect([c = camera_buttons_] { on_camera_off_clicked(*c); });
  layouts->append(*off);
  auto* multicam = menu_button("📐", "Seleccionar layout multi-cámara", 30, 30, *layouts);
  // Gives the camera code the popover's button itself, not one of the layout buttons inside it.
  camera_buttons_->multicam = GTK_WIDGET(multicam->gobj());
  return multicam;
}

// "PIP": the picture-in-picture camera, started at once when its settings say so.
Gtk::MenuButton* MainWindow::build_pip_popover() {
  // The record is local and the window keeps no member for it; it is shared with
  // `connect_pip_controls` at the end, once its fields are filled.
  auto pip_controls = std::make_shared<PipControls>();
  pip_controls->video = video_;
  pip_controls->settings = cargar_pip_config(pip_config_path(options_.home));
  // The path is worked out once and captured by value, so saving does not depend on the window.
  pip_controls->save = [file = pip_config_path(options_.home)](const PipConfig& cfg) {
    (void)guardar_pip_config(cfg, file);  // a failure is logged; the setting stays in use
  };
  // Both conditions are needed: a setting left on without a camera starts nothing. This runs
  // before the popover's widgets exist, since it takes only the video record and the loaded
  // settings.
  if (pip_controls->settings.activo && !pip_controls->settings.cam_device.empty()) {
    activar_pip(*video_, pip_controls->settings.cam_device, pip_geometry_of(pip_controls->settings));
  }
  auto* pip = vbox(8);
  pip->set_margin(12);
  pip->set_size_request(300, -1);
  auto* pip_row = hbox(8);
  auto* pip_lbl = label("Mostrar cámara PIP");
  pip_lbl->set_hexpand(true);
  pip_lbl->set_halign(Gtk::Align::START);
  pip_row->append(*pip_lbl);
  auto* pip_switch = Gtk::make_managed<Gtk::Switch>();
  pip_row->append(*pip_switch);
  pip->append(*pip_row);
  pip->append(*hsep());
  pip->append(*label("Cámara:"));
  auto* pip_camera = device_combo("— ninguna —", video_->camera_row.devices);
  pip->append(*pip_camera);
  pip->append(*hsep());
  auto* pip_size = hbox(8);
  pip_size->append(*label("Tamaño:"));
  auto* pip_scale = percent_scale(10, 80, 25, 5);
  pip_size->append(*pip_scale);
  pip->append(*pip_size);
  pip->append(*label("Posición:"));
  auto* pip_combo = Gtk::make_managed<Gtk::ComboBoxText>();
  // The list's type is written out because nested braces alone give a range `for` no type to
  // deduce. Each pair is the row's id and then its text.
  for (const auto& [id, text] :
       std::initializer_list<std::pair<const char*, const char*>>{{"TL", "Arriba izquierda"},
                                                                  {"TR", "Arriba derecha"},
                                                                  {"BL", "Abajo izquierda"},
                                                                  {"BR", "Abajo derecha"},
                                                                  {"Center", "Centro"},
                                                                  {"Custom", "Personalizada"}}) {
    pip_combo->append(id, text);
  }
  pip->append(*pip_combo);
  auto* pip_xy = xy_row(16, 16);
  pip->append(*pip_xy);
  auto* pip_button = menu_button("PIP", "Cámara superpuesta sobre el video (picture-in-picture)", 38, 30, *pip);
  pip_controls->on = pip_switch->gobj();
  pip_controls->camera = pip_camera->gobj();
  // The scale is handed over as its base type, a range, through GTK's checked cast.
  pip_controls->size = GTK_RANGE(pip_scale->gobj());
  pip_controls->position = pip_combo->gobj();
  const auto pip_spins = spins_of(*pip_xy);
  // X then Y, as `xy_row` lays them out, stored as C pointers like the other controls of this
  // record.
  pip_controls->x = pip_spins.at(0)->gobj();
  pip_controls->y = pip_spins.at(1)->gobj();
  pip_controls->custom_row = GTK_WIDGET(pip_xy->gobj());
  pip_controls->button = GTK_WIDGET(pip_button->gobj());
  connect_pip_controls(pip_controls);
  // The projection window reads the logo and PIP settings again when it opens.
  video_->projection_overlays =
      ProjectionOverlays{[home = options_.home](VideoState& video, GtkPicture* /*logo*/) {
                           // The file is read at each call, not captured, so a logo saved since
                           // this window was built is picked up. `home` is captured by value,
                           // which leaves both functions independent of the window's options.
                           aplicar_logo_config(video, cargar_logo_config(logo_config_path(home)));
                         },
                         [home = options_.home] { return pip_geometry_of(cargar_pip_config(pip_config_path(home))); }};
  return pip_button;
}

}  // namespace ov

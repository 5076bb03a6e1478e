/*
 * Keeps the tabs in memory, the button file and the widgets of the panel in step. Clicks, menu
 * choices, drops and renames arrive through handlers wired while the pages are built. A change to
 * a slot or a tab's name is made in `tabs_`, saved through `guardar_tabs` and put back if the save
 * fails; slots are then repainted by `poblar_botones`. `sonando_` names the button that plays: it
 * is set before the player starts and cleared before it is stopped, so the repaint that follows
 * reads the new state.
 */
#include "ovpautaje/ui/ventana_botonera.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "common/click_guard.hpp"
#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov::ui {
namespace {

namespace sb = storage_botonera;

constexpr guint kPrioridadBase = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
// One above the base sheet: where both set the same property on a button, the colour sheet wins.
constexpr guint kPrioridadColores = 601;

// Converting a double outside int's range is undefined in C++, and NaN would pass through the
// clamp, so both are dealt with before the cast. 12.9 gives 12, 1e12 gives INT_MAX and NaN gives
// 0.
int a_entero(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

Glib::RefPtr<Gtk::CssProvider> crear_proveedor() {
  auto proveedor = Gtk::CssProvider::create();
  // Connected before any sheet is loaded, because parsing errors are emitted during
  // `load_from_data`; the section can be null, and the place is then logged as empty.
  proveedor->signal_parsing_error().connect(
      [](const Glib::RefPtr<const Gtk::CssSection>& seccion, const Glib::Error& error) {
        log().error("[ov-teclado] estilo: {} ({})", error.what(), seccion ? seccion->to_string().raw() : "");
      });
  return proveedor;
}

}  // namespace

// The order matters: the tabs are loaded first because the pages read names and slots from them,
// and both style providers exist before the pages because `poblar_botones` ends by loading the
// colour sheet. `tabs_` is indexed by page number, so it must hold an entry for each page.
VentanaBotonera::VentanaBotonera(const Glib::RefPtr<Gtk::Application>& app) : Gtk::ApplicationWindow(app) {
  // The folder is made before the file is read; a failure is kept until the window is built, when
  // the status line can show it.
  const Status carpeta = sb::crear_directorios();
  sb::Carga carga = sb::cargar_con_estado();
  tabs_ = std::move(carga.tabs);

  set_title("OV_Teclado");
  set_default_size(860, 640);

  proveedor_base_ = crear_proveedor();
  proveedor_base_->load_from_data(botonera::kEstiloBase);
  proveedor_colores_ = crear_proveedor();
  pantalla_ = get_display();
  Gtk::StyleContext::add_provider_for_display(pantalla_, proveedor_base_, kPrioridadBase);
  Gtk::StyleContext::add_provider_for_display(pantalla_, proveedor_colores_, kPrioridadColores);

  ayuda_vacia_.set_text(i18n::tr("boto.vacio_ayuda"));
  ayuda_vacia_.set_xalign(0.0F);
  ayuda_vacia_.set_wrap(true);
  ayuda_vacia_.set_margin_start(8);
  ayuda_vacia_.set_margin_end(8);
  ayuda_vacia_.set_margin_top(6);
  ayuda_vacia_.set_visible(false);
  caja_.append(ayuda_vacia_);
  cuaderno_.set_vexpand(true);
  caja_.append(cuaderno_);
  aviso_audio_.set_text(i18n::tr("boto.preparando_audio"));
  aviso_audio_.set_xalign(0.0F);
  aviso_audio_.set_wrap(true);
  aviso_audio_.set_margin_start(8);
  aviso_audio_.set_margin_end(8);
  aviso_audio_.set_visible(false);
  caja_.append(aviso_audio_);
  caja_.append(linea_estado_);
  set_child(caja_);
  // Every click restyles the buttons it starts and stops: the next click must not be eaten by that relayout.
  keep_clicks_whole(GTK_WIDGET(gobj()));

  for (std::size_t t = 0; t < paginas_.size(); ++t) construir_pagina(t);
  nombrar_botones(*this);
  // Connected once the pages are in place, so only later page changes reach it.
  conexiones_.push_back(cuaderno_.property_page().signal_changed().connect([this] { mostrar_ayuda_vacia(); }));
  mostrar_ayuda_vacia();
  actualizar_css_colores(0);

  aplicar_icono_ventana(*this, icono_embebido("teclado"));
  conectar_tamanio(*this, kTamanioBotonera);

  // One line, the cause first: a folder that cannot be made is why the file cannot be read either.
  auto ruta = sb::ruta_config();
  // A file name on Linux may hold any bytes while GTK shows only UTF-8, hence the conversion of
  // each path and reason put in a message.
  const std::string archivo = ruta ? to_valid_utf8(ruta->string()) : std::string();
  if (!carpeta) {
    const std::string carpeta_botones = ruta ? to_valid_utf8(ruta->parent_path().string()) : std::string();
    linea_estado_.mostrar_error(i18n::fill(i18n::tr("boto.err_carpeta"),
                                           {{"{err}", to_valid_utf8(carpeta.error())}, {"{path}", carpeta_botones}}));
  } else if (carga.error_lectura) {
    linea_estado_.mostrar_error(
        i18n::fill(i18n::tr("boto.err_leer"), {{"{err}", to_valid_utf8(*carga.error_lectura)}, {"{path}", archivo}}));
  } else if (carga.danado) {
    linea_estado_.mostrar_error(i18n::fill(i18n::tr("boto.err_danado"), "{path}", archivo));
  }
}

// Callbacks are cut before anything is taken apart. With the menu's "closed" handler already
// disconnected, `quitar_menu` can pop the menu down without queuing an idle call on a window that
// is going.
VentanaBotonera::~VentanaBotonera() {
  vida_.end();
  for (sigc::connection& c : conexiones_) c.disconnect();
  reproductor_.stop();
  quitar_menu();
  selector_.reset();
  Gtk::StyleContext::remove_provider_for_display(pantalla_, proveedor_base_);
  Gtk::StyleContext::remove_provider_for_display(pantalla_, proveedor_colores_);
}

void VentanaBotonera::construir_pagina(std::size_t t) {
  Pagina& pg = paginas_[t];
  pg.desplazable = Gtk::make_managed<Gtk::ScrolledWindow>();
  pg.desplazable->set_hexpand(true);
  pg.desplazable->set_vexpand(true);
  pg.rejilla = Gtk::make_managed<Gtk::Grid>();
  pg.rejilla->set_row_spacing(4);
  pg.rejilla->set_column_spacing(4);
  pg.rejilla->set_row_homogeneous(true);
  pg.rejilla->set_column_homogeneous(true);
  pg.rejilla->set_margin(8);
  pg.desplazable->set_child(*pg.rejilla);

  for (Gtk::Button*& b : pg.botones) b = Gtk::make_managed<Gtk::Button>();
  // Needs every button created beforehand: this first call also attaches them to the grid.
  poblar_botones(t);
  for (std::size_t i = 0; i < kBotones; ++i) conectar_boton(t, i);
  construir_titulo_pagina(t);
  cuaderno_.append_page(*pg.desplazable, *pg.titulo);
}

// The handlers capture the button's position, not its content, and look the slot up when they run,
// so one wiring lasts through every later assignment and removal.
void VentanaBotonera::conectar_boton(std::size_t t, std::size_t i) {
  Pagina& pg = paginas_[t];
  // The inverse of `PosicionBoton::ranura()`: index kColumnas + 2 is row 1, column 2, and gives
  // kColumnas + 2 back.
  const PosicionBoton p{t, i / botonera::kColumnas, i % botonera::kColumnas};
  Gtk::Button& b = *pg.botones[i];
  conexiones_.push_back(b.signal_clicked().connect([this, p] { manejar_clic(p); }));

  pg.menus[i] = Gtk::GestureClick::create();
  pg.menus[i]->set_button(GDK_BUTTON_SECONDARY);
  conexiones_.push_back(pg.menus[i]->signal_released().connect([this, p, &b](int, double x, double y) {
    mostrar_menu_contextual(b, p, tabs_[p.tab].botones[p.ranura()].has_value(), x, y);
  }));
  b.add_controller(pg.menus[i]);
  // The keyboard's way to the same menu: Shift+F10 or the Menu key on the focused button, shown at its middle.
  auto teclas = Gtk::ShortcutController::create();
  teclas->add_shortcut(
      Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Shift>F10|Menu"),
                            Gtk::CallbackAction::create([this, p, &b](Gtk::Widget&, const Glib::VariantBase&) {
                              mostrar_menu_contextual(b, p, tabs_[p.tab].botones[p.ranura()].has_value(),
                                                      b.get_width() / 2.0, b.get_height() / 2.0);
                              // True marks the key press as handled, so it goes no further.
                              return true;
                            })));
  b.add_controller(teclas);

  pg.textos[i] = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::COPY);
  conexiones_.push_back(pg.textos[i]->signal_drop().connect(
      [this, p](const Glib::ValueBase& valor, double, double) {
        // The type is checked first because `g_value_get_string` needs a value that holds a
        // string. That string may still be null, which cannot build a std::string, so empty text
        // is passed on instead.
        if (!G_VALUE_HOLDS_STRING(valor.gobj())) return false;
        const char* texto = g_value_get_string(valor.gobj());
        return soltar_texto(p, texto != nullptr ? texto : "");
      },
      false));
  b.add_controller(pg.textos[i]);

  pg.archivos[i] = Gtk::DropTarget::create(G_TYPE_FILE, Gdk::DragAction::COPY);
  conexiones_.push_back(pg.archivos[i]->signal_drop().connect(
      [this, p](const Glib::ValueBase& valor, double, double) {
        if (!G_VALUE_HOLDS(valor.gobj(), G_TYPE_FILE)) return false;
        // The GFile still belongs to the dropped value: it is only borrowed for the call and must
        // not be released here.
        return soltar_archivo(p, G_FILE(g_value_get_object(valor.gobj())));
      },
      false));
  b.add_controller(pg.archivos[i]);
}

// A stack holds the label and the entry in one place and shows one at a time. Enter and the loss
// of focus both lead to `confirmar_nombre`, which acts once per rename.
void VentanaBotonera::construir_titulo_pagina(std::size_t t) {
  Pagina& pg = paginas_[t];
  pg.titulo = Gtk::make_managed<Gtk::Stack>();
  pg.titulo->set_transition_type(Gtk::StackTransitionType::NONE);
  pg.etiqueta = Gtk::make_managed<Gtk::Label>(tabs_[t].nombre);
  pg.etiqueta->add_css_class("tab-label");
  pg.entrada = Gtk::make_managed<Gtk::Entry>();
  pg.entrada->set_width_chars(7);
  pg.entrada->set_text(tabs_[t].nombre);
  pg.titulo->add(*pg.etiqueta, "label");
  pg.titulo->add(*pg.entrada, "entry");
  pg.titulo->set_visible_child("label");

  pg.gesto_titulo = Gtk::GestureClick::create();
  pg.gesto_titulo->set_button(GDK_BUTTON_PRIMARY);
  conexiones_.push_back(pg.gesto_titulo->signal_released().connect([this, t](int pulsaciones, double, double) {
    // The gesture reports a running click count: 1 is left alone, 2 starts the rename, and a third
    // quick click does not start it again. It sits on the label, so a double click inside the
    // entry still selects text.
    if (pulsaciones == 2) empezar_renombrar(t);
  }));
  pg.etiqueta->add_controller(pg.gesto_titulo);
  conexiones_.push_back(pg.entrada->signal_activate().connect([this, t] { confirmar_nombre(t); }));
  pg.foco_entrada = Gtk::EventControllerFocus::create();
  conexiones_.push_back(pg.foco_entrada->signal_leave().connect([this, t] { confirmar_nombre(t); }));
  pg.entrada->add_controller(pg.foco_entrada);
}

// Serves both the first fill and every later repaint: each button is compared with its slot and
// only the differences are written, so repeated calls cost little.
void VentanaBotonera::poblar_botones(std::size_t t) {
  Pagina& pg = paginas_.at(t);
  for (std::size_t i = 0; i < kBotones; ++i) {
    const PosicionBoton p{t, i / botonera::kColumnas, i % botonera::kColumnas};
    Gtk::Button& b = *pg.botones[i];
    // Only a button without a parent is attached, which is the case on the first call alone.
    if (b.get_parent() == nullptr) pg.rejilla->attach(b, static_cast<int>(p.columna), static_cast<int>(p.fila));
    const auto& ranura = tabs_[t].botones[i];
    // Only what changed is touched: every class, name or label set anew restyles the button, and a burst of
    // clicks would queue up behind the restyling.
    const char* clase = !ranura ? "fx-vacio" : (sonando_ == p ? "fx-play" : "fx-btn");
    // A button carries one of the three classes. When its sound ends, it loses "fx-play" here and
    // gains "fx-btn" at the end of the loop.
    for (const char* otra : {"fx-btn", "fx-vacio", "fx-play"}) {
      if (otra != clase && b.has_css_class(otra)) b.remove_css_class(otra);
    }
    // An empty slot gets an empty widget name, so no style rule written for a filled button's name
    // matches it.
    const std::string nombre = ranura ? botonera::nombre_widget(p.tab, p.fila, p.columna) : std::string();
    const std::string texto = ranura ? ranura->nombre : std::string();
    if (b.get_name().raw() != nombre) b.set_name(nombre);
    // An empty slot still holds its (empty) label: screen readers take it for a text button, not a nameless one.
    if (b.get_child() == nullptr || b.get_label().raw() != texto) b.set_label(texto);
    // A long name is cut rather than widening every column of the grid.
    if (auto* etiqueta = dynamic_cast<Gtk::Label*>(b.get_child())) etiqueta->set_ellipsize(Pango::EllipsizeMode::END);
    // An empty slot shows nothing: a screen reader says which button it is and that it is empty, and the
    // pointer's tooltip says how a sound is put on it.
    if (!ranura) {
      nombrar(b, i18n::fill(i18n::tr("acc.jingle_empty"), "{n}", std::to_string(i + 1)));
      const Glib::ustring consejo = i18n::tr("tip.jingle_empty");
      if (b.get_tooltip_text() != consejo) b.set_tooltip_text(consejo);
    } else {
      // Named after its sound outright: GTK 4.8's bridge does not read a label given to a button that had a name
      // of its own, and would say the widget's type until the panel restarted.
      nombrar(b, texto);
      // The C call is used because null removes the tooltip, where the wrapper takes a string.
      GtkWidget* w = GTK_WIDGET(b.gobj());
      if (gtk_widget_get_tooltip_text(w) != nullptr) gtk_widget_set_tooltip_text(w, nullptr);
    }
    if (!b.has_css_class(clase)) b.add_css_class(clase);
  }
  actualizar_css_colores(t);
  mostrar_ayuda_vacia();
}

void VentanaBotonera::mostrar_ayuda_vacia() {
  const int actual = cuaderno_.get_current_page();
  // The notebook answers -1 while it has no pages, as when the first page is filled before being
  // appended; page 0 then stands in.
  const std::size_t t = actual < 0 ? 0 : static_cast<std::size_t>(actual);
  if (t >= tabs_.size()) return;
  const auto& botones = tabs_[t].botones;
  const bool vacia = std::none_of(botones.begin(), botones.end(), [](const auto& r) { return r.has_value(); });
  if (ayuda_vacia_.get_visible() != vacia) ayuda_vacia_.set_visible(vacia);
}

void VentanaBotonera::actualizar_css_colores(std::size_t /*t*/) {
  // Loading a sheet restyles every widget of the display; what plays does not change it (the playing button is
  // told apart by its class), so it is loaded again only when the buttons' colours changed.
  std::string css = botonera::css_colores(tabs_);
  if (css == css_colores_cargado_) return;
  proveedor_colores_->load_from_data(css);
  css_colores_cargado_ = std::move(css);
}

// Does not repaint: the caller must run `poblar_botones` for the tab of the button that stopped,
// or it keeps its playing look.
void VentanaBotonera::detener_sonido() {
  sonando_.reset();
  reproductor_.stop();
  aviso_audio_.set_visible(false);
}

// With A playing, a click on A stops it and returns. A click on B stops A and starts B: on the
// same tab the repaint at the end covers both buttons, on another tab A's tab is repainted first.
void VentanaBotonera::manejar_clic(PosicionBoton p) {
  const auto& ranura = tabs_.at(p.tab).botones.at(p.ranura());
  if (!ranura) return;
  if (sonando_) {
    // Copied, because `detener_sonido` clears `sonando_` before the comparison.
    const PosicionBoton previo = *sonando_;
    detener_sonido();
    if (previo == p) {
      poblar_botones(p.tab);
      return;
    }
    if (previo.tab != p.tab) poblar_botones(previo.tab);
  }
  // Set before `play`: set afterwards, it would overwrite a reset made by the callback or by the
  // failure branch.
  sonando_ = p;
  const std::size_t tab = p.tab;
  auto iniciado = reproductor_.play(ranura->ruta, [this, tab] {
    sonando_.reset();
    poblar_botones(tab);
  });
  // A sound that cannot start is only logged; the repaint below still runs and shows the button as
  // not playing.
  if (!iniciado) {
    sonando_.reset();
    log().error("[ov-teclado] {}: {}", to_valid_utf8(ranura->ruta), iniciado.error());
  }
  poblar_botones(p.tab);
  seguir_espera_audio();
}

// Shows the notice while the player waits for GStreamer, then asks the player again once it is
// ready instead of simply hiding the notice.
void VentanaBotonera::seguir_espera_audio() {
  const bool esperando = reproductor_.waiting_for_gstreamer();
  aviso_audio_.set_visible(esperando);
  if (!esperando) return;
  // The player's own wait was asked for first, so by the time this runs its sound has started.
  when_gstreamer_ready(vida_.watch(),
                       [this](const Status&) { aviso_audio_.set_visible(reproductor_.waiting_for_gstreamer()); });
}

// Writes the whole set of tabs whatever changed. A successful save also clears the status line, so
// an earlier message goes with it.
bool VentanaBotonera::guardar_tabs() {
  if (auto g = sb::guardar(tabs_); !g) {
    linea_estado_.mostrar_error(i18n::fill(i18n::tr("boto.err_guardar"), "{err}", g.error()));
    return false;
  }
  linea_estado_.limpiar();
  return true;
}

// The path is checked before anything changes, and the previous slot is kept until the save
// succeeds. Assigning over the button that plays does not stop its sound: it keeps the playing
// look, and a click still stops it.
bool VentanaBotonera::asignar_audio(PosicionBoton p, const std::string& ruta) {
  if (auto v = botonera::validar_ruta_boton(ruta); !v) {
    linea_estado_.mostrar_error(v.error());
    return false;
  }
  auto& ranura = tabs_.at(p.tab).botones.at(p.ranura());
  std::optional<sb::Boton> antes = ranura;
  ranura = sb::Boton{ruta, sb::nombre_por_defecto(ruta)};
  if (!guardar_tabs()) {
    ranura = std::move(antes);
    return false;
  }
  poblar_botones(p.tab);
  return true;
}

void VentanaBotonera::quitar_audio(PosicionBoton p) {
  auto& ranura = tabs_.at(p.tab).botones.at(p.ranura());
  std::optional<sb::Boton> antes = std::move(ranura);
  // A moved-from optional still holds a value, so the reset is what empties the slot.
  ranura.reset();
  if (!guardar_tabs()) {
    ranura = std::move(antes);
    return;
  }
  // Reached only after a successful save: a removal that could not be stored leaves the sound
  // playing.
  if (sonando_ == p) detener_sonido();
  poblar_botones(p.tab);
}

// Builds a new menu for each request, with the remove entry only when the slot is filled. `x` and
// `y` are in the button's own coordinates.
void VentanaBotonera::mostrar_menu_contextual(Gtk::Button& boton, PosicionBoton p, bool asignado, double x, double y) {
  auto modelo = Gio::Menu::create();
  modelo->append(i18n::tr("boto.menu_asignar"), "btn.asignar");
  if (asignado) modelo->append(i18n::tr("boto.menu_quitar"), "btn.quitar");

  // The previous menu is taken off first, so no more than one is parented to a button through
  // `menu_`.
  quitar_menu();
  auto* menu = Gtk::make_managed<Gtk::PopoverMenu>(modelo);
  menu->set_parent(boton);
  menu->set_has_arrow(false);
  menu->set_pointing_to(Gdk::Rectangle(a_entero(x), a_entero(y), 1, 1));
  menu_ = menu;
  const std::uint64_t id = ++menu_id_;
  // GTK keeps a closed popover on its button; without this every right click would leave one more behind.
  // Unparenting inside the "closed" emission would pull it out from under GTK's own unmapping, hence the idle.
  conexiones_.push_back(menu->signal_closed().connect([this, id] {
    conexiones_.push_back(Glib::signal_idle().connect([this, id] {
      // If menu 4 is open when another is asked for, closing it queues this call with id 4; by the
      // time it runs `menu_id_` is 5, so menu 5 stays.
      if (menu_id_ == id) quitar_menu();
      return false;
    }));
    // Drops entries that are no longer connected, such as idles that have run; otherwise the list
    // would grow with each menu.
    std::erase_if(conexiones_, [](const sigc::connection& c) { return !c.connected(); });
  }));

  auto acciones = Gio::SimpleActionGroup::create();
  acciones->add_action("asignar", [this, menu, &boton, p] {
    menu->popdown();
    abrir_selector_audio(dynamic_cast<Gtk::Window*>(boton.get_root()), p);
  });
  if (asignado) {
    acciones->add_action("quitar", [this, menu, p] {
      quitar_audio(p);
      menu->popdown();
    });
  }
  // The popover finds "btn.asignar" and "btn.quitar" through its parent button. Inserting under
  // the same prefix replaces the group of the button's previous menu.
  boton.insert_action_group("btn", acciones);
  menu->popup();
}

// `menu_` is emptied before the popover is touched, so a nested call finds nothing to do. Without
// a menu the call returns at once.
void VentanaBotonera::quitar_menu() {
  Gtk::PopoverMenu* menu = std::exchange(menu_, nullptr);
  if (menu == nullptr) return;
  if (menu->get_visible()) menu->popdown();
  if (menu->get_parent() != nullptr) menu->unparent();
}

// Returns without waiting: the choice arrives later in the response handler. `selector_` keeps the
// chooser alive meanwhile, since GTK does not own native dialogs.
Glib::RefPtr<Gtk::FileChooserNative> VentanaBotonera::abrir_selector_audio(Gtk::Window* padre, PosicionBoton p) {
  if (selector_) selector_->hide();
  auto dialogo = Gtk::FileChooserNative::create(i18n::tr("boto.sel_audio"), Gtk::FileChooser::Action::OPEN,
                                                i18n::tr("btn.open"), i18n::tr("btn.cancel"));
  selector_ = dialogo;
  dialogo->set_modal(true);
  if (padre != nullptr) dialogo->set_transient_for(*padre);

  auto audio = Gtk::FileFilter::create();
  audio->set_name(i18n::tr("boto.filtro_audio"));
  for (const char* patron : {"*.mp3", "*.wav", "*.ogg", "*.flac", "*.aac", "*.m4a", "*.ondivo"}) {
    audio->add_pattern(patron);
  }
  // A file passes when any one rule matches, so audio with an extension not listed above is shown
  // too.
  audio->add_mime_type("audio/*");
  auto todos = Gtk::FileFilter::create();
  todos->set_name(i18n::tr("boto.filtro_todos"));
  todos->add_pattern("*");
  dialogo->add_filter(audio);
  dialogo->add_filter(todos);
  dialogo->set_filter(audio);

  auto home = home_dir();
  try {
    dialogo->set_current_folder(Gio::File::create_for_path(home ? home->string() : std::string("/")));
  } catch (const Glib::Error&) {
    // The chooser then opens wherever GTK starts it.
  }

  // A raw pointer, because a counted one held by the dialog's own handler would keep the dialog
  // alive in a cycle.
  Gtk::FileChooserNative* crudo = dialogo.get();
  conexiones_.push_back(dialogo->signal_response().connect([this, p, crudo](int respuesta) {
    if (respuesta == Gtk::ResponseType::ACCEPT) {
      if (auto archivo = crudo->get_file()) {
        const std::string ruta = archivo->get_path();
        // A file with no local path, such as one on a remote location, gives an empty string and
        // is ignored.
        if (!ruta.empty()) asignar_audio(p, ruta);
      }
    }
    crudo->hide();
    // Done last, as it may release the dialog, and only if a newer chooser has not taken its
    // place.
    if (selector_.get() == crudo) selector_.reset();
  }));
  dialogo->show();
  return dialogo;
}

// Refuses a null file and one without a local path. The path GLib returns is a fresh allocation,
// copied and then freed here.
bool VentanaBotonera::soltar_archivo(PosicionBoton p, GFile* archivo) {
  if (archivo == nullptr) return false;
  gchar* ruta = g_file_get_path(archivo);
  if (ruta == nullptr) return false;
  const std::string texto(ruta);
  g_free(ruta);
  return asignar_audio(p, texto);
}

bool VentanaBotonera::soltar_texto(PosicionBoton p, const std::string& texto) {
  auto ruta = botonera::ruta_de_lista_uris(texto);
  if (!ruta) return false;
  return asignar_audio(p, *ruta);
}

void VentanaBotonera::empezar_renombrar(std::size_t t) {
  Pagina& pg = paginas_.at(t);
  // Starts from the name on show, so text left in the entry by a rename that could not be saved
  // does not come back.
  pg.entrada->set_text(pg.etiqueta->get_text());
  pg.editando = true;
  pg.titulo->set_visible_child("entry");
  pg.entrada->grab_focus();
}

void VentanaBotonera::confirmar_nombre(std::size_t t) {
  Pagina& pg = paginas_.at(t);
  // When Enter has done it, the focus leaving the hidden entry would only save the same text again.
  if (!pg.editando) return;
  // Cleared before the stack switches: hiding the focused entry makes it lose the focus, which
  // calls this method again.
  pg.editando = false;
  const std::string antes = tabs_[t].nombre;
  tabs_[t].nombre = pg.entrada->get_text();
  if (!guardar_tabs()) tabs_[t].nombre = antes;
  // Taken from `tabs_`, not from the entry, so after a failed save the label shows the old name.
  pg.etiqueta->set_text(tabs_[t].nombre);
  pg.titulo->set_visible_child("label");
}

// The returned pointer is only borrowed: it must not be deleted by the caller, nor used once the
// window has been hidden.
VentanaBotonera* construir_ventana_botonera(const Glib::RefPtr<Gtk::Application>& app) {
  auto* ventana = new VentanaBotonera(app);
  borrar_al_ocultar(ventana);
  ventana->present();
  return ventana;
}

}  // namespace ov::ui

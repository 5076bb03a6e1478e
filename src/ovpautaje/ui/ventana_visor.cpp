/*
 * Shows the day's schedule and the hour grid in two lists and keeps them current. The constructor
 * builds the widgets and starts the first refill; the button and a timer start the later ones,
 * through cargar_todo. That method reads the clock, has a worker build the rows and hands them to
 * aplicar, which writes them into the two stores in place. The flags en_curso_ and pendiente_ keep
 * refills from overlapping, and vida_ cuts off results that arrive after the window has gone.
 */
#include "ovpautaje/ui/ventana_visor.hpp"

#include <system_error>
#include <utility>

#include "common/home.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov::ui {
namespace {

constexpr const char* kEstilo =
    "label.visor-titulo { font-weight:bold; font-size:14pt; padding:2px 4px; }"
    "label.visor-sub { font-size:9pt; color:#546e7a; padding:2px 8px; }button.btn-actualizar { "
    "padding:4px 12px; }";
constexpr guint kPrioridadEstilo = 600;
constexpr unsigned kSegundosRecarga = 60;

// Sets a cell only when its value changes, so a refill that finds the same schedule redraws nothing.
template <class T, class V>
void poner(Gtk::TreeRow& fila, const Gtk::TreeModelColumn<T>& columna, const V& valor) {
  // The value is converted to the column's own type first, so like is compared with like. The
  // comparison matters because a ListStore announces a changed row on each write, even of an equal
  // value.
  const T nuevo(valor);
  const T actual = fila[columna];
  if (actual != nuevo) fila[columna] = nuevo;
}

// Copies `filas` into the store row by row in place: the list keeps its rows (and its scroll position) wherever
// they did not change.
template <class Fila, class Copiar>
void llenar(const Glib::RefPtr<Gtk::ListStore>& store, const std::vector<Fila>& filas, Copiar copiar) {
  // The iterator walks the old rows beside the new ones. With 5 rows stored and 3 in `filas`,
  // three are overwritten and the last two erased; with 3 stored and 5 given, two are appended. An
  // empty `filas` clears the list.
  Gtk::TreeModel::iterator it = store->children().begin();
  for (const Fila& f : filas) {
    // Past the last row the iterator tests false. The appended row is the new last one, so the
    // increment below leads past the end again and the next item appends too.
    if (!it) it = store->append();
    copiar(*it, f);
    ++it;
  }
  while (it) it = store->erase(it);
}

// Background, colour and weight come from the same model columns in each view column, so a row is
// styled as a whole. A minimum width of 0 sets none. Asking for an ellipsis also makes the column
// expand, so it takes the spare width.
void agregar_columna(Gtk::TreeView& vista, const Glib::ustring& titulo,
                     const Gtk::TreeModelColumn<Glib::ustring>& texto, const Gtk::TreeModelColumn<Glib::ustring>& fondo,
                     const Gtk::TreeModelColumn<Glib::ustring>& color, const Gtk::TreeModelColumn<int>& peso,
                     int ancho_minimo, Pango::EllipsizeMode acortar = Pango::EllipsizeMode::NONE) {
  auto* columna = Gtk::make_managed<Gtk::TreeViewColumn>(titulo);
  auto* celda = Gtk::make_managed<Gtk::CellRendererText>();
  columna->pack_start(*celda, true);
  // Text from files is shown as plain text, never read as markup.
  columna->add_attribute(celda->property_text(), texto);
  columna->add_attribute(celda->property_background(), fondo);
  columna->add_attribute(celda->property_foreground(), color);
  columna->add_attribute(celda->property_weight(), peso);
  columna->set_resizable(true);
  if (ancho_minimo > 0) columna->set_min_width(ancho_minimo);
  if (acortar != Pango::EllipsizeMode::NONE) {
    celda->property_ellipsize() = acortar;
    columna->set_expand(true);
  }
  vista.append_column(*columna);
}

}  // namespace

// The order of the add calls fixes the column numbers in the store, from nombre at 0 to peso at 7.
// A column must be added here before a store is created from the record.
ColumnasVisor::ColumnasVisor() {
  add(nombre);
  add(tiempo);
  add(dias);
  add(inicio);
  add(fin);
  add(fondo);
  add(color);
  add(peso);
}

ColumnasParrilla::ColumnasParrilla() {
  add(texto);
  add(fondo);
  add(color);
  add(peso);
}

// One record serves the store, the view columns and aplicar, so they agree on the column numbers.
// It is built on first use and outlives the windows.
const ColumnasVisor& columnas_visor() {
  static const ColumnasVisor columnas;
  return columnas;
}

const ColumnasParrilla& columnas_parrilla() {
  static const ColumnasParrilla columnas;
  return columnas;
}

// When the data folder cannot be found, `datos` stays empty and the reason travels in
// `error_datos`; the constructor and cargar_todo take the empty path as the sign of that.
OpcionesVisor opciones_visor_por_defecto() {
  OpcionesVisor opciones;
  if (auto datos = data_dir()) {
    opciones.datos = std::move(*datos);
  } else {
    opciones.error_datos = datos.error();
  }
  return opciones;
}

VentanaVisor::VentanaVisor(const Glib::RefPtr<Gtk::Application>& app, OpcionesVisor opciones)
    : Gtk::ApplicationWindow(app), opciones_(std::move(opciones)) {
  // Both defaults must be in place before the first cargar_todo, which calls the clock on the main
  // loop and copies the reader into the worker. A reader passed in must therefore be able to run
  // off the main thread.
  if (!opciones_.reloj) opciones_.reloj = civil_now;
  if (!opciones_.lector) opciones_.lector = [](std::string_view texto) { return leer_duracion(texto); };

  set_title(i18n::tr("visor.win_title"));
  set_default_size(580, 700);
  estilo_ = Gtk::CssProvider::create();
  estilo_->load_from_data(kEstilo);
  pantalla_ = get_display();
  Gtk::StyleContext::add_provider_for_display(pantalla_, estilo_, kPrioridadEstilo);

  construir_cabecera();
  construir_lista_pautaje();
  construir_lista_parrilla();
  panel_.set_vexpand(true);
  panel_.set_position(500);
  panel_.set_start_child(caja_pautaje_);
  panel_.set_end_child(caja_parrilla_);

  caja_.append(cabecera_);
  caja_.append(panel_);
  caja_.append(linea_estado_);
  set_child(caja_);
  nombrar_botones(*this);

  boton_actualizar_.signal_clicked().connect(sigc::mem_fun(*this, &VentanaVisor::cargar_todo));
  // Returning true keeps the timer repeating. The lambda holds a plain `this`, so the connection
  // is kept for the destructor to cut.
  temporizador_ = Glib::signal_timeout().connect_seconds(
      [this] {
        cargar_todo();
        return true;
      },
      kSegundosRecarga);

  aplicar_icono_ventana(*this, icono_embebido("visor"));
  conectar_tamanio(*this, kTamanioVisor);

  // Without a data folder the reason stays on the status line: later ticks and button presses
  // return from cargar_todo before touching it.
  if (opciones_.datos.empty()) {
    linea_estado_.mostrar_error(opciones_.error_datos);
  } else {
    cargar_todo();
  }
}

void VentanaVisor::construir_cabecera() {
  cabecera_.set_margin_start(8);
  cabecera_.set_margin_end(8);
  cabecera_.set_margin_top(4);
  cabecera_.set_margin_bottom(4);
  // The label is made through g_object_new because GTK takes the accessible role at creation and
  // does not let it change afterwards.
  titulo_ = Gtk::manage(
      Glib::wrap(GTK_LABEL(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr))));
  gtk_accessible_update_property(GTK_ACCESSIBLE(titulo_->gobj()), GTK_ACCESSIBLE_PROPERTY_LEVEL, 1, -1);
  titulo_->set_text(i18n::tr("visor.header"));
  titulo_->add_css_class("visor-titulo");
  titulo_->set_hexpand(true);
  titulo_->set_halign(Gtk::Align::FILL);
  titulo_->set_xalign(0.0F);
  boton_actualizar_.set_label(i18n::tr("visor.btn_refresh"));
  boton_actualizar_.add_css_class("btn-actualizar");
  cabecera_.append(*titulo_);
  cabecera_.append(boton_actualizar_);
}

void VentanaVisor::construir_lista_pautaje() {
  const ColumnasVisor& cv = columnas_visor();
  modelo_pautaje_ = Gtk::ListStore::create(cv);
  etiqueta_pautaje_.set_text(i18n::tr("visor.pautaje_dia"));
  etiqueta_pautaje_.add_css_class("visor-sub");
  etiqueta_pautaje_.set_halign(Gtk::Align::START);
  etiqueta_pautaje_.set_margin_start(8);
  lista_pautaje_.set_model(modelo_pautaje_);
  lista_pautaje_.set_headers_visible(true);
  lista_pautaje_.set_grid_lines(Gtk::TreeView::GridLines::HORIZONTAL);
  // The name column alone stretches and shortens. The minimum widths add up to 200 + 60 + 70 + 80
  // + 80 = 490, within the default width of 580; as the list never scrolls sideways, raising them
  // also raises the narrowest width the window can take.
  agregar_columna(lista_pautaje_, i18n::tr("visor.col_nombre"), cv.nombre, cv.fondo, cv.color, cv.peso, 200,
                  Pango::EllipsizeMode::END);
  agregar_columna(lista_pautaje_, i18n::tr("visor.col_tiempo"), cv.tiempo, cv.fondo, cv.color, cv.peso, 60);
  agregar_columna(lista_pautaje_, i18n::tr("visor.col_dias"), cv.dias, cv.fondo, cv.color, cv.peso, 70);
  agregar_columna(lista_pautaje_, i18n::tr("visor.col_inicio"), cv.inicio, cv.fondo, cv.color, cv.peso, 80);
  agregar_columna(lista_pautaje_, i18n::tr("visor.col_fin"), cv.fin, cv.fondo, cv.color, cv.peso, 80);
  nombrar_columnas(lista_pautaje_);
  etiquetar_con(lista_pautaje_, etiqueta_pautaje_);
  // Long names are shortened with an ellipsis in the 600-pixel window; nothing hides to the side.
  desplazable_pautaje_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  desplazable_pautaje_.set_vexpand(true);
  desplazable_pautaje_.set_child(lista_pautaje_);
  caja_pautaje_.append(etiqueta_pautaje_);
  caja_pautaje_.append(desplazable_pautaje_);
}

void VentanaVisor::construir_lista_parrilla() {
  const ColumnasParrilla& cp = columnas_parrilla();
  modelo_parrilla_ = Gtk::ListStore::create(cp);
  etiqueta_parrilla_.add_css_class("visor-sub");
  etiqueta_parrilla_.set_halign(Gtk::Align::START);
  etiqueta_parrilla_.set_margin_start(8);
  etiqueta_parrilla_.set_margin_top(4);
  lista_parrilla_.set_model(modelo_parrilla_);
  lista_parrilla_.set_headers_visible(false);
  // The ellipsis goes at the start, so the end of a long text stays readable.
  agregar_columna(lista_parrilla_, "", cp.texto, cp.fondo, cp.color, cp.peso, 0, Pango::EllipsizeMode::START);
  etiquetar_con(lista_parrilla_, etiqueta_parrilla_);
  desplazable_parrilla_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  desplazable_parrilla_.set_vexpand(true);
  desplazable_parrilla_.set_child(lista_parrilla_);
  caja_parrilla_.append(etiqueta_parrilla_);
  caja_parrilla_.append(desplazable_parrilla_);
}

VentanaVisor::~VentanaVisor() {
  // A refill still running on its worker finds the window gone and drops its rows.
  vida_.end();
  temporizador_.disconnect();
  Gtk::StyleContext::remove_provider_for_display(pantalla_, estilo_);
}

void VentanaVisor::cargar_todo() {
  if (opciones_.datos.empty()) return;
  if (en_curso_) {
    pendiente_ = true;
    return;
  }
  // "Now" is read once, here, so every row of one refill belongs to the same moment.
  const CivilTime ahora = opciones_.reloj();
  try {
    // The worker gets copies of the moment, the path and the reader, never `this`, since it may
    // still be running when the window is destroyed.
    run_off_loop<visor::FilasVisor>(
        vida_.watch(),
        [ahora, datos = opciones_.datos, lector = opciones_.lector] {
          return visor::construir_filas(ahora, datos, lector);
        },
        [this](visor::FilasVisor filas) { aplicar(std::move(filas)); });
  } catch (const std::system_error& e) {
    linea_estado_.mostrar_error(e.what());
    return;
  }
  // Set only once the worker has started: after a failed start it stays false, and the next tick
  // or press tries again. The result has to arrive on a later turn of the main loop, or aplicar
  // would clear the flag before it is set.
  en_curso_ = true;
}

void VentanaVisor::aplicar(visor::FilasVisor filas) {
  const ColumnasVisor& cv = columnas_visor();
  llenar(modelo_pautaje_, filas.superiores, [&cv](Gtk::TreeRow& fila, const visor::FilaVisor& f) {
    poner(fila, cv.nombre, f.nombre);
    poner(fila, cv.tiempo, f.tiempo);
    poner(fila, cv.dias, f.dias);
    poner(fila, cv.inicio, f.inicio);
    poner(fila, cv.fin, f.fin);
    poner(fila, cv.fondo, f.fondo);
    poner(fila, cv.color, f.color);
    poner(fila, cv.peso, static_cast<int>(f.peso));
  });
  const ColumnasParrilla& cp = columnas_parrilla();
  llenar(modelo_parrilla_, filas.inferiores, [&cp](Gtk::TreeRow& fila, const visor::FilaParrilla& f) {
    poner(fila, cp.texto, f.texto);
    poner(fila, cp.fondo, f.fondo);
    poner(fila, cp.color, f.color);
    poner(fila, cp.peso, static_cast<int>(f.peso));
  });
  etiqueta_parrilla_.set_text(filas.etiqueta_parrilla);
  linea_estado_.mostrar_error(visor::texto_errores(filas.errores));
  // The hook sees the lists already updated, but en_curso_ is still true, so a cargar_todo called
  // from it is only noted and runs right after.
  if (opciones_.al_recargar) opciones_.al_recargar(filas);

  en_curso_ = false;
  // Requests made during a refill collapse into one: three presses give a single further refill,
  // with its own reading of the clock. Both flags are cleared before the call; otherwise it would
  // only note itself again, or each refill would start another.
  if (pendiente_) {
    pendiente_ = false;
    cargar_todo();
  }
}

// The caller gets a plain pointer and must not delete it, as the window's lifetime is handed to
// borrar_al_ocultar before it is presented.
VentanaVisor* construir_ventana_visor(const Glib::RefPtr<Gtk::Application>& app) {
  auto* ventana = new VentanaVisor(app, opciones_visor_por_defecto());
  borrar_al_ocultar(ventana);
  ventana->present();
  return ventana;
}

}  // namespace ov::ui

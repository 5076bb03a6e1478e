/*
 * Runs the finder window: a query starts a search on a detached thread, and its paths, its end and
 * the measured lengths reach the main loop through the Bandeja inbox. atender_bandeja drains that
 * inbox in short timed passes, making a FilaResultado per path, ordering its measurement and
 * adding rows to the list. The list shows them in FilaWidget objects reused from ReservaFilas and
 * laid out with sizes cached in MedidasFila. tanda_ numbers the searches so that late results of
 * an older one are dropped, and callbacks posted from other threads check vivo_ before touching
 * the window.
 */
#include "rastreo/ui/ventana_buscador.hpp"

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "rastreo/busqueda.hpp"
#include "rastreo/entrega.hpp"
#include "rastreo/ui/iconos.hpp"
#include "rastreo/ui/ventana_cue.hpp"

namespace ov::ui {

namespace {

// Rules written for list boxes apply to the list view and its rows; stripes follow the row's position.
constexpr const char* kEstilo = R"css(
window, .background { background-color: #1e1e1e; color: #e0e0e0; }
box, scrolledwindow, viewport { background-color: #1e1e1e; color: #e0e0e0; }
listview { background-color: #1e1e1e; color: #e0e0e0; }
listview row { background-color: #1e1e1e; color: #e0e0e0; }
scrolledwindow.result-list, listview.result-list, listview.result-list row { background-color: transparent; }
label { color: #e0e0e0; }
separator { background-color: #444444; min-width: 1px; min-height: 1px; }
.toolbar { background-color: #2a2a2a; padding: 4px 8px; border-bottom: 1px solid #444; }
.search-entry { background: #333333; color: #ffffff; border: 1px solid #555555; border-radius: 4px; padding: 4px 8px; font-size: 13px; min-width: 300px; }
.search-entry:focus { border-color: #4a90d9; }
.header-row { background-color: #2a3a4a; padding: 4px 8px; border-bottom: 1px solid #555; }
.header-label { color: #aaccee; font-weight: bold; font-size: 14px; }
.result-row { padding: 3px 8px; border-bottom: 1px solid #2a2a2a; background-color: #1e1e1e; }
.result-row.even { background-color: #252525; }
.result-row:hover { background-color: #2a4a6a; }
listview row:selected .result-row { background-color: #1a6496; }
.col-title { color: #e0e0e0; font-size: 15px; min-width: 280px; }
.col-time { color: #88cc88; font-size: 15px; min-width: 80px; }
.col-path { color: #888888; font-size: 13px; }
button.btn-play-now, button.btn-play-now * { all: unset; }
button.btn-play-now { background: #1a6496; color: #ffffff; font-size: 12px; font-weight: bold; min-width: 28px; min-height: 20px; padding: 2px 6px; border-radius: 3px; margin-right: 4px; }
button.btn-play-now:hover { background: #2980b9; }
button.btn-play-now:active { background: #145074; }
button.btn-pos, button.btn-pos * { all: unset; }
button.btn-pos { background: #2a3a4a; border: 1px solid #3a5a7a; border-radius: 3px; min-width: 28px; min-height: 24px; margin-left: 2px; padding: 2px; }
button.btn-pos:hover { background: #3a6a9a; }
button.btn-pos:active { background: #1a4a7a; }
.status-bar { background-color: #2a2a2a; padding: 3px 8px; border-top: 1px solid #444; color: #888888; font-size: 11px; }
.btn-toolbar { background: #3a3a3a; color: #e0e0e0; border: 1px solid #555; border-radius: 4px; padding: 4px 10px; font-size: 12px; min-width: 32px; min-height: 32px; }
.btn-toolbar:hover { background: #4a90d9; color: #ffffff; }
)css";

// The flag is set once a display has been found, so a call made too early leaves the work to the
// next window.
void aplicar_estilo() {
  static bool hecho = false;  // one provider for the display, however many windows
  if (hecho) return;
  auto pantalla = Gdk::Display::get_default();
  if (!pantalla) return;
  hecho = true;
  if (auto ajustes = Gtk::Settings::get_default()) ajustes->property_gtk_application_prefer_dark_theme() = true;
  auto proveedor = Gtk::CssProvider::create();
  proveedor->load_from_data(kEstilo);
  // The user priority ranks above the theme's and the application's own style sheets, so these
  // rules win over both.
  Gtk::StyleContext::add_provider_for_display(pantalla, proveedor, GTK_STYLE_PROVIDER_PRIORITY_USER);
}

// A 28 × 28 button showing the PNG at 18 × 18; a PNG that does not decode leaves it empty.
void preparar_boton_icono(Gtk::Button& boton, const char* nombre, const std::string& tip) {
  boton.set_size_request(28, 28);
  boton.set_hexpand(false);
  boton.set_vexpand(false);
  boton.set_tooltip_text(tip);
  ui::nombrar_botones(boton);  // the rows are made after the window, as the list scrolls
  boton.add_css_class("btn-pos");
  static std::map<std::string, Glib::RefPtr<Gdk::Texture>> cache;  // decoded once per image
  // The first use inserts an empty entry, and a failed decode leaves it empty, so the next button
  // of that name tries again. The map has no lock, which ties this function to the main thread.
  auto& textura = cache[nombre];
  if (!textura) {
    const auto png = icono_rastreo(nombre);
    if (!png) return;
    try {
      auto cargador = Gdk::PixbufLoader::create();
      gsize tam = 0;
      const auto* datos = static_cast<const guint8*>(png->get_data(tam));
      cargador->write(datos, tam);
      cargador->close();
      if (auto imagen = cargador->get_pixbuf()) {
        textura = Gdk::Texture::create_for_pixbuf(imagen->scale_simple(18, 18, Gdk::InterpType::BILINEAR));
      }
    } catch (const Glib::Error&) {
      return;
    }
  }
  if (!textura) return;
  // A widget has one parent at most, so each button gets its own image around the shared texture.
  auto* imagen = Gtk::make_managed<Gtk::Image>(textura);
  imagen->set_pixel_size(18);
  boton.set_child(*imagen);
}

// The main loop's share of one pass over the inbox; GTK lays out and draws between passes.
constexpr auto kPaso = std::chrono::milliseconds(8);
// Rows the list binds (the first ones) go in a screenful per frame, later ones by the hundred.
constexpr std::size_t kFilasEnlazadasPorTrozo = 25;
// The slice for rows the list need not bind at once: those after the first 200 of a search, and
// rows held back after a clear.
constexpr std::size_t kFilasPorTrozo = 200;
// A window that draws no frames (hidden, minimised) still takes its rows, a slice at this pace.
constexpr auto kEsperaCuadro = std::chrono::milliseconds(50);
// A list view keeps widgets for up to 200 rows around the visible ones (GTK 4.8); the window makes that many
// while it waits for the first query, so a search only binds them.
constexpr std::size_t kFilasReserva = 200;

// A width of 0 or less leaves the label at its natural size.
Gtk::Label* etiqueta_cabecera(const std::string& texto, int ancho) {
  auto* e = Gtk::make_managed<Gtk::Label>(texto);
  e->add_css_class("header-label");
  e->set_halign(Gtk::Align::START);
  e->set_xalign(0.0F);
  e->set_margin_start(4);
  if (ancho > 0) e->set_size_request(ancho, -1);
  return e;
}

}  // namespace

// ---- rows ----

MedidasFila::Medida MedidasFila::de(const Gtk::Widget& hijo, int indice, Gtk::Orientation orientacion) {
  Medida m;
  int base_minima = -1, base_natural = -1;
  // The number button's width follows its text, and a label that was never measured would not pass a change
  // of its text on to the row: it is measured as any widget is (GTK keeps the figure until the text changes).
  if (const auto* boton = dynamic_cast<const Gtk::Button*>(&hijo); boton != nullptr && !boton->get_label().empty()) {
    hijo.measure(orientacion, -1, m.minimo, m.natural, base_minima, base_natural);
    return m;
  }
  // The key is the child's place in the row and the orientation, not the widget, so one
  // measurement serves the same column of all rows sharing this cache. That holds as long as a
  // cell's size does not depend on its content and the rows keep the same order of children.
  auto [sitio, nueva] = medidas_.try_emplace({indice, orientacion == Gtk::Orientation::HORIZONTAL});
  if (nueva) hijo.measure(orientacion, -1, sitio->second.minimo, sitio->second.natural, base_minima, base_natural);
  return sitio->second;
}

Glib::RefPtr<DisposicionFila> DisposicionFila::create(std::shared_ptr<MedidasFila> medidas) {
  return Glib::make_refptr_for_instance<DisposicionFila>(new DisposicionFila(std::move(medidas)));
}

DisposicionFila::DisposicionFila(std::shared_ptr<MedidasFila> medidas)
    : Glib::ObjectBase(typeid(DisposicionFila)), medidas_(std::move(medidas)) {}

Gtk::SizeRequestMode DisposicionFila::get_request_mode_vfunc(const Gtk::Widget&) const {
  // Width and height do not depend on each other here, which is why measure_vfunc can ignore the
  // size it is offered in the other direction.
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

namespace {

// A row's children that take a place in it: a row's menu is a popover, laid out on its own.
bool ocupa_sitio(const Gtk::Widget& hijo) {
  // Measuring and allocating must leave out the same children: the cache index counts the ones
  // accepted here, and a different count would give a column the size of its neighbour.
  return hijo.get_visible() && !GTK_IS_NATIVE(const_cast<GtkWidget*>(hijo.gobj()));
}

}  // namespace

// A row is as wide as its children together and as high as the tallest: children of 100 × 20 and
// 50 × 28 give 150 × 28. A baseline of -1 tells GTK that there is none.
void DisposicionFila::measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int, int& minimum,
                                    int& natural, int& minimum_baseline, int& natural_baseline) const {
  minimum = natural = 0;
  minimum_baseline = natural_baseline = -1;
  int indice = 0;
  for (const Gtk::Widget* hijo = widget.get_first_child(); hijo != nullptr; hijo = hijo->get_next_sibling()) {
    if (!ocupa_sitio(*hijo)) continue;
    const auto m = medidas_->de(*hijo, indice++, orientation);
    if (orientation == Gtk::Orientation::HORIZONTAL) {
      minimum += m.minimo;
      natural += m.natural;
    } else {
      minimum = std::max(minimum, m.minimo);
      natural = std::max(natural, m.natural);
    }
  }
}

void DisposicionFila::allocate_vfunc(const Gtk::Widget& widget, int width, int height, int) {
  // As a horizontal box: each child its minimum, then what is left up to the naturals, then the rest to the
  // children that expand.
  std::vector<GtkRequestedSize> tamanios;
  int resto = width;
  int expansivos = 0;
  int indice = 0;
  for (const Gtk::Widget* hijo = widget.get_first_child(); hijo != nullptr; hijo = hijo->get_next_sibling()) {
    if (!ocupa_sitio(*hijo)) continue;
    const auto m = medidas_->de(*hijo, indice++, Gtk::Orientation::HORIZONTAL);
    // The widget pointer travels in the data field, so the second loop can place the children
    // without walking the row again.
    tamanios.push_back({static_cast<gpointer>(const_cast<GtkWidget*>(hijo->gobj())), m.minimo, m.natural});
    resto -= m.minimo;
    if (gtk_widget_compute_expand(const_cast<GtkWidget*>(hijo->gobj()), GTK_ORIENTATION_HORIZONTAL)) ++expansivos;
  }
  // A row narrower than its minimums makes the rest negative, which GTK's function does not
  // accept, hence the 0. The call raises minimum_size in place towards the naturals and returns
  // what is left. With 500 wide and two children of minimum 100 and natural 200, 300 goes in, 200
  // is spent and 100 remains.
  resto = gtk_distribute_natural_allocation(std::max(resto, 0), static_cast<guint>(tamanios.size()), tamanios.data());
  const bool derecha_a_izquierda = widget.get_direction() == Gtk::TextDirection::RTL;
  int x = 0;
  for (auto& t : tamanios) {
    auto* hijo = static_cast<GtkWidget*>(t.data);
    int ancho = t.minimum_size;
    if (expansivos > 0 && gtk_widget_compute_expand(hijo, GTK_ORIENTATION_HORIZONTAL)) {
      // Dividing by the children still to come loses no pixel to rounding: 100 over three gives
      // 33, 33 and 34. The count is above 0 here, so the division is defined.
      const int parte = resto / expansivos;
      ancho += parte;
      resto -= parte;
      --expansivos;
    }
    // x counts from the edge where reading starts. Right to left, in a row 500 wide, a first child
    // 100 wide lands at 400.
    const GtkAllocation sitio{derecha_a_izquierda ? width - x - ancho : x, 0, ancho, height};
    gtk_widget_size_allocate(hijo, &sitio, -1);
    x += ancho;
  }
}

FilaWidget::FilaWidget(VentanaBuscador& ventana) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), ventana_(ventana) {
  // The cache comes from the window, so the window's rows share one set of measurements.
  set_layout_manager(DisposicionFila::create(ventana.medidas_fila()));
  add_css_class("result-row");
  numero_.add_css_class("btn-play-now");
  numero_.set_tooltip_text(i18n::tr("buscador.btn_play_now_tip"));
  titulo_.set_size_request(280, -1);
  titulo_.set_xalign(0.0F);
  titulo_.set_text_overflow(Gtk::Inscription::Overflow::ELLIPSIZE_END);
  titulo_.add_css_class("col-title");
  tiempo_.set_size_request(90, -1);
  tiempo_.set_xalign(0.0F);
  tiempo_.add_css_class("col-time");
  carpeta_.set_hexpand(true);
  carpeta_.set_xalign(0.0F);
  // Cut at the start, unlike the title, so the deepest folder of a long path stays readable.
  carpeta_.set_text_overflow(Gtk::Inscription::Overflow::ELLIPSIZE_START);
  carpeta_.add_css_class("col-path");
  preparar_boton_icono(primero_, "primero", i18n::tr("buscador.btn_first"));
  preparar_boton_icono(ultimo_, "ultimo", i18n::tr("buscador.btn_last"));
  append(numero_);
  append(titulo_);
  append(tiempo_);
  append(carpeta_);
  append(primero_);
  append(ultimo_);

  // The three buttons test fila_ because a widget waiting in the reserve, or unbound, has no row
  // to act on.
  numero_.signal_clicked().connect([this] {
    if (fila_) ventana_.reproducir_ahora(fila_);
  });
  primero_.signal_clicked().connect([this] {
    if (fila_) ventana_.insertar_primero(fila_);
  });
  ultimo_.signal_clicked().connect([this] {
    if (fila_) ventana_.agregar_ultimo(fila_);
  });

  clic_secundario_ = Gtk::GestureClick::create();
  clic_secundario_->set_button(GDK_BUTTON_SECONDARY);
  clic_secundario_->signal_released().connect([this](int, double x, double y) {
    // Claiming the click cancels the other gestures that were following the same press.
    clic_secundario_->set_state(Gtk::EventSequenceState::CLAIMED);
    abrir_menu(x, y);
  });
  add_controller(clic_secundario_);

  arrastre_ = Gtk::DragSource::create();
  arrastre_->set_actions(Gdk::DragAction::COPY);
  add_controller(arrastre_);
}

// The row object can outlive this widget, so its signal is cut first. The popover was attached
// with set_parent, not appended to the box, and has to be unparented by hand before it is deleted.
FilaWidget::~FilaWidget() {
  duracion_.disconnect();
  if (menu_ != nullptr) {
    menu_->unparent();
    delete menu_;
  }
}

void FilaWidget::enlazar(const Glib::RefPtr<FilaResultado>& fila, guint posicion) {
  // A reused widget may still listen to its former row, whose length would then trigger updates
  // here.
  duracion_.disconnect();
  fila_ = fila;
  if (!fila_) return;
  numero_.set_label(std::to_string(fila_->numero()));
  titulo_.set_text(fila_->titulo());
  carpeta_.set_text(fila_->carpeta());
  // Positions count from 0, so the second, fourth and sixth rows get the class. The other branch
  // is needed because a reused widget may still carry it from its last position.
  if (posicion % 2 == 1) {
    add_css_class("even");
  } else {
    remove_css_class("even");
  }
  mostrar_duracion();
  duracion_ = fila_->signal_duracion().connect([this] { mostrar_duracion(); });
  // Being bound means the list wants this row now, so a length still unknown is moved ahead of the
  // ordinary measuring jobs.
  if (!fila_->duracion()) ventana_.medir_pronto(fila_);

  // The player's window and the playlist editor take the row as one dropped file.
  GFile* archivo = g_file_new_for_path(fila_->ruta().c_str());
  GdkFileList* lista = gdk_file_list_new_from_array(&archivo, 1);
  GdkContentProvider* contenido = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, lista);
  gtk_drag_source_set_content(arrastre_->gobj(), contenido);
  // The drag source, the provider and the file list each hold their own reference or copy by now,
  // so the local ones are released in the reverse order of their making.
  g_object_unref(contenido);
  g_boxed_free(GDK_TYPE_FILE_LIST, lista);
  g_object_unref(archivo);
}

// Until the next enlazar the buttons do nothing and a drag has no content. Dropping the reference
// also lets a row of a past search be freed.
void FilaWidget::desenlazar() {
  duracion_.disconnect();
  fila_.reset();
  gtk_drag_source_set_content(arrastre_->gobj(), nullptr);
}

// Writes an empty text when there is no length yet, which also wipes the time left by the widget's
// former row.
void FilaWidget::mostrar_duracion() { tiempo_.set_text(fila_ && fila_->duracion() ? *fila_->duracion() : ""); }

void FilaWidget::cerrar_menu() {
  if (menu_ == nullptr) return;
  Gtk::Popover* viejo = menu_;
  // Cleared before popdown, because closing the popover emits its closed signal, and the handler
  // connected in abrir_menu must then find nothing left to close.
  menu_ = nullptr;
  viejo->popdown();
  // Not inside its own signal: it goes once the handler that closed it has returned.
  Glib::signal_idle().connect_once([viejo] {
    viejo->unparent();
    delete viejo;
  });
}

void FilaWidget::abrir_menu(double x, double y) {
  if (!fila_) return;
  cerrar_menu();
  auto* menu = new Gtk::Popover();
  menu_ = menu;
  menu->set_parent(*this);
  menu->set_has_arrow(false);
  menu->set_autohide(true);
  menu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  caja->set_margin(2);
  auto* cue = Gtk::make_managed<Gtk::Button>(i18n::tr("buscador.menu_cue"));
  auto* agregar = Gtk::make_managed<Gtk::Button>(i18n::tr("buscador.menu_add"));
  cue->add_css_class("context-menu-item");
  agregar->add_css_class("context-menu-item");
  caja->append(*cue);
  caja->append(*agregar);
  menu->set_child(*caja);
  // The menu keeps its own reference to the row: the list may bind this widget to another row
  // while the menu is open, and the choice must still apply to the row that was clicked.
  const auto fila = fila_;
  cue->signal_clicked().connect([this, fila] {
    cerrar_menu();
    ventana_.preescuchar(fila);
  });
  agregar->signal_clicked().connect([this, fila] {
    cerrar_menu();
    ventana_.agregar_ultimo(fila);
  });
  // The handler compares against its own popover, so a late signal from an earlier menu does not
  // close the one that replaced it.
  menu->signal_closed().connect([this, menu] {
    if (menu_ == menu) cerrar_menu();
  });
  menu->popup();
}

// ---- inbox ----

bool Bandeja::despertar_sin_lock() {
  // Must be called with mutex_ held. It answers true to the first writer since the last tomar and
  // false to the others, so a burst of batches and lengths posts one wake-up instead of one per
  // item.
  if (despierta_) return false;
  despierta_ = true;
  return true;
}

bool Bandeja::poner_rutas(std::uint64_t tanda, const std::vector<std::string>& rutas) {
  std::lock_guard lock(mutex_);
  if (tanda < contenido_.tanda) return false;  // a search that a newer one replaced
  // The first batch of a newer search throws out paths the older one left behind. Lengths are not
  // cleared here, since tomar filters them by their own tanda.
  if (tanda > contenido_.tanda) {
    contenido_.rutas.clear();
    contenido_.fin = false;
    contenido_.tanda = tanda;
  }
  contenido_.rutas.insert(contenido_.rutas.end(), rutas.begin(), rutas.end());
  return despertar_sin_lock();
}

bool Bandeja::poner_fin(std::uint64_t tanda, bool completa, bool sin_indice) {
  std::lock_guard lock(mutex_);
  if (tanda < contenido_.tanda) return false;
  // A search that found nothing hands out no batch, so its end may be the first thing the inbox
  // hears of it, and the older search's paths have to go here as well.
  if (tanda > contenido_.tanda) {
    contenido_.rutas.clear();
    contenido_.tanda = tanda;
  }
  contenido_.fin = true;
  contenido_.completa = completa;
  contenido_.sin_indice = sin_indice;
  return despertar_sin_lock();
}

bool Bandeja::poner_duracion(Duracion duracion) {
  std::lock_guard lock(mutex_);
  // A length from a search older than the stored one has no row to go to any more.
  if (duracion.tanda < contenido_.tanda) return false;
  contenido_.duraciones.push_back(std::move(duracion));
  return despertar_sin_lock();
}

Bandeja::Contenido Bandeja::tomar(std::uint64_t tanda) {
  std::lock_guard lock(mutex_);
  // Reset before the tanda is compared: if a mismatch left it set, later writers would believe a
  // wake-up was still due and the main loop would not be called again.
  despierta_ = false;
  Contenido tomado;
  if (contenido_.tanda != tanda) return tomado;
  tomado.tanda = tanda;
  std::swap(tomado.rutas, contenido_.rutas);
  // The end is handed over once; leaving it set would finish the same search again at the next
  // call. The stored tanda stays, so late batches of older searches are still refused.
  tomado.fin = std::exchange(contenido_.fin, false);
  tomado.completa = contenido_.completa;
  tomado.sin_indice = contenido_.sin_indice;
  for (auto& d : contenido_.duraciones) {
    if (d.tanda == tanda) tomado.duraciones.push_back(std::move(d));
  }
  contenido_.duraciones.clear();
  return tomado;
}

// ---- row widgets kept for reuse ----

Gtk::Widget& ReservaFilas::tomar(VentanaBuscador& ventana) {
  // todas_ owns the widgets, and libres_ points at those not in use. A widget made here goes
  // straight to the list and enters libres_ when teardown gives it back.
  if (libres_.empty()) {
    todas_.push_back(std::make_unique<FilaWidget>(ventana));
    return *todas_.back();
  }
  FilaWidget* w = libres_.back();
  libres_.pop_back();
  return *w;
}

// The widget must already be off its list item, because the next tomar gives it to another parent.
void ReservaFilas::devolver(FilaWidget& fila) { libres_.push_back(&fila); }

void ReservaFilas::volver_a_medir() {
  // Includes the widgets waiting in the reserve, which would otherwise come back with sizes GTK
  // kept from the old font or theme.
  for (auto& fila : todas_) fila->queue_resize();
}

bool ReservaFilas::preparar(VentanaBuscador& ventana, std::size_t cuantas,
                            std::chrono::steady_clock::time_point limite) {
  // The clock is read after a widget is made, so even a call that starts late moves forward by
  // one. Widgets in use count towards the target, so a list that already made enough ends the
  // preparation.
  while (todas_.size() < cuantas) {
    todas_.push_back(std::make_unique<FilaWidget>(ventana));
    libres_.push_back(todas_.back().get());
    if (std::chrono::steady_clock::now() >= limite) return todas_.size() >= cuantas;
  }
  return true;
}

// ---- window ----

VentanaBuscador::VentanaBuscador()
    : medidor_([vivo = std::weak_ptr<int>(vivo_), bandeja = std::weak_ptr<Bandeja>(bandeja_), this](
                   const MedidorDuraciones::Trabajo& t, std::string duracion) {
        // Runs on a measuring thread. The inbox is reached through a weak pointer, so a length
        // that comes after the window is gone is dropped. The check of vivo waits until the posted
        // callback runs on the main loop, the thread the window lives on.
        auto b = bandeja.lock();
        if (b && b->poner_duracion({t.tanda, t.indice, std::move(duracion)})) {
          post_to_main([vivo, this] {
            if (vivo.lock()) atender_bandeja();
          });
        }
      }) {
  aplicar_estilo();
  set_title(i18n::tr("buscador.win_title"));
  set_default_size(900, 500);
  vigilar_ajustes();
  construir_barra();
  construir_cabecera();
  construir_lista();

  barra_estado_.add_css_class("status-bar");
  estado_.set_halign(Gtk::Align::START);
  estado_.set_margin_start(8);
  estado_.set_text(i18n::tr("buscador.status_ready"));
  barra_estado_.append(estado_);

  contenido_.append(barra_);
  contenido_.append(cabecera_);
  contenido_.append(desplazable_);
  contenido_.append(barra_estado_);
  set_child(contenido_);
  ui::nombrar_botones(*this);

  entrada_.signal_activate().connect([this] { buscar(); });
  boton_buscar_.signal_clicked().connect([this] { buscar(); });
  boton_limpiar_.signal_clicked().connect([this] { limpiar(); });
  boton_indice_.signal_clicked().connect([this] { reconstruir_indice(); });

  aplicar_icono_ventana(*this, icono_rastreo("lupa"));
  // The monitor is known once the window has a surface, so the size fitted to it waits for the
  // realize signal; 900 × 500 holds until then.
  signal_realize().connect([this] { ajustar_tamanio(); });
  // Below the redraws' priority: the window shows first, and nothing it does waits for these.
  preparacion_ = Glib::signal_idle().connect(
      [this] { return !reserva_->preparar(*this, kFilasReserva, std::chrono::steady_clock::now() + kPaso); },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void VentanaBuscador::vigilar_ajustes() {
  auto ajustes = Gtk::Settings::get_default();
  if (!ajustes) return;
  // The rows' sizes were measured in the font and theme of the time.
  const auto medir_de_nuevo = [this] {
    // The cache is emptied before the rows are asked to measure again, or they would be given the
    // old sizes back.
    medidas_fila_->olvidar();
    reserva_->volver_a_medir();
  };
  // The settings object outlives the window, so these connections are kept for the destructor to
  // cut.
  ajustes_.push_back(ajustes->property_gtk_font_name().signal_changed().connect(medir_de_nuevo));
  ajustes_.push_back(ajustes->property_gtk_xft_dpi().signal_changed().connect(medir_de_nuevo));
  ajustes_.push_back(ajustes->property_gtk_theme_name().signal_changed().connect(medir_de_nuevo));
  ajustes_.push_back(ajustes->property_gtk_application_prefer_dark_theme().signal_changed().connect(medir_de_nuevo));
}

void VentanaBuscador::construir_barra() {
  barra_.add_css_class("toolbar");
  barra_.set_margin(4);
  boton_buscar_.set_child(lupa_);
  boton_buscar_.add_css_class("btn-toolbar");
  boton_buscar_.set_tooltip_text(i18n::tr("buscador.btn_search_tip"));
  boton_limpiar_.add_css_class("btn-toolbar");
  boton_limpiar_.set_tooltip_text(i18n::tr("buscador.btn_clear"));
  entrada_.add_css_class("search-entry");
  entrada_.set_placeholder_text(i18n::tr("buscador.entry_ph"));
  entrada_.set_hexpand(true);
  ui::nombrar(entrada_, i18n::tr("acc.finder_search"));
  boton_indice_.set_label(i18n::tr("buscador.btn_index"));
  boton_indice_.add_css_class("btn-toolbar");
  boton_indice_.set_tooltip_text(i18n::tr("buscador.btn_index_tip"));
  barra_.append(boton_buscar_);
  barra_.append(boton_limpiar_);
  barra_.append(entrada_);
  barra_.append(boton_indice_);
}

void VentanaBuscador::construir_cabecera() {
  cabecera_.add_css_class("header-row");
  // The widths 280 and 90 repeat the size requests of the title and time cells in FilaWidget;
  // changing one side alone would move the headings off their columns.
  cabecera_.append(*etiqueta_cabecera("  #", 40));
  cabecera_.append(*etiqueta_cabecera(i18n::tr("buscador.col_tema"), 280));
  cabecera_.append(*etiqueta_cabecera(i18n::tr("buscador.col_tiempo"), 90));
  auto* ruta = etiqueta_cabecera(i18n::tr("buscador.col_ruta"), -1);
  ruta->set_hexpand(true);
  cabecera_.append(*ruta);
}

void VentanaBuscador::construir_lista() {
  filas_ = Gio::ListStore<FilaResultado>::create();
  // A list item takes a widget from the reserve at setup, fills it at bind, empties it at unbind
  // and returns it at teardown. Scrolling therefore rebinds existing widgets instead of building
  // new ones.
  auto fabrica = Gtk::SignalListItemFactory::create();
  fabrica->signal_setup().connect(
      [this](const Glib::RefPtr<Gtk::ListItem>& item) { item->set_child(reserva_->tomar(*this)); });
  fabrica->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* w = dynamic_cast<FilaWidget*>(item->get_child())) {
      w->enlazar(std::dynamic_pointer_cast<FilaResultado>(item->get_item()), item->get_position());
    }
  });
  fabrica->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* w = dynamic_cast<FilaWidget*>(item->get_child())) w->desenlazar();
  });
  // The handler holds its own reference to the reserve, so the widgets' owner is still there for
  // as long as the factory can tear items down.
  fabrica->signal_teardown().connect([reserva = reserva_](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* w = dynamic_cast<FilaWidget*>(item->get_child())) {
      // The item lets go of the widget first; otherwise the reserve could hand out one that still
      // has a parent.
      item->unset_child();
      reserva->devolver(*w);
    }
  });
  auto seleccion = Gtk::SingleSelection::create(filas_);
  // By default a single selection picks the first row by itself, which would highlight a result
  // nobody chose.
  seleccion->set_autoselect(false);
  seleccion->set_can_unselect(true);
  lista_ = Gtk::make_managed<Gtk::ListView>(seleccion, fabrica);
  // A double click on a row appends its track. The list claims the second press of a double click for
  // its own "activate" (a click gesture of the row would be cancelled right there), so that is where
  // it is taken; a triple click activates once, and Enter on the focused row does the same.
  lista_->signal_activate().connect([this](guint posicion) {
    // The selection neither sorts nor filters, so its positions are also those of filas_.
    if (auto fila = filas_->get_item(posicion)) agregar_ultimo(fila);
  });
  // The results show the window's own background: each layer painted under them again cost a frame time.
  desplazable_.add_css_class("result-list");
  lista_->add_css_class("result-list");
  desplazable_.set_vexpand(true);
  desplazable_.set_child(*lista_);
}

// Resetting vivo_ makes the weak checks in callbacks already posted fail, so they return without
// touching the window. The settings handlers and the idle and timeout sources hold a bare pointer
// to the window without such a check, so they are disconnected by hand.
VentanaBuscador::~VentanaBuscador() {
  for (auto& c : ajustes_) c.disconnect();
  vivo_.reset();
  preparacion_.disconnect();
  espera_cuadro_.disconnect();
  sondeo_indice_.disconnect();
}

void VentanaBuscador::ajustar_tamanio() {
  auto superficie = get_surface();
  // Without a surface or a monitor the default size from the constructor stays.
  if (!superficie) return;
  auto monitor = get_display()->get_monitor_at_surface(superficie);
  if (!monitor) return;
  Gdk::Rectangle geometria;
  monitor->get_geometry(geometria);
  const TamanioBuscador t = tamanio_buscador(geometria.get_width(), geometria.get_height());
  set_default_size(t.ancho, t.alto);
}

void VentanaBuscador::buscar() {
  const std::string texto = entrada_.get_text();
  // The trimmed text serves just for this test: a query of blanks is ignored, while consulta_
  // keeps the text as typed.
  if (trim_unicode(texto).empty()) return;
  if (buscando_) return;
  buscando_ = true;
  limpiado_en_busqueda_ = false;
  consulta_ = texto;
  // From here on, lengths still on their way from the former search carry an older number and are
  // not applied.
  ++tanda_;
  resultado_.clear();
  // Whatever was taken from the inbox but not used yet, such as lengths of the former search, goes
  // together with its read positions.
  pendiente_ = {};
  pendiente_ruta_ = 0;
  pendiente_duracion_ = 0;
  // Jobs not started yet are dropped, so the measuring threads are free for the new rows.
  medidor_.vaciar();
  filas_->remove_all();
  estado_.set_text(texto_estado(i18n::tr("buscador.status_buscando"), 0, consulta_));

  const std::uint64_t tanda = tanda_;
  const std::weak_ptr<int> vivo = vivo_;
  try {
    // The thread works on its own copies of the number and the query and shares ownership of the
    // inbox, so it can finish after the window has closed. It passes the window's pointer on but
    // does not use it before the check on the main loop.
    std::thread([vivo, this, tanda, bandeja = bandeja_, consulta = consulta_] {
      auto avisar = [&](bool hace_falta) {
        if (!hace_falta) return;
        post_to_main([vivo, this] {
          if (vivo.lock()) atender_bandeja();
        });
      };
      bool completa = false;
      // A station that never built its index gets only what the music folders hold: the window says so.
      bool sin_indice = false;
      if (const auto home = home_dir()) {
        std::error_code ec;
        // An error while looking leaves the flag false, so a folder that cannot be examined is not
        // reported as a missing index.
        sin_indice = !std::filesystem::exists(data_folder(*home) / "locatedb", ec) && !ec;
      }
      // An exception leaving a thread's function would end the whole program, so it is logged here
      // and the search counts as incomplete.
      try {
        search_files(consulta,
                     [&](const std::vector<std::string>& rutas) { avisar(bandeja->poner_rutas(tanda, rutas)); });
        completa = true;
      } catch (const std::exception& e) {
        output().error("[buscador] la búsqueda terminó sin resultado: {}", e.what());
      }
      // Sent after a failure as well: without it buscando_ would stay true and buscar would refuse
      // every later query.
      avisar(bandeja->poner_fin(tanda, completa, sin_indice));
    }).detach();
  } catch (const std::system_error& e) {
    output().error("[buscador] no se pudo crear hilo (búsqueda): {}", e.what());
    // No thread will report an end in this case, so the flag is lowered here to let the operator
    // try again.
    buscando_ = false;
  }
}

bool VentanaBuscador::tomar_pendiente() {
  // New content is taken once the former paths, lengths and end mark are used up. Overwriting
  // pendiente_ earlier would lose rows that a pass left for later.
  if (pendiente_ruta_ < pendiente_.rutas.size() || pendiente_duracion_ < pendiente_.duraciones.size() ||
      pendiente_.fin) {
    return true;
  }
  pendiente_ = bandeja_->tomar(tanda_);
  pendiente_ruta_ = 0;
  pendiente_duracion_ = 0;
  return !pendiente_.rutas.empty() || !pendiente_.duraciones.empty() || pendiente_.fin;
}

void VentanaBuscador::atender_bandeja() {
  using Reloj = std::chrono::steady_clock;
  // A pass that runs out of time leaves its place in pendiente_ruta_ and pendiente_duracion_, and
  // the next one goes on from there.
  const auto limite = Reloj::now() + kPaso;
  bool a_tiempo = true;
  while (a_tiempo && tomar_pendiente()) {
    // Rows first, in their order: a length always belongs to a row already made. They go into the list in
    // slices with the clock read in between; a slice the list binds is a small one.
    while (pendiente_ruta_ < pendiente_.rutas.size() && a_tiempo) {
      // True for the first 200 rows of a search that was not cleared, the ones the list is
      // expected to bind at once. Later rows, and those held back by a clear, do not wait for a
      // frame.
      const bool enlazadas = resultado_.size() < kFilasReserva && !limpiado_en_busqueda_;
      if (enlazadas && !cuadro_libre()) {
        // No further pass is posted on this way out, because esperar_cuadro has arranged its own
        // wake-up.
        esperar_cuadro();
        return;
      }
      std::vector<Glib::RefPtr<FilaResultado>> nuevas;
      // The search's first batch goes in whole, so the first frame with rows shows all of it: in slices, each
      // would wait for a frame of its own.
      const std::size_t trozo =
          !enlazadas ? kFilasPorTrozo : (resultado_.empty() ? kFirstBatch : kFilasEnlazadasPorTrozo);
      while (pendiente_ruta_ < pendiente_.rutas.size() && nuevas.size() < trozo) {
        const std::size_t indice = resultado_.size();
        std::string& ruta = pendiente_.rutas[pendiente_ruta_++];
        // The path is copied into the job before the next line moves it into the row. The job
        // counts from 0 and the row from 1, so the first result has indice 0 and numero 1.
        medidor_.agregar({tanda_, indice, ruta});
        auto fila = FilaResultado::create(indice + 1, std::move(ruta));
        resultado_.push_back(fila);
        nuevas.push_back(std::move(fila));
      }
      // After a clear the rows wait for the end of the search, which shows them all from the first.
      if (!limpiado_en_busqueda_) filas_->splice(filas_->get_n_items(), 0, nuevas);
      if (enlazadas) {
        // Notes the frame and the time of this slice, which cuadro_libre compares before the next
        // one is let in.
        const auto reloj = get_frame_clock();
        cuadro_trozo_ = reloj ? reloj->get_frame_counter() : -1;
        instante_trozo_ = Reloj::now();
      }
      a_tiempo = Reloj::now() < limite;
    }
    while (pendiente_duracion_ < pendiente_.duraciones.size() && a_tiempo) {
      auto& d = pendiente_.duraciones[pendiente_duracion_++];
      // The index points straight into resultado_, so a length is applied when it belongs to the
      // current search and its row exists; otherwise it is dropped.
      if (d.tanda == tanda_ && d.indice < resultado_.size()) resultado_[d.indice]->poner_duracion(std::move(d.texto));
      // The clock is read once per 64 lengths, at 64, 128 and so on, not after each.
      if (pendiente_duracion_ % 64 == 0) a_tiempo = Reloj::now() < limite;
    }
    // The end waits for the last path, because the status text counts resultado_. Lengths may
    // still be coming in. Clearing the mark first lets tomar_pendiente go back to the inbox; left
    // set, it would report work without end.
    if (pendiente_.fin && pendiente_ruta_ == pendiente_.rutas.size()) {
      pendiente_.fin = false;
      terminar_busqueda(pendiente_.completa, pendiente_.sin_indice);
    }
  }
  if (a_tiempo) return;
  // The rest in a later pass, after GTK has had its turn.
  if (atencion_programada_) return;
  // At most one continuation is outstanding, even when writers wake this method in between.
  atencion_programada_ = true;
  post_to_main([vivo = std::weak_ptr<int>(vivo_), this] {
    if (!vivo.lock()) return;
    atencion_programada_ = false;
    atender_bandeja();
  });
}

bool VentanaBuscador::cuadro_libre() {
  const auto reloj = get_frame_clock();
  // Free when there is no frame clock or when the counter has moved on since the last slice. With
  // the counter unchanged, 50 ms must have passed, which keeps a window that draws nothing from
  // stalling its search.
  if (!reloj || reloj->get_frame_counter() != cuadro_trozo_) return true;
  return std::chrono::steady_clock::now() - instante_trozo_ >= kEsperaCuadro;
}

void VentanaBuscador::esperar_cuadro() {
  // Two wake-ups are set, the next frame's tick and a 50 ms timeout, and each clears the flag
  // before it resumes the work. The tick also cuts the timeout, and a tick that finds the flag
  // down does nothing. A call during the wait adds no second pair.
  if (esperando_cuadro_) return;
  esperando_cuadro_ = true;
  // In the next frame's update, before its layout: the slice taken then is measured and drawn in that frame.
  add_tick_callback([vivo = std::weak_ptr<int>(vivo_), this](const Glib::RefPtr<Gdk::FrameClock>&) {
    if (vivo.lock() && esperando_cuadro_) {
      esperando_cuadro_ = false;
      espera_cuadro_.disconnect();
      atender_bandeja();
    }
    return false;
  });
  espera_cuadro_ = Glib::signal_timeout().connect(
      [this] {
        esperando_cuadro_ = false;
        atender_bandeja();
        return false;
      },
      static_cast<unsigned>(kEsperaCuadro.count()));
}

void VentanaBuscador::terminar_busqueda(bool completa, bool sin_indice) {
  buscando_ = false;
  if (!completa) return;  // the searching text stays; a new search may start
  if (limpiado_en_busqueda_) {
    // Rows made after a clear went into resultado_ alone, so the complete result replaces the
    // list's content in one change.
    filas_->splice(0, filas_->get_n_items(), resultado_);
    limpiado_en_busqueda_ = false;
  }
  estado_.set_text(texto_estado(i18n::tr(sin_indice ? "buscador.status_sin_indice" : "buscador.status_resultados"),
                                resultado_.size(), consulta_));
}

void VentanaBuscador::medir_pronto(const Glib::RefPtr<FilaResultado>& fila) {
  if (!fila || fila->numero() == 0 || fila->numero() > resultado_.size()) return;
  // Compared by identity, because a row of a past search can carry a number that is also valid in
  // the current one.
  if (resultado_[fila->numero() - 1] != fila) return;
  medidor_.preferir({tanda_, fila->numero() - 1, fila->ruta()});
}

void VentanaBuscador::limpiar() {
  entrada_.set_text("");
  filas_->remove_all();
  // The search thread is not stopped. The flag keeps its rows out of the list until
  // terminar_busqueda shows the full result.
  if (buscando_) limpiado_en_busqueda_ = true;
  estado_.set_text(i18n::tr("buscador.status_listo"));
}

void VentanaBuscador::reconstruir_indice() {
  estado_.set_text(i18n::tr("buscador.status_indexando"));
  // The button stays off while the rebuild runs, so a second click cannot start another beside it.
  boton_indice_.set_sensitive(false);
  indice_ = start_index_rebuild();
  sondeo_indice_.disconnect();
  sondeo_indice_ = Glib::signal_timeout().connect(
      [this] {
        const IndexOutcome resultado = indice_ ? indice_->get() : IndexOutcome::Failed;
        // Returning true keeps the timer going, with a look at the cell every 500 ms; the first
        // settled outcome enables the button again and ends it.
        if (resultado == IndexOutcome::Pending) return true;
        estado_.set_text(
            i18n::tr(resultado == IndexOutcome::Succeeded ? "buscador.status_index_ok" : "buscador.status_index_err"));
        boton_indice_.set_sensitive(true);
        indice_.reset();
        return false;
      },
      500);
}

void VentanaBuscador::entregar(std::function<Status()> entrega) {
  // Hand-overs run one by one on the serial worker, in the order of the clicks. Success leaves the
  // status line alone, and an error text is copied into a callback for the main loop, where
  // widgets may be changed.
  entregas_.encolar([entrega = std::move(entrega), vivo = std::weak_ptr<int>(vivo_), this] {
    const Status hecho = entrega();
    if (hecho) return;
    // The operator clicked in this window: the failure belongs on its status line, not only on standard error.
    post_to_main([vivo, this, error = hecho.error()] {
      if (vivo.lock()) estado_.set_text(error);
    });
  });
}

void VentanaBuscador::reproducir_ahora(const Glib::RefPtr<FilaResultado>& fila) {
  // Path and length are copied on the main thread, so the worker does not touch the row. A length
  // still unknown is measured on the worker, because write_play_now writes the text it is given
  // and does not measure.
  entregar([ruta = fila->ruta(), duracion = fila->duracion().value_or("")] {
    return write_play_now(ruta, duracion.empty() ? get_duration(ruta) : duracion);
  });
}

void VentanaBuscador::insertar_primero(const Glib::RefPtr<FilaResultado>& fila) {
  // An empty length is passed on as it is, since the queue functions measure the track themselves
  // in that case.
  entregar(
      [ruta = fila->ruta(), duracion = fila->duracion().value_or("")] { return prepend_to_playlist(ruta, duracion); });
}

void VentanaBuscador::agregar_ultimo(const Glib::RefPtr<FilaResultado>& fila) {
  entregar(
      [ruta = fila->ruta(), duracion = fila->duracion().value_or("")] { return append_to_playlist(ruta, duracion); });
}

void VentanaBuscador::preescuchar(const Glib::RefPtr<FilaResultado>& fila) {
  abrir_ventana_cue_buscador(fila->ruta(), fila->titulo());
}

VentanaBuscador* build_ui(const Glib::RefPtr<Gtk::Application>& app) {
  auto* ventana = new VentanaBuscador();
  app->add_window(*ventana);
  borrar_al_ocultar(ventana);
  ventana->present();
  // The focus starts in the query field, so the operator can type without clicking first.
  ventana->entrada().grab_focus();
  // The plugin scan of a first start runs while the operator types, so the first pre-listen need not wait for it.
  start_gstreamer_off_loop();
  return ventana;
}

}  // namespace ov::ui

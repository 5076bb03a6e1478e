#include "informes/ventana_informes.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common/civil_clock.hpp"
#include "common/off_loop.hpp"
#include "informes/exportar_csv.hpp"
#include "informes/formato.hpp"
#include "informes/pdf.hpp"
#include "informes/recursos.hpp"
#include "informes/resumen.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/estilo_oscuro.hpp"

namespace ov {
namespace {

constexpr const char* kCategorias[3] = {"Comerciales", "Parrilla", "Eventos"};

// GTK 4 names the list box's node "list" and paints buttons with a background image: the rules carry both
// node names and clear the image, so the colours below show.
constexpr const char* kEstilo = R"css(
window, .background { background-color: #12121e; color: #d8e0f0; }
box, scrolledwindow, viewport { background-color: #12121e; color: #d8e0f0; }
listbox, listbox row, list, list > row { background-color: #12121e; color: #d8e0f0; }
listbox row:hover, list > row:hover { background-color: #1a1a2e; }
separator { background-color: #2a3060; min-width: 1px; min-height: 1px; }
label, checkbutton { color: #d8e0f0; }
popover contents { background-color: #1a1e38; color: #d8e0f0; }
calendar { background-color: #1a1e38; color: #d8e0f0; border: 1px solid #3a55aa; border-radius: 4px; }
calendar:selected { background-color: #2a4a8a; color: white; }
.header-bar { background-color: #0e1428; padding: 10px 16px; border-bottom: 2px solid #1e3a70; }
.title-lbl { font-size: 17px; font-weight: bold; color: #e0eeff; }
.sub-lbl { font-size: 11px; color: #7090c0; }
.sec-lbl { font-size: 10px; font-weight: bold; color: #8099cc; letter-spacing: 1px; }
.date-entry { background-color: #1e2240; color: #ccd8ff; border: 1px solid #3a55aa; border-radius: 4px; padding: 4px 8px; font-size: 13px; min-width: 108px; }
.date-entry:focus { border-color: #5577dd; }
checkbutton.cat { padding: 5px 10px; }
checkbutton.cat label { font-size: 13px; color: #b0c8ee; }
checkbutton.cat:checked label { color: #55aaff; font-weight: bold; }
.list-hdr { background-color: #1a2040; border-bottom: 1px solid #2a3a6a; padding: 4px 8px; }
.list-hdr label { font-size: 10px; font-weight: bold; color: #7090b0; letter-spacing: 1px; }
.res-name { font-size: 12px; color: #c8daff; }
.res-count { font-size: 12px; color: #55cc88; }
.res-dur { font-size: 12px; color: #aabb66; }
.status-lbl { font-size: 11px; color: #778899; padding: 4px 16px; }
.btn-load { background-image: none; background-color: #1a4a80; color: white; font-weight: bold; border-radius: 4px; padding: 6px 14px; font-size: 12px; }
.btn-load:hover { background-color: #2060a0; }
.btn-pdf { background-image: none; background-color: #8b1a1a; color: white; font-weight: bold; border-radius: 4px; padding: 7px 16px; font-size: 12px; }
.btn-pdf:hover { background-color: #b02020; }
.btn-pdf:disabled { background-color: #3a2020; color: #886666; }
.btn-csv { background-image: none; background-color: #1a5c30; color: white; font-weight: bold; border-radius: 4px; padding: 7px 16px; font-size: 12px; }
.btn-csv:hover { background-color: #22793e; }
.btn-csv:disabled { background-color: #1a2c20; color: #557755; }
.btn-close { background-image: none; background-color: #383840; color: #c0c0d0; border-radius: 4px; padding: 7px 14px; font-size: 12px; }
.btn-close:hover { background-color: #484850; }
.dia-fecha { font-size: 12px; font-weight: bold; color: #88bbff; }
.dia-total { font-size: 12px; color: #d8e0f0; }
.dia-nac { font-size: 12px; color: #66dd88; }
.dia-int { font-size: 12px; color: #ff9944; }
)css";

std::string iso(int ano, int mes, int dia) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02d", ano, mes, dia);
  return texto;
}

Gtk::Label* etiqueta(const std::string& texto, const char* clase, int ancho = -1) {
  auto* l = Gtk::make_managed<Gtk::Label>(texto);
  if (clase != nullptr) l->add_css_class(clase);
  if (ancho >= 0) l->set_width_chars(ancho);
  l->set_halign(Gtk::Align::START);
  l->set_xalign(0);
  return l;
}

// The main loop's share of one pass while a load fills the lists; GTK lays out and draws between passes.
constexpr auto kPaso = std::chrono::milliseconds(8);

void agregar_fila(Gtk::ListBox& lista, Gtk::Widget& contenido) {
  auto* fila = Gtk::make_managed<Gtk::ListBoxRow>();
  fila->set_child(contenido);
  fila->set_activatable(false);
  lista.append(*fila);
}

Gtk::Box* caja_fila(int arriba, int abajo) {
  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  caja->set_margin_start(6);
  caja->set_margin_end(6);
  caja->set_margin_top(arriba);
  caja->set_margin_bottom(abajo);
  return caja;
}

}  // namespace

struct VentanaInformes::Carga {
  std::vector<Entrada> entradas;
  std::vector<TotalTitulo> titulos;
  std::vector<ResumenDia> dias;
  std::string desde;
  std::string hasta;
  // How far the lists are filled.
  bool vaciadas = false;
  bool cabecera = false;
  std::size_t titulo = 0;
  std::size_t dia = 0;
};

TamanoVentana tamano_para_monitor(int ancho_monitor, int alto_monitor) {
  return {std::min(std::max(ancho_monitor - 20, 600), 900), std::min(std::max(alto_monitor - 90, 400), 680)};
}

void aplicar_estilo_informes() {
  static Glib::RefPtr<Gtk::CssProvider> proveedor;
  ov::ui::aplicar_estilo_oscuro(proveedor, kEstilo);
}

Glib::RefPtr<Gtk::Application> crear_aplicacion_informes() {
  auto aplicacion = Gtk::Application::create("com.ovtv.reportes");
  Gtk::Application* app = aplicacion.get();  // the signal lives inside the application: no reference cycle
  aplicacion->signal_activate().connect([app] {
    auto* ventana = new VentanaInformes();
    app->add_window(*ventana);
    ui::borrar_al_ocultar(ventana);
    ventana->present();
  });
  return aplicacion;
}

VentanaInformes::VentanaInformes() {
  set_title(i18n::tr("rep.win_title"));
  set_default_size(860, 660);
  set_hide_on_close(true);
  aplicar_estilo_informes();
  registrar_recursos_informes();

  auto* raiz = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  set_child(*raiz);
  raiz->append(*construir_cabecera());
  raiz->append(*construir_controles());

  c_.titulos = Gtk::make_managed<Gtk::ListBox>();
  c_.titulos->set_selection_mode(Gtk::SelectionMode::NONE);
  auto* desplazable = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable->set_child(*c_.titulos);
  desplazable->set_expand(true);
  desplazable->set_margin_start(16);
  desplazable->set_margin_end(16);
  desplazable->set_margin_bottom(6);
  raiz->append(*desplazable);

  auto* cabecera_resumen = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  cabecera_resumen->add_css_class("list-hdr");
  cabecera_resumen->set_margin_start(16);
  cabecera_resumen->set_margin_end(16);
  cabecera_resumen->set_margin_top(6);
  // Header and rows are set in different fonts, and a day of 10 hours or more ("10h 00m 00s") is wider
  // than nine characters: each column is as wide as the wider of its header and its widest possible cell, so
  // no text runs into the next column. A fixed width rather than a size group: a group measures every member
  // whenever one is measured, and a year has 365 rows of them.
  const std::pair<const char*, int> cabeceras[] = {
      {"rep.col_fecha", 11}, {"rep.col_total", 12}, {"rep.col_nacional", 20}, {"rep.col_intercult", 22}};
  const std::array<std::pair<const char*, const char*>, 4> mas_anchas = {{{"dia-fecha", "00/00/0000"},
                                                                          {"dia-total", "00h 00m 00s"},
                                                                          {"dia-nac", "00h 00m 00s  (100 %)"},
                                                                          {"dia-int", "00h 00m 00s  (100 %)"}}};
  for (std::size_t i = 0; i < anchos_resumen_.size(); ++i) {
    auto* l = etiqueta(i18n::tr(cabeceras[i].first), "sec-lbl", cabeceras[i].second);
    Gtk::Label muestra(mas_anchas[i].second);
    muestra.add_css_class(mas_anchas[i].first);
    muestra.set_width_chars(cabeceras[i].second);
    int minimo = 0, natural = 0, natural_cabecera = 0, base = 0;
    muestra.measure(Gtk::Orientation::HORIZONTAL, -1, minimo, natural, base, base);
    l->measure(Gtk::Orientation::HORIZONTAL, -1, minimo, natural_cabecera, base, base);
    anchos_resumen_[i] = std::max(natural, natural_cabecera);
    l->set_size_request(anchos_resumen_[i], -1);
    cabecera_resumen->append(*l);
  }
  raiz->append(*cabecera_resumen);

  c_.resumen = Gtk::make_managed<Gtk::ListBox>();
  c_.resumen->set_selection_mode(Gtk::SelectionMode::NONE);
  auto* desplazable_resumen = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable_resumen->set_child(*c_.resumen);
  desplazable_resumen->set_hexpand(true);
  desplazable_resumen->set_margin_start(16);
  desplazable_resumen->set_margin_end(16);
  desplazable_resumen->set_margin_bottom(4);
  // Five days at a time (it scrolls): the title list above is what the producer reads through.
  desplazable_resumen->set_min_content_height(110);
  desplazable_resumen->set_max_content_height(110);
  desplazable_resumen->set_propagate_natural_height(true);
  raiz->append(*desplazable_resumen);

  c_.estado = etiqueta(i18n::tr("rep.status_inicio"), "status-lbl");
  raiz->append(*c_.estado);

  auto* botones = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  botones->set_margin_start(16);
  botones->set_margin_end(16);
  botones->set_margin_bottom(14);
  c_.pdf = Gtk::make_managed<Gtk::Button>(i18n::tr("rep.btn_pdf"));
  c_.pdf->add_css_class("btn-pdf");
  c_.pdf->set_sensitive(false);
  c_.csv = Gtk::make_managed<Gtk::Button>(i18n::tr("rep.btn_csv"));
  c_.csv->add_css_class("btn-csv");
  c_.csv->set_sensitive(false);
  auto* relleno = Gtk::make_managed<Gtk::Label>();
  relleno->set_hexpand(true);
  c_.cerrar = Gtk::make_managed<Gtk::Button>(i18n::tr("btn.close"));
  c_.cerrar->add_css_class("btn-close");
  botones->append(*c_.pdf);
  botones->append(*c_.csv);
  botones->append(*relleno);
  botones->append(*c_.cerrar);
  raiz->append(*botones);

  c_.cargar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaInformes::cargar_datos));
  c_.pdf->signal_clicked().connect([this] { exportar(true); });
  c_.csv->signal_clicked().connect([this] { exportar(false); });
  c_.cerrar->signal_clicked().connect([this] { close(); });

  try {
    icono_ = Gdk::Texture::create_from_resource(std::string(kRecursoIcono));
  } catch (const Glib::Error&) {
    icono_.reset();  // no icon: the window goes without one
  }
  signal_realize().connect(sigc::mem_fun(*this, &VentanaInformes::al_realizar));
  ui::nombrar_botones(*this);
}

VentanaInformes::~VentanaInformes() {
  vivo_.end();
  llenado_.disconnect();
}

Gtk::Box* VentanaInformes::construir_cabecera() {
  auto* cabecera = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  cabecera->add_css_class("header-bar");
  cabecera->set_margin_bottom(10);
  try {
    auto logo = Gdk::Pixbuf::create_from_resource(std::string(kRecursoLogo));
    // 56 rather than 76 pixels: the header's height goes to the title list on a 768-pixel screen.
    auto escalado = logo ? logo->scale_simple(56, 56, Gdk::InterpType::BILINEAR) : Glib::RefPtr<Gdk::Pixbuf>();
    if (escalado) {
      auto* imagen = Gtk::make_managed<Gtk::Picture>(Gdk::Texture::create_for_pixbuf(escalado));
      imagen->set_size_request(56, 56);
      imagen->set_can_shrink(false);
      imagen->set_margin_end(8);
      cabecera->append(*imagen);
    }
  } catch (const Glib::Error&) {
    // A logo that cannot be decoded is left out.
  }
  auto* columna = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  columna->set_hexpand(true);
  columna->append(*etiqueta(i18n::tr("rep.title"), "title-lbl"));
  columna->append(*etiqueta(i18n::tr("rep.subtitle"), "sub-lbl"));
  cabecera->append(*columna);
  return cabecera;
}

Gtk::Box* VentanaInformes::construir_controles() {
  auto* fila = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 20);
  fila->set_margin_start(16);
  fila->set_margin_end(16);
  fila->set_margin_bottom(10);

  auto* categorias = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 5);
  categorias->append(*etiqueta(i18n::tr("rep.categoria"), "sec-lbl"));
  const char* claves[3] = {"rep.cat_com", "rep.cat_par", "rep.cat_ev"};
  for (size_t i = 0; i < 3; ++i) {
    c_.categorias[i] = Gtk::make_managed<Gtk::CheckButton>(i18n::tr(claves[i]));
    c_.categorias[i]->add_css_class("cat");
    if (i > 0) c_.categorias[i]->set_group(*c_.categorias[0]);
    categorias->append(*c_.categorias[i]);
  }
  c_.categorias[0]->set_active(true);
  fila->append(*categorias);
  fila->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));

  const CivilTime hoy = civil_now();
  const std::chrono::sys_days dia_hoy{std::chrono::year{hoy.year} / hoy.month / hoy.day};
  const std::chrono::year_month_day hace_30{dia_hoy - std::chrono::days{30}};
  c_.desde.entrada = &entrada_desde_;
  c_.hasta.entrada = &entrada_hasta_;
  auto* fechas = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  fechas->append(*etiqueta(i18n::tr("rep.rango_fechas"), "sec-lbl"));
  fechas->append(*selector_fecha(i18n::tr("rep.desde"), static_cast<int>(hace_30.year()),
                                 static_cast<int>(static_cast<unsigned>(hace_30.month())),
                                 static_cast<int>(static_cast<unsigned>(hace_30.day())), c_.desde));
  fechas->append(*selector_fecha(i18n::tr("rep.hasta"), hoy.year, hoy.month, hoy.day, c_.hasta));
  c_.cargar = Gtk::make_managed<Gtk::Button>(i18n::tr("rep.btn_cargar"));
  c_.cargar->add_css_class("btn-load");
  fila->append(*fechas);
  fila->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));

  auto* busqueda = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  busqueda->set_hexpand(true);
  busqueda->append(*etiqueta(i18n::tr("rep.buscar_audio"), "sec-lbl"));
  c_.busqueda = Gtk::make_managed<Gtk::Entry>();
  c_.busqueda->set_placeholder_text(i18n::tr("rep.buscar_ph"));
  c_.busqueda->set_hexpand(true);
  c_.busqueda->add_css_class("date-entry");
  busqueda->append(*c_.busqueda);
  busqueda->append(*etiqueta(i18n::tr("rep.buscar_hint"), "status-lbl"));
  // The load button closes the search column rather than the dates' one: under the dates it made the
  // controls a row taller, and the title list below showed four titles on a 768-pixel screen.
  c_.cargar->set_halign(Gtk::Align::START);
  busqueda->append(*c_.cargar);
  fila->append(*busqueda);
  return fila;
}

Gtk::Box* VentanaInformes::selector_fecha(const std::string& texto, int ano, int mes, int dia,
                                          SelectorFecha& selector) {
  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  caja->append(*etiqueta(texto, "sec-lbl", 6));
  const std::string fecha = iso(ano, mes, dia);
  selector.boton = Gtk::make_managed<Gtk::MenuButton>();
  selector.boton->set_label(fecha_dia_mes_ano(fecha));
  selector.boton->add_css_class("date-entry");
  selector.boton->set_hexpand(false);
  caja->append(*selector.boton);

  selector.entrada->set_max_length(10);
  selector.entrada->set_text(fecha);

  selector.calendario = Gtk::make_managed<Gtk::Calendar>();
  selector.calendario->select_day(Glib::DateTime::create_local(ano, mes, dia, 0, 0, 0));
  selector.popover = Gtk::make_managed<Gtk::Popover>();
  selector.popover->set_child(*selector.calendario);
  selector.boton->set_popover(*selector.popover);

  SelectorFecha* s = &selector;
  selector.calendario->signal_day_selected().connect([s] {
    const Glib::DateTime elegido = s->calendario->get_date();
    if (!elegido) return;
    const int a = elegido.get_year(), m = elegido.get_month(), d = elegido.get_day_of_month();
    if (!g_date_valid_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m), static_cast<GDateYear>(a))) return;
    const std::string nueva = iso(a, m, d);
    s->entrada->set_text(nueva);
    s->boton->set_label(fecha_dia_mes_ano(nueva));
    s->popover->popdown();
  });
  return caja;
}

std::string VentanaInformes::categoria() const {
  if (c_.categorias[0]->get_active()) return kCategorias[0];
  if (c_.categorias[1]->get_active()) return kCategorias[1];
  return kCategorias[2];
}

std::vector<Entrada> VentanaInformes::entradas_cargadas() const {
  std::lock_guard<std::mutex> lock(mutex_entradas_);
  return entradas_cargadas_;
}

void VentanaInformes::ocupar(bool ocupada) {
  ocupada_ = ocupada;
  bool hay_datos;
  {
    std::lock_guard<std::mutex> lock(mutex_entradas_);
    hay_datos = !entradas_cargadas_.empty();
  }
  c_.cargar->set_sensitive(!ocupada);
  c_.pdf->set_sensitive(!ocupada && hay_datos);
  c_.csv->set_sensitive(!ocupada && hay_datos);
}

void VentanaInformes::cargar_datos() {
  if (ocupada_) return;
  const std::string cat = categoria();
  const std::string desde = c_.desde.entrada->get_text();
  const std::string hasta = c_.hasta.entrada->get_text();
  const std::string busqueda = c_.busqueda->get_text();
  ocupar(true);
  run_off_loop<std::shared_ptr<Carga>>(
      vivo_.watch(),
      [cat, desde, hasta, busqueda] {
        auto carga = std::make_shared<Carga>();
        carga->entradas = cargar_entradas(cat, desde, hasta);
        if (!busqueda.empty()) carga->entradas = filtrar_por_titulo(carga->entradas, busqueda);
        carga->titulos = totales_por_titulo(carga->entradas);
        const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
        carga->dias = calcular_resumen_por_dia(carga->entradas, nacionales, interculturales);
        carga->desde = desde;
        carga->hasta = hasta;
        return carga;
      },
      [this](std::shared_ptr<Carga> carga) {
        carga_ = std::move(carga);
        if (!llenar()) llenado_ = Glib::signal_idle().connect([this] { return !llenar(); });
      });
}

// A year of logs is thousands of title rows and a row per day: they go in a slice of the main loop at a
// time, the first screen first, so the window keeps drawing and answering while the rest follows.
bool VentanaInformes::llenar() {
  Carga& carga = *carga_;
  const auto limite = std::chrono::steady_clock::now() + kPaso;
  auto a_tiempo = [&] { return std::chrono::steady_clock::now() < limite; };
  if (!carga.vaciadas) {
    for (Gtk::ListBox* lista : {c_.titulos, c_.resumen}) {
      while (auto* fila = lista->get_row_at_index(0)) {
        lista->remove(*fila);
        if (!a_tiempo()) return false;
      }
    }
    carga.vaciadas = true;
  }
  if (carga.entradas.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_entradas_);
      entradas_cargadas_.clear();
    }
    c_.estado->set_text(i18n::tr("rep.status_vacio"));
    carga_.reset();
    ocupar(false);
    return true;
  }
  if (!carga.cabecera) {
    auto* cabecera = caja_fila(3, 3);
    cabecera->add_css_class("list-hdr");
    auto* archivo = etiqueta(i18n::tr("rep.col_archivo"), "sec-lbl");
    archivo->set_hexpand(true);
    cabecera->append(*archivo);
    cabecera->append(*etiqueta(i18n::tr("rep.col_emisiones"), "sec-lbl", 10));
    cabecera->append(*etiqueta(i18n::tr("rep.col_dur_total"), "sec-lbl", 12));
    agregar_fila(*c_.titulos, *cabecera);
    c_.estado->set_text(
        i18n::fill(i18n::tr("rep.status_resumen"), {{"{titulos}", std::to_string(carga.titulos.size())},
                                                    {"{emisiones}", std::to_string(carga.entradas.size())},
                                                    {"{desde}", carga.desde},
                                                    {"{hasta}", carga.hasta}}));
    carga.cabecera = true;
  }
  // A screen of titles and of days before the rest of either.
  constexpr std::size_t kPantallaTitulos = 40;
  constexpr std::size_t kPantallaDias = 8;
  auto agregar_titulo = [&] {
    const TotalTitulo& grupo = carga.titulos[carga.titulo++];
    auto* fila = caja_fila(2, 2);
    auto* nombre = etiqueta(grupo.titulo, "res-name");
    nombre->set_hexpand(true);
    nombre->set_ellipsize(Pango::EllipsizeMode::END);
    auto* veces = etiqueta(std::to_string(grupo.emisiones), "res-count", 10);
    veces->set_halign(Gtk::Align::END);
    veces->set_xalign(1);
    auto* duracion = etiqueta(texto_duracion(grupo.segundos_total), "res-dur", 12);
    duracion->set_halign(Gtk::Align::END);
    duracion->set_xalign(1);
    fila->append(*nombre);
    fila->append(*veces);
    fila->append(*duracion);
    agregar_fila(*c_.titulos, *fila);
  };
  auto agregar_dia = [&] {
    const ResumenDia& dia = carga.dias[carga.dia++];
    auto* fila = caja_fila(2, 2);
    Gtk::Label* celdas[] = {
        etiqueta(fecha_dia_mes_ano(dia.fecha), "dia-fecha", 11), etiqueta(texto_duracion(dia.total), "dia-total", 12),
        etiqueta(texto_duracion(dia.nacional) + "  (" + std::to_string(porcentaje(dia.nacional, dia.total)) + " %)",
                 "dia-nac", 20),
        etiqueta(texto_duracion(dia.intercultural) + "  (" + std::to_string(porcentaje(dia.intercultural, dia.total)) +
                     " %)",
                 "dia-int", 22)};
    for (std::size_t i = 0; i < std::size(celdas); ++i) {
      celdas[i]->set_size_request(anchos_resumen_[i], -1);
      fila->append(*celdas[i]);
    }
    agregar_fila(*c_.resumen, *fila);
  };
  while (carga.titulo < carga.titulos.size() && c_.titulos->get_row_at_index(kPantallaTitulos) == nullptr) {
    agregar_titulo();
  }
  while (carga.dia < carga.dias.size() && carga.dia < kPantallaDias) agregar_dia();
  while (carga.titulo < carga.titulos.size()) {
    agregar_titulo();
    if (!a_tiempo()) return false;
  }
  while (carga.dia < carga.dias.size()) {
    agregar_dia();
    if (!a_tiempo()) return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_entradas_);
    entradas_cargadas_ = std::move(carga.entradas);
  }
  carga_.reset();
  ocupar(false);
  return true;
}

void VentanaInformes::exportar(bool pdf) {
  if (ocupada_) return;
  const std::string cat = categoria();
  const std::string desde = c_.desde.entrada->get_text();
  const std::string hasta = c_.hasta.entrada->get_text();
  std::vector<Entrada> copia = entradas_cargadas();
  ocupar(true);
  run_off_loop<std::string>(
      vivo_.watch(),
      [pdf, cat, desde, hasta, copia = std::move(copia)] {
        return pdf ? accion_generar_pdf(cat, desde, hasta, copia) : accion_exportar_csv(cat, desde, hasta, copia);
      },
      [this](std::string estado) {
        c_.estado->set_text(estado);
        ocupar(false);
      });
}

void VentanaInformes::al_realizar() {
  auto superficie = get_surface();
  if (!superficie) return;
  GdkSurface* s = superficie->gobj();
  if (icono_ && GDK_IS_TOPLEVEL(s)) {
    GList* lista = g_list_append(nullptr, icono_->gobj());
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(s), lista);
    g_list_free(lista);
  }
  if (auto monitor = get_display()->get_monitor_at_surface(superficie)) {
    Gdk::Rectangle geometria;
    monitor->get_geometry(geometria);
    const TamanoVentana tamano = tamano_para_monitor(geometria.get_width(), geometria.get_height());
    set_default_size(tamano.ancho, tamano.alto);
  }
}

}  // namespace ov

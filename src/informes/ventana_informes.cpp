#include "informes/ventana_informes.hpp"

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "common/civil_clock.hpp"
#include "common/off_loop.hpp"
#include "informes/exportar_csv.hpp"
#include "informes/formato.hpp"
#include "informes/pdf.hpp"
#include "informes/recuento.hpp"
#include "informes/recursos.hpp"
#include "informes/resumen.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/estilo_oscuro.hpp"

namespace ov {
namespace {

constexpr const char* kCategorias[3] = {"Comerciales", "Parrilla", "Eventos"};

// GTK 4 names the list box's node "list" (a list view's "listview") and paints buttons with a background image:
// the rules carry every node name and clear the image, so the colours below show.
constexpr const char* kEstilo = R"css(
window, .background { background-color: #12121e; color: #d8e0f0; }
box, scrolledwindow, viewport { background-color: #12121e; color: #d8e0f0; }
listbox, listbox row, list, list > row, listview, listview > row { background-color: #12121e; color: #d8e0f0; }
listbox row:hover, list > row:hover, listview > row:hover { background-color: #1a1a2e; }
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

// The calling thread gives way to the rest of the program, the main loop above all (threads it starts inherit
// that). Only advice: where the system refuses, nothing changes.
void ceder_prioridad() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

// More entries than this are freed on a worker when a newer load replaces them.
constexpr std::size_t kEntradasLiberadasAparte = 10000;

// Filling the lists: the first screen of each at once, then rows a few at a time, each pass of the main loop
// giving up after `kPaso` so frames and input go between; from `kFilasConWidget` rows on, a list view builds
// no more widgets and the rest go in together.
constexpr std::size_t kPantallaTitulos = 24;
constexpr std::size_t kPantallaDias = 6;
constexpr std::size_t kTanda = 4;
constexpr std::size_t kFilasConWidget = 256;
constexpr auto kPaso = std::chrono::milliseconds(6);

}  // namespace

// A load as the worker hands it to the window: the entries for the exports and every row's texts ready.
struct VentanaInformes::Carga {
  std::shared_ptr<const LogsElegidos> logs;
  std::size_t entradas = 0;
  std::size_t titulos = 0;
  std::vector<FilaLista> filas_titulos;  // the header row first
  std::vector<FilaLista> filas_dias;
};

struct VentanaInformes::Llenado {
  std::vector<FilaLista> titulos;
  std::vector<FilaLista> dias;
  std::size_t titulo = 0;  // rows already in each list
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
  raiz->append(*construir_lista_titulos());
  raiz->append(*construir_cabecera_resumen());
  raiz->append(*construir_lista_resumen());
  c_.estado = etiqueta(i18n::tr("rep.status_inicio"), "status-lbl");
  raiz->append(*c_.estado);
  raiz->append(*construir_botones());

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
  // A window taken off screen paints no more frames: what waited for one runs now.
  desmapeo_ = signal_unmap().connect([this] {
    auto accion = std::move(tras_pintar_);
    quitar_espera_pintura();
    if (accion) accion();
  });
  ui::nombrar_botones(*this);
}

Gtk::ScrolledWindow* VentanaInformes::construir_lista_titulos() {
  filas_titulos_ = AlmacenFilas::create();
  c_.titulos = crear_lista_titulos(filas_titulos_);
  auto* desplazable = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable_titulos_ = desplazable;
  desplazable->set_child(*c_.titulos);
  desplazable->set_expand(true);
  desplazable->set_margin_start(16);
  desplazable->set_margin_end(16);
  desplazable->set_margin_bottom(6);
  return desplazable;
}

Gtk::Box* VentanaInformes::construir_cabecera_resumen() {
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
  return cabecera_resumen;
}

Gtk::ScrolledWindow* VentanaInformes::construir_lista_resumen() {
  {
    // A row's height at the least: its text and its margins (the theme may add padding).
    Gtk::Label muestra("0h 00m 00s");
    muestra.add_css_class("res-name");
    int minimo = 0, natural = 0, base = 0;
    muestra.measure(Gtk::Orientation::VERTICAL, -1, minimo, natural, base, base);
    alto_fila_ = minimo + 4;
  }

  filas_dias_ = AlmacenFilas::create();
  c_.resumen = crear_lista_dias(filas_dias_, anchos_resumen_);
  auto* desplazable_resumen = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable_resumen_ = desplazable_resumen;
  desplazable_resumen->set_child(*c_.resumen);
  desplazable_resumen->set_hexpand(true);
  desplazable_resumen->set_margin_start(16);
  desplazable_resumen->set_margin_end(16);
  desplazable_resumen->set_margin_bottom(4);
  // Five days at a time (it scrolls): the title list above is what the producer reads through.
  desplazable_resumen->set_min_content_height(110);
  desplazable_resumen->set_max_content_height(110);
  desplazable_resumen->set_propagate_natural_height(true);
  return desplazable_resumen;
}

Gtk::Box* VentanaInformes::construir_botones() {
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
  return botones;
}

VentanaInformes::~VentanaInformes() {
  vivo_.end();
  paso_llenado_.disconnect();
  desmapeo_.disconnect();  // the window is unmapped once more while it is taken apart
  quitar_espera_pintura();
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
  auto* busqueda_titulo = etiqueta(i18n::tr("rep.buscar_audio"), "sec-lbl");
  busqueda->append(*busqueda_titulo);
  c_.busqueda = Gtk::make_managed<Gtk::Entry>();
  ui::etiquetar_con(*c_.busqueda, *busqueda_titulo);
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
  // A screen reader hears which date the button holds and which end of the range it is; the button a reader
  // reaches is the one inside the menu button.
  auto nombrar_fecha = [boton = selector.boton, texto](const std::string& dia) {
    ui::nombrar(*boton, texto + " " + dia);
    if (auto* interno = boton->get_first_child()) ui::nombrar(*interno, texto + " " + dia);
  };
  nombrar_fecha(fecha_dia_mes_ano(fecha));

  selector.entrada->set_max_length(10);
  selector.entrada->set_text(fecha);

  selector.calendario = Gtk::make_managed<Gtk::Calendar>();
  selector.calendario->select_day(Glib::DateTime::create_local(ano, mes, dia, 0, 0, 0));
  selector.popover = Gtk::make_managed<Gtk::Popover>();
  selector.popover->set_child(*selector.calendario);
  selector.boton->set_popover(*selector.popover);

  SelectorFecha* s = &selector;
  selector.calendario->signal_day_selected().connect([s, nombrar_fecha] {
    const Glib::DateTime elegido = s->calendario->get_date();
    if (!elegido) return;
    const int a = elegido.get_year(), m = elegido.get_month(), d = elegido.get_day_of_month();
    if (!g_date_valid_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m), static_cast<GDateYear>(a))) return;
    const std::string nueva = iso(a, m, d);
    s->entrada->set_text(nueva);
    s->boton->set_label(fecha_dia_mes_ano(nueva));
    nombrar_fecha(fecha_dia_mes_ano(nueva));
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
  return entradas_cargadas_ ? *entradas_cargadas_ : std::vector<Entrada>{};
}

void VentanaInformes::ocupar(bool ocupada) {
  ocupada_ = ocupada;
  bool hay_datos;
  {
    std::lock_guard<std::mutex> lock(mutex_entradas_);
    hay_datos = entradas_cargadas_ && !entradas_cargadas_->empty();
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
  // The translations are read here; every row's text is made on the worker, and the main loop only hands the
  // rows to the lists.
  const std::string resumen = i18n::tr("rep.status_resumen");
  const std::array<std::string, 3> cabecera = {i18n::tr("rep.col_archivo"), i18n::tr("rep.col_emisiones"),
                                               i18n::tr("rep.col_dur_total")};
  ocupar(true);
  // The lists are counted from the logs' text and shown first; the entries the exports need are made from the
  // same text after that, while the lists fill.
  run_off_loop<Carga>(
      vivo_.watch(),
      [cat, desde, hasta, busqueda, cabecera] {
        Carga carga;
        carga.logs = listar_logs(cat, desde, hasta);
        const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
        Recuento recuento = contar_logs(*carga.logs, busqueda, nacionales, interculturales);
        carga.entradas = recuento.entradas;
        carga.titulos = recuento.titulos.size();
        if (recuento.entradas == 0) return carga;
        carga.filas_titulos.reserve(recuento.titulos.size() + 1);
        carga.filas_titulos.push_back({FilaLista::Tipo::kCabecera, {cabecera[0], cabecera[1], cabecera[2], {}}});
        for (TotalTitulo& t : recuento.titulos) {
          carga.filas_titulos.push_back(
              {FilaLista::Tipo::kTitulo,
               {std::move(t.titulo), std::to_string(t.emisiones), texto_duracion(t.segundos_total), {}}});
        }
        for (const ResumenDia& dia : recuento.dias) {
          carga.filas_dias.push_back(
              {FilaLista::Tipo::kDia,
               {fecha_dia_mes_ano(dia.fecha), texto_duracion(dia.total),
                texto_duracion(dia.nacional) + "  (" + std::to_string(porcentaje(dia.nacional, dia.total)) + " %)",
                texto_duracion(dia.intercultural) + "  (" + std::to_string(porcentaje(dia.intercultural, dia.total)) +
                    " %)"}});
        }
        return carga;
      },
      [this, resumen, desde, hasta, busqueda](Carga carga) {
        std::string estado = i18n::tr("rep.status_vacio");
        if (carga.entradas > 0) {
          estado = i18n::fill(resumen, {{"{titulos}", std::to_string(carga.titulos)},
                                        {"{emisiones}", std::to_string(carga.entradas)},
                                        {"{desde}", desde},
                                        {"{hasta}", hasta}});
        }
        c_.estado->set_text(estado);
        // The summary and the first screen of rows go into the next frame alone: making the exports' entries
        // and the rest of the rows wait until it is painted, rather than take its time.
        entradas_listas_ = false;
        std::shared_ptr<const LogsElegidos> logs = std::move(carga.logs);
        mostrar(std::move(carga));
        tras_pintar([this, logs = std::move(logs), busqueda]() mutable {
          hacer_entradas(std::move(logs), busqueda);
          paso_llenado_ = Glib::signal_idle().connect([this] { return !llenar(); });
        });
      });
}

void VentanaInformes::hacer_entradas(std::shared_ptr<const LogsElegidos> logs, const std::string& busqueda) {
  entradas_listas_ = false;
  run_off_loop<std::shared_ptr<const std::vector<Entrada>>>(
      vivo_.watch(),
      [logs = std::move(logs), busqueda] {
        // Nobody waits on these entries yet (they are for an export): the rows going into the lists meanwhile
        // come first, on a machine with few processors too. The threads that split the logs inherit it.
        ceder_prioridad();
        std::vector<Entrada> entradas = entradas_de(*logs);
        if (!busqueda.empty()) entradas = filtrar_por_titulo(entradas, busqueda);
        return std::make_shared<const std::vector<Entrada>>(std::move(entradas));
      },
      [this](std::shared_ptr<const std::vector<Entrada>> entradas) {
        std::shared_ptr<const std::vector<Entrada>> anteriores;
        {
          std::lock_guard<std::mutex> lock(mutex_entradas_);
          anteriores = std::exchange(entradas_cargadas_, std::move(entradas));
        }
        // The last load's entries (a year is 150 000 of them) are freed off the main loop; nothing comes back.
        if (anteriores && anteriores->size() > kEntradasLiberadasAparte) {
          run_off_loop<bool>(
              std::weak_ptr<void>(),
              [anteriores = std::move(anteriores)]() mutable {
                anteriores.reset();
                return true;
              },
              [](bool) {});
        }
        entradas_listas_ = true;
        if (!llenado_) ocupar(false);
      });
}

// A list view builds a widget for each of its first couple of hundred rows whatever the screen shows, and a
// row of labels takes a good fraction of a millisecond to build: a year's rows go in a few at a time, the first
// screen at once, so the window keeps drawing and answering; past those rows the rest cost no widget and go in
// together.
void VentanaInformes::mostrar(Carga carga) {
  paso_llenado_.disconnect();
  llenado_ = std::make_unique<Llenado>();
  llenado_->titulos = std::move(carga.filas_titulos);
  llenado_->dias = std::move(carga.filas_dias);
  Llenado& l = *llenado_;
  auto primeras = [](std::vector<FilaLista>& filas, std::size_t n) {
    return std::span<FilaLista>(filas.data(), std::min(n, filas.size()));
  };
  // Only the rows the lists show: each costs its widgets now, and the first frame waits for them.
  const std::size_t titulos = filas_en_pantalla(desplazable_titulos_, kPantallaTitulos);
  const std::size_t dias = filas_en_pantalla(desplazable_resumen_, kPantallaDias);
  poner_filas(*filas_titulos_, primeras(l.titulos, titulos), true);
  l.titulo = std::min(titulos, l.titulos.size());
  poner_filas(*filas_dias_, primeras(l.dias, dias), true);
  l.dia = std::min(dias, l.dias.size());
}

std::size_t VentanaInformes::filas_en_pantalla(const Gtk::ScrolledWindow* desplazable, std::size_t sin_medida) const {
  const int alto = desplazable->get_height();
  if (alto <= 0 || alto_fila_ <= 0) return sin_medida;
  // The header row, and a row cut at the bottom edge, count too.
  return static_cast<std::size_t>(alto / alto_fila_) + 2;
}

void VentanaInformes::tras_pintar(std::function<void()> accion) {
  quitar_espera_pintura();
  GdkFrameClock* reloj = get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(gobj())) : nullptr;
  if (reloj == nullptr) {
    accion();
    return;
  }
  tras_pintar_ = std::move(accion);
  reloj_pintura_ = GDK_FRAME_CLOCK(g_object_ref(reloj));
  id_pintura_ = g_signal_connect(reloj, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer datos) {
                                   auto* v = static_cast<VentanaInformes*>(datos);
                                   auto accion = std::move(v->tras_pintar_);
                                   v->quitar_espera_pintura();
                                   if (accion) accion();
                                 }),
                                 this);
  queue_draw();
}

void VentanaInformes::quitar_espera_pintura() {
  if (reloj_pintura_ != nullptr) {
    g_signal_handler_disconnect(reloj_pintura_, id_pintura_);
    g_object_unref(reloj_pintura_);
    reloj_pintura_ = nullptr;
  }
  tras_pintar_ = nullptr;
}

bool VentanaInformes::llenar() {
  Llenado& l = *llenado_;
  const auto limite = std::chrono::steady_clock::now() + kPaso;
  auto seguir = [&](AlmacenFilas& almacen, std::vector<FilaLista>& filas, std::size_t& puestas) {
    while (puestas < filas.size()) {
      const std::size_t tanda = almacen.get_n_items() >= kFilasConWidget ? filas.size() - puestas : kTanda;
      const std::size_t n = std::min(tanda, filas.size() - puestas);
      poner_filas(almacen, std::span<FilaLista>(filas.data() + puestas, n), false);
      puestas += n;
      if (std::chrono::steady_clock::now() >= limite) return puestas == filas.size();
    }
    return true;
  };
  if (!seguir(*filas_titulos_, l.titulos, l.titulo) || !seguir(*filas_dias_, l.dias, l.dia)) return false;
  llenado_.reset();
  if (entradas_listas_) ocupar(false);
  return true;
}

void VentanaInformes::exportar(bool pdf) {
  if (ocupada_) return;
  const std::string cat = categoria();
  const std::string desde = c_.desde.entrada->get_text();
  const std::string hasta = c_.hasta.entrada->get_text();
  std::shared_ptr<const std::vector<Entrada>> entradas;
  {
    std::lock_guard<std::mutex> lock(mutex_entradas_);
    entradas = entradas_cargadas_;
  }
  if (!entradas) entradas = std::make_shared<const std::vector<Entrada>>();
  ocupar(true);
  run_off_loop<std::string>(
      vivo_.watch(),
      [pdf, cat, desde, hasta, entradas = std::move(entradas)] {
        return pdf ? accion_generar_pdf(cat, desde, hasta, *entradas)
                   : accion_exportar_csv(cat, desde, hasta, *entradas);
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

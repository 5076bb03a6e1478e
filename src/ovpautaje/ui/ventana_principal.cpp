#include "ovpautaje/ui/ventana_principal.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "ovpautaje/acciones_pautaje.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov::ui {
namespace {

constexpr const char* kEstilo =
    "button.dia-on { background-image: image(#2e7d32); color: white; padding: 6px 8px; min-height: 28px; }"
    "box.aviso-carga { background-color: #fff8e1; color: #3e2723; border-radius: 4px; }"
    "button.dia-on:hover { background-image: image(#388e3c); }"
    "button.todos-on { background-image: image(#1565c0); color: white; padding: 6px 8px; min-height: 28px; }"
    "button.todos-on:hover { background-image: image(#1976d2); }";
constexpr guint kPrioridadEstilo = 800;
// Rows listed per turn of the main loop: a few milliseconds' work.
constexpr std::size_t kFilasPorVuelta = 500;

constexpr const char* kClavesDias[] = {"dia.lunes",   "dia.martes", "dia.miercoles", "dia.jueves",
                                       "dia.viernes", "dia.sabado", "dia.domingo"};

void clase(Gtk::Widget& w, const char* nombre, bool puesta) {
  if (puesta) {
    w.add_css_class(nombre);
  } else {
    w.remove_css_class(nombre);
  }
}

void boton(Gtk::Button& b, const char* texto, const char* clave_tooltip) {
  b.set_label(texto);
  b.set_tooltip_text(i18n::tr(clave_tooltip));
}

// Lets a window go once the handler that closed it has returned: deleting it from inside its own signal
// would free what GTK is still using.
template <class W>
void soltar_luego(std::unique_ptr<W>& ventana) {
  if (!ventana) return;
  std::shared_ptr<W> viejo(std::move(ventana));
  viejo->set_visible(false);
  Glib::signal_idle().connect_once([viejo] {});
}

// Rows the list no longer shows are freed off the main loop when there are many.
void soltar_fuera(std::vector<FilaEditor> filas) {
  if (filas.size() >= 1000) liberar_fuera(std::move(filas));
}

std::string dos_cifras(int n) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + n / 10);
  s[1] = static_cast<char>('0' + n % 10);
  return s;
}

}  // namespace

VentanaPrincipal::VentanaPrincipal(const Glib::RefPtr<Gtk::Application>& app)
    // The hour folders first, so the player and the other tools find the whole tree.
    : directorios_(storage::crear_directorios()), editor_(std::make_shared<Estado>()) {
  set_application(app);
  set_title(i18n::tr("win.pautaje"));
  set_default_size(970, 700);

  estilo_ = Gtk::CssProvider::create();
  estilo_->load_from_data(kEstilo);
  pantalla_ = get_display();
  Gtk::StyleContext::add_provider_for_display(pantalla_, estilo_, kPrioridadEstilo);

  store_ = crear_store_pautaje();
  construir_fila_fechas();
  construir_fila_herramientas();
  construir_lista();
  conectar_acciones();
  construir_division();

  caja_.append(fila_fechas_);
  caja_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  caja_.append(fila_herramientas_);
  caja_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  caja_.append(division_);
  caja_.append(linea_estado_);
  set_child(caja_);
  nombrar_botones(*this);

  aplicar_icono_ventana(*this, icono_embebido("pautaje"));
  conectar_tamanio(*this, kTamanioEditor);

  if (!directorios_) linea_estado_.mostrar_error(directorios_.error());
  // The slot on show is listed from the start, so what the operator sees is what a new entry joins.
  recargar();
}

void VentanaPrincipal::construir_division() {
  OpcionesPanelArbol opciones{editor_.estado(), [this] { recargar(); },
                              [this](std::string_view texto) { linea_estado_.mostrar_error(texto); }};
  opciones.puede_agregar = [this] { return editable(); };
  panel_ = construir_panel_arbol(std::move(opciones));
  desplazable_lista_.set_child(lista_);
  // The columns shrink to the width the list has; nothing hides to the side.
  desplazable_lista_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  desplazable_lista_.set_hexpand(true);
  desplazable_lista_.set_vexpand(true);
  division_.set_start_child(*panel_);
  construir_avisos_lista();
  columna_lista_.append(superpuesta_lista_);
  division_.set_end_child(columna_lista_);
  division_.set_position(380);
  division_.set_vexpand(true);
}

void VentanaPrincipal::construir_avisos_lista() {
  // While the slot is read, a spinner and a text that name its file stand above the list.
  aviso_carga_.set_margin(4);
  aviso_carga_.append(rueda_carga_);
  texto_carga_.set_xalign(0);
  // One line, shortened at its start so the file's name stays: a wrapping text laid over the list is measured again
  // at every frame the notice shows in, which held each edit's frame for a tenth of a second on a large slot.
  texto_carga_.set_ellipsize(Pango::EllipsizeMode::START);
  texto_carga_.set_hexpand(true);
  aviso_carga_.append(texto_carga_);
  aviso_carga_.set_visible(false);
  // Laid over the list, not above it: a notice that moved the list would make GTK measure every row again, which
  // on a large slot held the window longer than the write the notice stands for.
  aviso_carga_.add_css_class("aviso-carga");
  aviso_carga_.set_valign(Gtk::Align::START);
  superpuesta_lista_.set_child(desplazable_lista_);
  superpuesta_lista_.add_overlay(aviso_carga_);
  ayuda_vacia_.set_text(i18n::tr("paut.vacia_ayuda"));
  ayuda_vacia_.set_wrap(true);
  // A wrapping text asks for its whole length on one line unless told otherwise: the window would widen to it.
  ayuda_vacia_.set_max_width_chars(40);
  ayuda_vacia_.set_margin(24);
  ayuda_vacia_.set_valign(Gtk::Align::CENTER);
  ayuda_vacia_.set_halign(Gtk::Align::CENTER);
  ayuda_vacia_.set_can_target(false);  // drops still reach the list beneath
  ayuda_vacia_.set_visible(false);
  superpuesta_lista_.add_overlay(ayuda_vacia_);
  // Told by the store itself, so every way rows come and go (a reading, an edit's quick path) keeps it right.
  // Tracked: a store being emptied a slice at a time may outlive the window.
  store_->signal_row_inserted().connect(sigc::track_object(
      [this](const Gtk::TreeModel::Path&, const Gtk::TreeModel::iterator&) { pintar_vacia(); }, *this));
  store_->signal_row_deleted().connect(
      sigc::track_object([this](const Gtk::TreeModel::Path&) { pintar_vacia(); }, *this));
}

VentanaPrincipal::~VentanaPrincipal() {
  vida_.end();
  carga_.end();
  carga_tiempos_.end();
  // The dialogs go first: their handlers point at this window.
  dialogo_url_.reset();
  pregunta_limpieza_.reset();
  aviso_limpieza_.reset();
  Gtk::StyleContext::remove_provider_for_display(pantalla_, estilo_);
}

void VentanaPrincipal::construir_fila_fechas() {
  fila_fechas_.set_margin_top(4);
  fila_fechas_.set_margin_bottom(4);
  fila_fechas_.set_margin_start(6);
  fila_fechas_.set_margin_end(6);
  const Estado& estado = *editor_.estado();

  etiqueta_inicio_.set_text(i18n::tr("paut.fecha_inicio"));
  etiqueta_fin_.set_text(i18n::tr("paut.fecha_fin"));
  for (auto [entrada, fecha] : {std::pair{&entrada_inicio_, estado.fecha_inicio}, {&entrada_fin_, estado.fecha_fin}}) {
    entrada->set_width_chars(12);
    // The text is set before the handler exists, so building the window changes no state.
    entrada->set_text(formato_fecha_dma(fecha));
  }
  entrada_inicio_.signal_changed().connect([this] {
    editor_.escribir_fecha_inicio(entrada_inicio_.get_text().raw());
    pintar_fechas();
  });
  entrada_fin_.signal_changed().connect([this] {
    editor_.escribir_fecha_fin(entrada_fin_.get_text().raw());
    pintar_fechas();
  });
  // The window opens at 60 % of the monitor: on a 1366-pixel screen the dates and eight day buttons (long
  // in Portuguese) are wider than that, so the dates stand one above the other and the days wrap into a
  // second row when the row is narrow, instead of running off the window's edge.
  fechas_.set_row_spacing(4);
  fechas_.set_column_spacing(6);
  fechas_.set_valign(Gtk::Align::CENTER);
  etiqueta_inicio_.set_xalign(0);
  etiqueta_fin_.set_xalign(0);
  fechas_.attach(etiqueta_inicio_, 0, 0);
  fechas_.attach(entrada_inicio_, 1, 0);
  fechas_.attach(etiqueta_fin_, 0, 1);
  fechas_.attach(entrada_fin_, 1, 1);
  etiquetar_con(entrada_inicio_, etiqueta_inicio_);
  etiquetar_con(entrada_fin_, etiqueta_fin_);
  fila_fechas_.append(fechas_);
  fila_fechas_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  dias_.set_selection_mode(Gtk::SelectionMode::NONE);
  dias_.set_min_children_per_line(4);
  dias_.set_max_children_per_line(8);
  dias_.set_column_spacing(6);
  dias_.set_row_spacing(4);
  dias_.set_hexpand(true);
  dias_.set_valign(Gtk::Align::CENTER);
  fila_fechas_.append(dias_);

  for (int d = 1; d <= 7; ++d) {
    Gtk::Button& b = boton_dia(d);
    b.set_label(i18n::tr(kClavesDias[d - 1]));
    b.signal_clicked().connect([this, d] {
      editor_.pulsar_dia(d);
      pintar_dias();
    });
    dias_.append(b);
  }
  boton_todos_.set_label(i18n::tr("btn.all"));
  boton_todos_.signal_clicked().connect([this] {
    editor_.pulsar_todos();
    pintar_dias();
  });
  dias_.append(boton_todos_);
  // The buttons take the clicks; the flow box's own cells are only their places.
  for (auto* c = dias_.get_first_child(); c != nullptr; c = c->get_next_sibling()) c->set_focusable(false);
  pintar_dias();
}

void VentanaPrincipal::construir_fila_herramientas() {
  fila_herramientas_.set_margin_start(4);
  fila_herramientas_.set_margin_end(4);
  fila_herramientas_.set_margin_top(2);
  fila_herramientas_.set_margin_bottom(2);

  boton(boton_limpiar_, "🗑", "paut.tip_limpiar");
  tiempo_acumulado_.set_text("00:00:00");
  tiempo_acumulado_.set_tooltip_text(i18n::tr("paut.tip_acumulado"));
  tiempo_corte_.set_text("00:00:00");
  tiempo_corte_.set_tooltip_text(i18n::tr("paut.tip_corte"));

  for (const char* clave : {"paut.tipo_comerciales", "paut.tipo_eventos", "paut.tipo_eventos_espera"}) {
    combo_tipo_.append(i18n::tr(clave));
  }
  for (int h = 0; h < 24; ++h) combo_hora_.append(dos_cifras(h));
  for (int m = 0; m < 60; m += 5) combo_minuto_.append(dos_cifras(m));
  for (Gtk::ComboBoxText* c : {&combo_tipo_, &combo_hora_, &combo_minuto_}) c->set_active(0);
  nombrar(combo_tipo_, i18n::tr("acc.slot_kind"));
  nombrar(combo_hora_, i18n::tr("acc.slot_hour"));
  nombrar(combo_minuto_, i18n::tr("acc.slot_minute"));
  combo_tipo_.signal_changed().connect([this] {
    if (editor_.elegir_tipo(combo_tipo_.get_active_row_number())) recargar();
  });
  combo_hora_.signal_changed().connect([this] {
    if (editor_.elegir_hora(combo_hora_.get_active_row_number())) recargar();
  });
  combo_minuto_.signal_changed().connect([this] {
    if (editor_.elegir_minuto(combo_minuto_.get_active_row_number())) recargar();
  });

  boton(boton_subir_, "▲", "paut.tip_subir");
  boton(boton_bajar_, "▼", "paut.tip_bajar");
  boton(boton_eliminar_, "✕", "paut.tip_eliminar");
  boton(boton_cue_, "▶", "paut.tip_play_cue");
  boton(boton_url_, "🌐", "paut.tip_url");
  boton(boton_hora_, "⏰", "paut.tip_hora");
  boton(boton_linea_, "↵", "paut.tip_linea");

  // Three groups that wrap onto a second line when the window is narrow (the slot's kind is long in
  // Spanish and Portuguese), rather than widen it.
  auto grupo = [] {
    auto* g = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    return g;
  };
  Gtk::Box* tiempos = grupo();
  tiempos->append(boton_limpiar_);
  tiempos->append(tiempo_acumulado_);
  tiempos->append(tiempo_corte_);
  Gtk::Box* franja = grupo();
  franja->append(combo_tipo_);
  franja->append(combo_hora_);
  franja->append(combo_minuto_);
  Gtk::Box* acciones = grupo();
  for (Gtk::Button* b :
       {&boton_subir_, &boton_bajar_, &boton_eliminar_, &boton_cue_, &boton_url_, &boton_hora_, &boton_linea_}) {
    acciones->append(*b);
  }
  auto* grupos = Gtk::make_managed<Gtk::FlowBox>();
  grupos->set_selection_mode(Gtk::SelectionMode::NONE);
  grupos->set_min_children_per_line(1);
  grupos->set_max_children_per_line(3);
  grupos->set_column_spacing(12);
  grupos->set_row_spacing(4);
  grupos->set_hexpand(true);
  for (Gtk::Box* g : {tiempos, franja, acciones}) grupos->append(*g);
  for (auto* c = grupos->get_first_child(); c != nullptr; c = c->get_next_sibling()) c->set_focusable(false);
  fila_herramientas_.append(*grupos);
}

void VentanaPrincipal::construir_lista() {
  const ColumnasPautaje& c = columnas_pautaje();
  lista_.set_model(store_);
  lista_.set_headers_visible(true);
  lista_.get_selection()->set_mode(Gtk::SelectionMode::SINGLE);
  const std::pair<const char*, const Gtk::TreeModelColumn<Glib::ustring>*> columnas[] = {
      {"paut.col_comercial", &c.nombre},
      {"paut.col_dias", &c.dias},
      {"paut.col_inicio", &c.inicio},
      {"paut.col_fin", &c.fin},
      {"paut.col_ruta", &c.ruta}};
  // Beside the 380-pixel folder pane, on a 1366-pixel screen, the list has about 400 pixels: the widths of
  // 340, 80, 80, 80 and 240 would hide the dates and the path to the side. The name and the path share what
  // is left and are shortened with an ellipsis (the path at its start, where folders repeat); days and
  // dates keep their whole width. Every column can still be widened by hand.
  const int anchos[] = {90, 0, 0, 0, 60};
  const bool acortables[] = {true, false, false, false, true};
  // The widest text the days and dates columns show.
  const char* muestras[] = {"", "1234567", "00/00/0000", "00/00/0000", ""};
  const auto ancho_texto = [this](const Glib::ustring& texto) {
    int ancho = 0;
    int alto = 0;
    lista_.create_pango_layout(texto)->get_pixel_size(ancho, alto);
    return ancho;
  };
  // Room for the cell's and the header's padding around a text.
  constexpr int kMargenColumna = 12;
  for (std::size_t i = 0; i < std::size(columnas); ++i) {
    const Glib::ustring titulo = i18n::tr(columnas[i].first);
    auto* columna = Gtk::make_managed<Gtk::TreeViewColumn>(titulo);
    auto* celda = Gtk::make_managed<Gtk::CellRendererText>();
    columna->pack_start(*celda, true);
    // Plain text: a name from a file is never read as markup.
    columna->add_attribute(celda->property_text(), *columnas[i].second);
    columna->set_resizable(true);
    // Sizes fixed beforehand (every row is one line of text, all of one height): a view that sizes its columns from
    // the rows measures every row of a slot of tens of thousands after each listing and each removed row, holding
    // the window for a tenth of a second and more.
    columna->set_sizing(Gtk::TreeViewColumn::Sizing::FIXED);
    if (acortables[i]) {
      celda->property_ellipsize() = i == 4 ? Pango::EllipsizeMode::START : Pango::EllipsizeMode::END;
      columna->set_expand(true);
      columna->set_min_width(anchos[i]);
      columna->set_fixed_width(anchos[i]);
    } else {
      columna->set_fixed_width(std::max(ancho_texto(titulo), ancho_texto(muestras[i])) + kMargenColumna);
    }
    lista_.append_column(*columna);
  }
  lista_.set_fixed_height_mode(true);
  nombrar_columnas(lista_);
  nombrar(lista_, i18n::tr("acc.slot_entries"));
}

void VentanaPrincipal::pintar_dias() {
  for (int d = 1; d <= 7; ++d) clase(boton_dia(d), "dia-on", editor_.dia_activo(d));
  clase(boton_todos_, "todos-on", editor_.todos_activos());
}

void VentanaPrincipal::pintar_fechas() {
  clase(entrada_inicio_, "error", editor_.error_inicio());
  clase(entrada_fin_, "error", editor_.error_fin());
}

void VentanaPrincipal::recargar() {
  const Estado& estado = *editor_.estado();
  const std::array<unsigned, 3> franja{estado.tipo, estado.hora, estado.minuto};
  if (franja_listada_ != franja) {
    vaciar_lista();
    soltar_fuera(std::exchange(filas_, {}));
    seleccion_tras_carga_.reset();
  }
  franja_listada_ = franja;
  // A newer read supersedes the one on its way, and the one waiting for the list to empty.
  carga_.renew();
  llenar_al_vaciar_ = false;
  auto ruta = storage::ruta_archivo(estado.tipo, estado.hora, estado.minuto);
  if (!ruta) {
    franja_leida(Error{ruta.error()});
    return;
  }
  // A slot file may hold megabytes: read and parsed on the main loop it froze the window for seconds.
  texto_carga_.set_text(i18n::fill(i18n::tr("paut.cargando"), "{file}", to_valid_utf8(ruta->string())));
  mostrar_carga(true);
  run_off_loop<Result<std::vector<FilaEditor>>>(
      carga_.watch(), [ruta = *ruta] { return filas_editor(ruta); },
      [this](Result<std::vector<FilaEditor>> filas) { franja_leida(std::move(filas)); });
  leer_tiempos();
}

void VentanaPrincipal::leer_tiempos() {
  const Estado& estado = *editor_.estado();
  // Twelve slot files and every entry's header: read beside the list, never before it.
  carga_tiempos_.renew();
  run_off_loop<TiemposFranja>(
      carga_tiempos_.watch(),
      [tipo = estado.tipo, hora = estado.hora, minuto = estado.minuto] {
        return tiempos_franja(tipo, hora, minuto, [](std::string_view ruta) { return leer_duracion(ruta); });
      },
      [this](TiemposFranja t) {
        tiempo_acumulado_.set_text(duration_text(t.hora));
        tiempo_corte_.set_text(duration_text(t.corte));
      });
}

void VentanaPrincipal::vaciar_lista() {
  // A view that lets go of a store walks every row it showed at once: on a slot of tens of thousands of rows that
  // held the window for 30 ms and more each time another slot was chosen. The store stays on show, greyed, and is
  // emptied a slice per turn, from its end; the rows read meanwhile wait for it (`llenar_al_vaciar_`).
  if (vaciando_ || gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_->gobj()), nullptr) == 0) return;
  vaciando_ = true;
  vaciar_por_partes(store_, [this, vivo = vida_.watch()] {
    if (!vivo.lock()) return;
    vaciando_ = false;
    if (std::exchange(llenar_al_vaciar_, false)) llenar_desde(0, carga_.watch());
  });
}

// thread: main loop, for the slot still on show (a newer reload renews `carga_`).
void VentanaPrincipal::franja_leida(Result<std::vector<FilaEditor>> filas) {
  vaciar_lista();
  soltar_fuera(std::exchange(filas_, {}));
  if (!filas) {
    mostrar_carga(false);
    seleccion_tras_carga_.reset();
    linea_estado_.mostrar_error(filas.error());
    error_lista_ = true;
    pintar_vacia();
    return;
  }
  // Only the list's own failure is cleared here; others stay until their own cause is mended.
  if (error_lista_) linea_estado_.limpiar();
  error_lista_ = false;
  filas_ = std::move(*filas);
  // Filled a slice at a time, so tens of thousands of rows never hold the loop; the slot stays "being read" until
  // the last one. The view follows each slice as it comes: with its row heights fixed that costs little, where
  // giving it a whole filled store at the end held the loop while it took in every row at once.
  if (vaciando_) {
    llenar_al_vaciar_ = true;
    return;
  }
  llenar_desde(0, carga_.watch());
}

namespace {

void anadir_fila(GtkListStore* store, const FilaEditor& f) {
  const ColumnasPautaje& c = columnas_pautaje();
  // The slot line keeps a stream's credentials; the list never shows them.
  const std::string ruta = mask_url_credentials(f.ruta);
  gtk_list_store_insert_with_values(store, nullptr, -1, c.nombre.index(), f.nombre.c_str(), c.dias.index(),
                                    f.dias.c_str(), c.inicio.index(), f.inicio.c_str(), c.fin.index(), f.fin.c_str(),
                                    c.ruta.index(), ruta.c_str(), -1);
}

// Rewrites the texts of an existing row: a moved row changes two rows' texts, where reordering the store would make
// the view measure every row of the slot again.
void poner_fila(GtkListStore* store, GtkTreeIter* iter, const FilaEditor& f) {
  const ColumnasPautaje& c = columnas_pautaje();
  const std::string ruta = mask_url_credentials(f.ruta);
  gtk_list_store_set(store, iter, c.nombre.index(), f.nombre.c_str(), c.dias.index(), f.dias.c_str(), c.inicio.index(),
                     f.inicio.c_str(), c.fin.index(), f.fin.c_str(), c.ruta.index(), ruta.c_str(), -1);
}

}  // namespace

void VentanaPrincipal::llenar_desde(std::size_t desde, const std::weak_ptr<void>& vigente) {
  const std::size_t hasta = std::min(desde + kFilasPorVuelta, filas_.size());
  GtkListStore* store = store_->gobj();
  for (std::size_t i = desde; i < hasta; ++i) anadir_fila(store, filas_[i]);
  if (hasta < filas_.size()) {
    post_to_main([this, hasta, vigente] {
      if (vigente.lock()) llenar_desde(hasta, vigente);
    });
    return;
  }
  mostrar_carga(false);
  if (const auto seleccion = std::exchange(seleccion_tras_carga_, std::nullopt)) seleccionar_fila(lista_, *seleccion);
}

void VentanaPrincipal::mostrar_carga(bool cargando) {
  cargando_ = cargando;
  pintar_ocupada();
}

void VentanaPrincipal::pintar_vacia() {
  const bool vacia =
      !cargando_ && !error_lista_ && gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_->gobj()), nullptr) == 0;
  if (ayuda_vacia_.get_visible() != vacia) ayuda_vacia_.set_visible(vacia);
}

void VentanaPrincipal::pintar_ocupada() {
  pintar_vacia();
  const bool ocupada = cargando_ || editando_;
  aviso_carga_.set_visible(ocupada);
  rueda_carga_.set_spinning(ocupada);
  // What changes the slot waits for its rows and for the edit being written; the slot choice, the days and dates
  // and the cleanup stay free.
  // The list itself greys only while it is read: greying tens of thousands of rows for a write makes GTK draw
  // them all again.
  lista_.set_sensitive(!cargando_);
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&boton_subir_), static_cast<Gtk::Widget*>(&boton_bajar_),
                         static_cast<Gtk::Widget*>(&boton_eliminar_), static_cast<Gtk::Widget*>(&boton_cue_),
                         static_cast<Gtk::Widget*>(&boton_url_), static_cast<Gtk::Widget*>(&boton_hora_)}) {
    w->set_sensitive(!ocupada);
  }
}

std::optional<std::string> VentanaPrincipal::motivo_ocupada() const {
  if (!cargando_ && !editando_) return std::nullopt;
  const Estado& estado = *editor_.estado();
  auto ruta = storage::ruta_archivo(estado.tipo, estado.hora, estado.minuto);
  const std::string archivo = ruta ? to_valid_utf8(ruta->string()) : std::string();
  return i18n::fill(i18n::tr(editando_ ? "paut.err_escribiendo" : "paut.err_cargando"), "{file}", archivo);
}

bool VentanaPrincipal::editable() {
  const auto motivo = motivo_ocupada();
  if (!motivo) return true;
  linea_estado_.mostrar_error(*motivo);
  return false;
}

void VentanaPrincipal::editar(Edicion edicion, std::function<Result<ResultadoFila>()> trabajo) {
  const Estado& estado = *editor_.estado();
  auto ruta = storage::ruta_archivo(estado.tipo, estado.hora, estado.minuto);
  if (!ruta) {
    linea_estado_.mostrar_error(ruta.error());
    if (edicion.hecho) edicion.hecho(Error{ruta.error()});
    return;
  }
  // A slot of megabytes takes a second or more to rewrite and read back: the window never waits for it.
  editando_ = true;
  texto_carga_.set_text(i18n::fill(i18n::tr("paut.escribiendo"), "{file}", to_valid_utf8(ruta->string())));
  pintar_ocupada();
  run_off_loop<TrasEdicion>(
      vida_.watch(),
      [ruta = *ruta, trabajo = std::move(trabajo)] {
        TrasEdicion tras;
        auto hecho = trabajo();
        if (!hecho) {
          tras.error = hecho.error();
          return tras;
        }
        tras.resultado = *hecho;
        if (*hecho == ResultadoFila::hecho) tras.filas = filas_editor(ruta);
        return tras;
      },
      [this, edicion, franja = franja_listada_](TrasEdicion tras) {
        edicion_terminada(edicion, franja, std::move(tras));
      });
}

// thread: main loop.
void VentanaPrincipal::edicion_terminada(const Edicion& edicion, const std::optional<std::array<unsigned, 3>>& franja,
                                         TrasEdicion tras) {
  editando_ = false;
  pintar_ocupada();
  if (!cargando_) {
    const Estado& estado = *editor_.estado();
    auto ruta = storage::ruta_archivo(estado.tipo, estado.hora, estado.minuto);
    texto_carga_.set_text(i18n::fill(i18n::tr("paut.cargando"), "{file}", ruta ? to_valid_utf8(ruta->string()) : ""));
  }
  if (edicion.hecho) edicion.hecho(tras.error ? Status(Error{*tras.error}) : Status());
  if (tras.error) {
    linea_estado_.mostrar_error(*tras.error);
    return;
  }
  if (tras.resultado == ResultadoFila::cambio_en_disco) {
    cambio_en_disco();
    return;
  }
  // The operator went to another slot meanwhile: its own rows are on their way.
  if (franja != franja_listada_) return;
  if (tras.resultado == ResultadoFila::sin_cambio) {
    if (edicion.destino) seleccionar_fila(lista_, *edicion.destino);
    return;
  }
  linea_estado_.limpiar();
  if (!tras.filas || !*tras.filas) {
    recargar();
    return;
  }
  // The slot's length and its hour's changed with it, whichever way its rows are shown again.
  leer_tiempos();
  std::vector<FilaEditor> nuevas = std::move(**tras.filas);
  if (cambiar_en_sitio(edicion, nuevas)) return;
  seleccion_tras_carga_ = edicion.destino;
  // Listed again a slice at a time: no edit meanwhile, as the rows on show are not yet the slot's.
  mostrar_carga(true);
  franja_leida(std::move(nuevas));
}

// thread: main loop.
bool VentanaPrincipal::cambiar_en_sitio(const Edicion& edicion, std::vector<FilaEditor>& nuevas) {
  // Only the rows the edit touched change in the list; anything else means another program changed the slot too,
  // and the whole slot is listed again.
  const std::size_t antes = filas_.size();
  const auto igual = [&](std::size_t i, std::size_t j) { return filas_[i].linea == nuevas[j].linea; };
  GtkListStore* store = store_->gobj();
  switch (edicion.tipo) {
    case Edicion::Tipo::agregar:
      if (nuevas.size() == antes + 1 && (antes == 0 || igual(antes - 1, antes - 1))) {
        anadir_fila(store, nuevas.back());
        soltar_fuera(std::exchange(filas_, std::move(nuevas)));
        return true;
      }
      break;
    case Edicion::Tipo::eliminar: {
      const std::size_t f = edicion.fila;
      if (nuevas.size() + 1 == antes && f < antes && (f + 1 == antes || igual(f + 1, f)) &&
          (f == 0 || igual(f - 1, f - 1))) {
        GtkTreeIter iter;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, static_cast<gint>(f))) {
          gtk_list_store_remove(store, &iter);
          soltar_fuera(std::exchange(filas_, std::move(nuevas)));
          return true;
        }
      }
      break;
    }
    case Edicion::Tipo::mover: {
      const std::size_t f = edicion.fila;
      const std::size_t d = edicion.destino.value_or(f);
      if (nuevas.size() == antes && f < antes && d < antes && igual(f, d) && igual(d, f)) {
        GtkTreeIter a;
        GtkTreeIter b;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &a, nullptr, static_cast<gint>(f)) &&
            gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &b, nullptr, static_cast<gint>(d))) {
          poner_fila(store, &a, nuevas[f]);
          poner_fila(store, &b, nuevas[d]);
          soltar_fuera(std::exchange(filas_, std::move(nuevas)));
          seleccionar_fila(lista_, d);
          return true;
        }
      }
      break;
    }
  }
  return false;
}

void VentanaPrincipal::conectar_acciones() {
  destino_ = Gtk::DropTarget::create(G_TYPE_FILE, Gdk::DragAction::COPY);
  destino_->signal_drop().connect(
      [this](const Glib::ValueBase& valor, double, double) {
        if (!G_VALUE_HOLDS(valor.gobj(), G_TYPE_FILE)) return false;
        return soltar_archivo(G_FILE(g_value_get_object(valor.gobj())));
      },
      false);
  lista_.add_controller(destino_);

  boton_hora_.signal_clicked().connect([this] { insertar_hora(); });
  boton_subir_.signal_clicked().connect([this] { mover(true); });
  boton_bajar_.signal_clicked().connect([this] { mover(false); });
  boton_eliminar_.signal_clicked().connect([this] { eliminar(); });
  boton_cue_.signal_clicked().connect([this] { reproducir(); });
  boton_url_.signal_clicked().connect([this] { abrir_dialogo_url(); });
  boton_limpiar_.signal_clicked().connect([this] { preguntar_limpieza(); });
  // "↵" has nothing to do yet: what a line input should add is not settled.
}

bool VentanaPrincipal::soltar_archivo(GFile* archivo) {
  if (archivo == nullptr || !editable()) return false;
  char* crudo = g_file_get_path(archivo);
  if (crudo == nullptr) return false;
  const std::string ruta(crudo);
  g_free(crudo);
  if (!extension_soltable(ruta)) return false;
  // Stored with a replacement character the path would name a file that is not there.
  if (!is_valid_utf8(ruta)) {
    linea_estado_.mostrar_error(i18n::tr("arbol.err_utf8") + to_valid_utf8(ruta));
    return false;
  }
  return agregar(ruta);
}

bool VentanaPrincipal::agregar(const std::string& ruta) {
  const Estado& estado = *editor_.estado();
  // What the settings or the path refuse is said at once; only the write waits for the worker.
  Status valida = comprobar_nueva_entrada(estado);
  if (valida) valida = validar_entrada(EntradaPautaje{ruta, estado.dias, estado.fecha_inicio, estado.fecha_fin});
  if (!valida) {
    linea_estado_.mostrar_error(valida.error());
    return false;
  }
  editar(Edicion{Edicion::Tipo::agregar, filas_.size(), std::nullopt},
         [estado = estado, ruta]() -> Result<ResultadoFila> {
           if (auto ok = agregar_al_pautaje_siempre(estado, ruta); !ok) return Error{ok.error()};
           return ResultadoFila::hecho;
         });
  return true;
}

void VentanaPrincipal::agregar_stream(std::string ruta, std::function<void(Status)> hecho) {
  if (const auto motivo = motivo_ocupada()) {
    hecho(Error{*motivo});
    return;
  }
  // The settings and the path are checked on the worker too; their reason reaches the dialog through `hecho`.
  editar(Edicion{Edicion::Tipo::agregar, filas_.size(), std::nullopt, std::move(hecho)},
         [estado = *editor_.estado(), ruta = std::move(ruta)]() -> Result<ResultadoFila> {
           if (auto ok = agregar_al_pautaje(estado, ruta); !ok) return Error{ok.error()};
           return ResultadoFila::hecho;
         });
}

void VentanaPrincipal::insertar_hora() {
  if (!editable()) return;
  agregar("Hora");
}

void VentanaPrincipal::cambio_en_disco() {
  recargar();
  if (!error_lista_) linea_estado_.mostrar_error(i18n::tr("paut.err_cambio_disco"));
}

void VentanaPrincipal::mover(bool arriba) {
  const auto fila = seleccion_indice(lista_);
  if (!fila || !editable()) return;
  if (*fila >= filas_.size()) {
    cambio_en_disco();
    return;
  }
  const Estado& estado = *editor_.estado();
  const std::size_t destino = fila_tras_mover(*fila, filas_.size(), arriba);
  // Up on the first row or down on the last writes nothing: no worker, and the row stays selected.
  if (destino == *fila) {
    seleccionar_fila(lista_, destino);
    return;
  }
  editar(Edicion{Edicion::Tipo::mover, *fila, destino},
         [tipo = estado.tipo, hora = estado.hora, minuto = estado.minuto, fila = *fila, linea = filas_[*fila].linea,
          arriba] { return mover_fila(tipo, hora, minuto, fila, linea, arriba); });
}

void VentanaPrincipal::eliminar() {
  const auto fila = seleccion_indice(lista_);
  if (!fila || !editable()) return;
  if (*fila >= filas_.size()) {
    cambio_en_disco();
    return;
  }
  const Estado& estado = *editor_.estado();
  editar(Edicion{Edicion::Tipo::eliminar, *fila, std::nullopt},
         [tipo = estado.tipo, hora = estado.hora, minuto = estado.minuto, fila = *fila, linea = filas_[*fila].linea] {
           return eliminar_fila(tipo, hora, minuto, fila, linea);
         });
}

void VentanaPrincipal::reproducir() {
  const auto fila = seleccion_indice(lista_);
  if (!fila || !editable()) return;
  if (*fila >= filas_.size()) {
    cambio_en_disco();
    return;
  }
  const Estado& estado = *editor_.estado();
  auto ruta = storage::ruta_archivo(estado.tipo, estado.hora, estado.minuto);
  if (!ruta) {
    linea_estado_.mostrar_error(ruta.error());
    return;
  }
  // The row must still hold the line the list showed; the file is read again off the main loop to tell (and
  // the answer is dropped if the list is read again meanwhile).
  run_off_loop<bool>(
      carga_.watch(),
      [ruta = *ruta, fila = *fila, linea = filas_[*fila].linea] {
        auto ahora = filas_editor(ruta);
        return ahora && fila < ahora->size() && (*ahora)[fila].linea == linea;
      },
      [this, ruta = filas_[*fila].ruta](bool vigente) {
        if (!vigente) {
          cambio_en_disco();
          return;
        }
        // Playback on the cue output is not settled; the line names what would play.
        std::string linea = linea_reproducir(ruta);
        if (linea.ends_with('\n')) linea.pop_back();
        output().info(linea);
      });
}

void VentanaPrincipal::abrir_dialogo_url() {
  if (!editable()) return;
  soltar_luego(dialogo_url_);
  dialogo_url_ = mostrar_dialogo_url(
      *this, OpcionesDialogoUrl{editor_.estado(),
                                {},
                                [this](std::string_view texto) { linea_estado_.mostrar_error(texto); },
                                [this] { soltar_luego(dialogo_url_); },
                                [this](std::string ruta, std::function<void(Status)> hecho) {
                                  agregar_stream(std::move(ruta), std::move(hecho));
                                }});
}

void VentanaPrincipal::preguntar_limpieza() {
  soltar_luego(pregunta_limpieza_);
  pregunta_limpieza_ = std::make_unique<Gtk::MessageDialog>(*this, i18n::tr("paut.confirm_caducados"), false,
                                                            Gtk::MessageType::QUESTION, Gtk::ButtonsType::YES_NO, true);
  pregunta_limpieza_->signal_response().connect([this](int respuesta) {
    soltar_luego(pregunta_limpieza_);
    if (respuesta == Gtk::ResponseType::YES) limpiar_caducados();
  });
  pregunta_limpieza_->present();
}

void VentanaPrincipal::limpiar_caducados() {
  if (limpiando_) return;
  // 864 slot files are looked at: on a slow disk that would freeze the window, so a worker does it (the
  // application is held meanwhile, so closing the window never ends the program in the middle of the files).
  run_off_loop<Result<storage::Limpieza>>(
      vida_.watch(), [hoy = fecha_hoy()] { return storage::limpiar_caducados(hoy); },
      [this](Result<storage::Limpieza> limpieza) { limpieza_terminada(limpieza); });
  limpiando_ = true;
  boton_limpiar_.set_sensitive(false);
}

void VentanaPrincipal::limpieza_terminada(const Result<storage::Limpieza>& limpieza) {
  limpiando_ = false;
  boton_limpiar_.set_sensitive(true);
  linea_estado_.limpiar();
  recargar();
  if (!limpieza) {
    linea_estado_.mostrar_error(limpieza.error());
    return;
  }
  if (!limpieza->errores.empty()) {
    std::string archivos;
    for (const std::string& e : limpieza->errores) {
      if (!archivos.empty()) archivos += "; ";
      archivos += e;
    }
    linea_estado_.mostrar_error(i18n::fill(
        i18n::tr("paut.err_limpieza"), {{"{n}", std::to_string(limpieza->errores.size())}, {"{archivos}", archivos}}));
  }
  soltar_luego(aviso_limpieza_);
  aviso_limpieza_ = std::make_unique<Gtk::MessageDialog>(
      *this, i18n::fill(i18n::tr("paut.info_caducados"), "{n}", std::to_string(limpieza->eliminadas)), false,
      Gtk::MessageType::INFO, Gtk::ButtonsType::OK, true);
  aviso_limpieza_->signal_response().connect([this](int) { soltar_luego(aviso_limpieza_); });
  aviso_limpieza_->present();
}

VentanaPrincipal* construir_ui(const Glib::RefPtr<Gtk::Application>& app) {
  auto* ventana = new VentanaPrincipal(app);
  borrar_al_ocultar(ventana);
  ventana->present();
  return ventana;
}

}  // namespace ov::ui

#include "ovpautaje/ui/ventana_rejilla.hpp"

#include <gdkmm/pixbufloader.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage_parrilla.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

// The grid editor's image bundle, generated at build time (see this library's CMake rules).
extern "C" GResource* ovpautaje_rejilla_get_resource(void);

namespace ov::ui {
namespace {

namespace sp = storage_parrilla;
using rejilla::Boton;
using rejilla::SeleccionParrilla;
using rejilla::TipoBoton;

constexpr guint kPrioridadEstilo = 800;
// Rows the list takes in or lets go of per turn of the main loop. Each turn that changes the rows on show costs a
// frame that measures the whole window again (on X11 waiting for the display server several times), so the slices
// are large; but a view handed all of a cell's rows at once held the loop for tens of milliseconds on a busy machine.
constexpr std::size_t kFilasPorVuelta = 4000;
// The last share of a replaced list is freed off the main loop when it is long.
void soltar_fuera(std::shared_ptr<const std::vector<std::string>> items) {
  if (items && items.use_count() == 1 && items->size() >= 1000) liberar_fuera(std::move(items));
}

bool origen_en_esta_ventana(GtkDropTarget* destino) {
  // Only a drag made by this process has a GdkDrag behind its drop; one from another program has none.
  GdkDrop* drop = gtk_drop_target_get_current_drop(destino);
  return drop != nullptr && gdk_drop_get_drag(drop) != nullptr;
}

}  // namespace

PreguntaGuardar::PreguntaGuardar(Gtk::Window& padre, const std::string& texto, std::function<void(Respuesta)> responder)
    : responder_(std::move(responder)) {
  set_transient_for(padre);
  set_modal(true);
  set_resizable(false);
  set_title(i18n::tr("parr.win_title"));
  texto_.set_text(texto);
  texto_.set_use_markup(false);
  texto_.set_wrap(true);
  si_.set_label(i18n::tr("parr.btn_si"));
  no_.set_label(i18n::tr("parr.btn_no"));
  cancelar_.set_label(i18n::tr("btn.cancel"));
  si_.add_css_class("suggested-action");
  si_.signal_clicked().connect([this] { contestar(Respuesta::Si); });
  no_.signal_clicked().connect([this] { contestar(Respuesta::No); });
  cancelar_.signal_clicked().connect([this] { contestar(Respuesta::Cancelar); });
  signal_close_request().connect(
      [this] {
        contestar(Respuesta::Cancelar);
        return true;
      },
      false);
  botones_.set_halign(Gtk::Align::END);
  botones_.append(cancelar_);
  botones_.append(no_);
  botones_.append(si_);
  caja_.set_margin(16);
  caja_.append(texto_);
  caja_.append(botones_);
  set_child(caja_);
  set_default_widget(si_);
}

void PreguntaGuardar::contestar(Respuesta r) {
  // Answered once: the owner closes the question from inside the call.
  auto responder = std::exchange(responder_, nullptr);
  if (responder) responder(r);
}

ColumnasItems::ColumnasItems() { add(item); }

const ColumnasItems& columnas_items() {
  static const ColumnasItems columnas;
  return columnas;
}

std::vector<std::string> store_a_vec(const Glib::RefPtr<const Gtk::TreeModel>& modelo) {
  std::vector<std::string> out;
  if (!modelo) return out;
  for (const auto& fila : modelo->children()) out.push_back(Glib::ustring(fila[columnas_items().item]).raw());
  return out;
}

Gtk::Button* icon_btn(const Glib::RefPtr<const Glib::Bytes>& png, const Glib::ustring& tooltip) {
  auto* boton = Gtk::make_managed<Gtk::Button>();
  boton->set_tooltip_text(tooltip);
  if (!png) return boton;
  try {
    auto cargador = Gdk::PixbufLoader::create();
    gsize tam = 0;
    const auto* datos = static_cast<const guint8*>(png->get_data(tam));
    cargador->write(datos, tam);
    cargador->close();
    auto imagen = cargador->get_pixbuf();
    if (imagen) {
      auto escalada = imagen->scale_simple(22, 22, Gdk::InterpType::BILINEAR);
      auto* hijo = Gtk::make_managed<Gtk::Image>(Gdk::Texture::create_for_pixbuf(escalada));
      hijo->set_pixel_size(22);
      boton->set_child(*hijo);
    }
  } catch (const Glib::Error&) {
    // A broken image leaves the button without one; its tooltip still says what it does.
  }
  return boton;
}

Glib::RefPtr<const Glib::Bytes> imagen_rejilla(std::string_view nombre) {
  const std::string ruta = "/com/ovtv/ovpautaje/rejilla/" + std::string(nombre) + ".png";
  GBytes* bytes =
      g_resource_lookup_data(ovpautaje_rejilla_get_resource(), ruta.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  return Glib::wrap(bytes);
}

VentanaRejilla::VentanaRejilla(const Glib::RefPtr<Gtk::Application>& app) : es_local_(&origen_en_esta_ventana) {
  // The day folders first, so the player and the scheduler find the whole grid.
  const Status directorios = sp::crear_directorios();
  set_application(app);
  set_title(i18n::tr("parr.win_title"));
  set_default_size(1010, 700);

  estilo_ = Gtk::CssProvider::create();
  estilo_->load_from_data(rejilla::kEstiloRejilla);
  pantalla_ = get_display();
  Gtk::StyleContext::add_provider_for_display(pantalla_, estilo_, kPrioridadEstilo);

  construir_cabecera();
  auto* subtitulo = Gtk::make_managed<Gtk::Label>(i18n::tr("parr.fuentes_audio"));
  subtitulo->add_css_class("subtitulo");
  subtitulo->set_halign(Gtk::Align::START);
  subtitulo->set_margin_start(8);
  caja_.append(*subtitulo);
  caja_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

  division_.set_vexpand(true);
  division_.set_position(390);
  division_.set_start_child(construir_panel_izquierdo());
  auto* fin = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  fin->set_hexpand(true);
  fin->set_vexpand(true);
  fin->append(construir_panel_centro());
  fin->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  // The hour and day buttons are taller than a small monitor leaves; they scroll rather than push the window
  // past the height it is given.
  auto* desplazable_derecho = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable_derecho->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  desplazable_derecho->set_propagate_natural_width(true);
  desplazable_derecho->set_child(construir_panel_derecho());
  fin->append(*desplazable_derecho);
  division_.set_end_child(*fin);
  caja_.append(division_);
  caja_.append(linea_estado_);
  set_child(caja_);
  nombrar_botones(*this);

  aplicar_icono_ventana(*this, imagen_rejilla("parrilla"));
  conectar_tamanio(*this, kTamanioParrilla);

  signal_close_request().connect(
      [this] {
        if (cerrando_ || !modificado()) return false;
        antes_de_reemplazar([this] {
          cerrando_ = true;
          close();
        });
        return true;
      },
      false);

  // The highlighted cell is the one listed, so a Save at once writes back what it read.
  cargar();
  if (!directorios) linea_estado_.mostrar_error(directorios.error());
}

VentanaRejilla::~VentanaRejilla() {
  g_signal_handlers_disconnect_by_data(modelo_.gobj(), this);
  // The model reads `items_`, which goes before the view's last reference may.
  gtk_tree_view_set_model(vista_items_.gobj(), nullptr);
  vida_.end();
  carga_.end();
  Gtk::StyleContext::remove_provider_for_display(pantalla_, estilo_);
}

void VentanaRejilla::construir_cabecera() {
  cabecera_.set_margin_start(8);
  cabecera_.set_margin_end(8);
  cabecera_.set_margin_top(6);
  auto* titulo = Gtk::make_managed<Gtk::Label>(i18n::tr("parr.titulo"));
  titulo->add_css_class("titulo");
  titulo->set_halign(Gtk::Align::START);
  auto* hueco = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  hueco->set_hexpand(true);
  auto* etiqueta = Gtk::make_managed<Gtk::Label>(i18n::tr("parr.pisadores_hora"));
  entrada_pisador_.set_width_chars(30);
  entrada_pisador_.set_placeholder_text(i18n::tr("parr.pisadores_ph"));
  entrada_pisador_.set_hexpand(false);
  etiquetar_con(entrada_pisador_, *etiqueta);
  boton_pisador_.set_label("📂");
  boton_pisador_.set_tooltip_text(i18n::tr("parr.pis_browse_tip"));
  boton_pisador_.signal_clicked().connect([this] { abrir_selector(); });
  cabecera_.append(*titulo);
  cabecera_.append(*hueco);
  cabecera_.append(*etiqueta);
  cabecera_.append(entrada_pisador_);
  cabecera_.append(boton_pisador_);
  caja_.append(cabecera_);
}

Gtk::Widget& VentanaRejilla::construir_panel_izquierdo() {
  izquierdo_.set_size_request(390, -1);
  OpcionesPanelArbol opciones;
  opciones.informar = [this](std::string_view texto) { linea_estado_.mostrar_error(texto); };
  opciones.agregar = [this](const std::string& ruta, bool es_carpeta) { agregar_ruta(ruta, es_carpeta); };
  opciones.fila_carpeta = false;
  panel_ = construir_panel_arbol(std::move(opciones));
  panel_->set_size_request(390, -1);
  // The pane is the schedule editor's; this window gives its two lists a little less height.
  if (auto* d = dynamic_cast<Gtk::ScrolledWindow*>(panel_->vista_arbol().get_parent())) d->set_min_content_height(280);
  if (auto* d = dynamic_cast<Gtk::ScrolledWindow*>(panel_->vista_archivos().get_parent())) {
    d->set_min_content_height(130);
  }
  if (auto* d = dynamic_cast<Gtk::ScrolledWindow*>(panel_->vista_arbol().get_parent())) {
    if (auto* p = dynamic_cast<Gtk::Paned*>(d->get_parent())) p->set_position(280);
  }
  izquierdo_.append(*panel_);
  return izquierdo_;
}

Gtk::Widget& VentanaRejilla::construir_panel_centro() {
  centro_.set_hexpand(true);
  centro_.append(construir_barra_items());
  centro_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  preparar_vista_items();
  construir_avisos_items();
  desplazable_items_.set_child(vista_items_);
  desplazable_items_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  desplazable_items_.set_hexpand(true);
  desplazable_items_.set_vexpand(true);
  centro_.append(desplazable_items_);
  return centro_;
}

Gtk::Widget& VentanaRejilla::construir_barra_items() {
  auto* barra = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  barra->set_margin(4);
  boton_marca_.set_label("⏰");
  boton_marca_.set_tooltip_text(i18n::tr("parr.btn_marca_hora"));
  boton_marca_.signal_clicked().connect([this] { agregar_item_ui("Hora"); });
  boton_subir_ = icon_btn(imagen_rejilla("subir"), i18n::tr("parr.subir_item"));
  boton_subir_->signal_clicked().connect([this] { mover(true); });
  boton_bajar_ = icon_btn(imagen_rejilla("bajar"), i18n::tr("parr.bajar_item"));
  boton_bajar_->signal_clicked().connect([this] { mover(false); });
  boton_eliminar_ = icon_btn(imagen_rejilla("papelera"), i18n::tr("parr.eliminar_item"));
  boton_eliminar_->signal_clicked().connect([this] { eliminar(); });
  auto* etiqueta = Gtk::make_managed<Gtk::Label>(i18n::tr("parr.parrilla_musical"));
  etiqueta->set_hexpand(true);
  etiqueta->set_halign(Gtk::Align::END);
  barra->append(boton_marca_);
  barra->append(*boton_subir_);
  barra->append(*boton_bajar_);
  barra->append(*boton_eliminar_);
  barra->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  barra->append(*etiqueta);
  return *barra;
}

void VentanaRejilla::preparar_vista_items() {
  gtk_tree_view_set_model(vista_items_.gobj(), modelo_.gobj());
  vista_items_.set_headers_visible(false);
  vista_items_.get_selection()->set_mode(Gtk::SelectionMode::SINGLE);
  // A plain text cell: an item from a file is never read as markup.
  vista_items_.append_column("", columnas_items().item);
  nombrar(vista_items_, i18n::tr("acc.grid_items"));
  // A long path is shortened at its start (the file name stays) instead of hiding to the side.
  if (auto* celda = dynamic_cast<Gtk::CellRendererText*>(vista_items_.get_column_cell_renderer(0))) {
    celda->property_ellipsize() = Pango::EllipsizeMode::START;
  }
  // One line of text a row, the column as wide as the list: with the sizes fixed the view never measures the rows,
  // which for a cell of tens of thousands of items held the window after every listing.
  if (Gtk::TreeViewColumn* columna = vista_items_.get_column(0)) {
    columna->set_sizing(Gtk::TreeViewColumn::Sizing::FIXED);
    columna->set_expand(true);
    columna->set_fixed_width(100);
  }
  vista_items_.set_fixed_height_mode(true);

  destino_items_ = Gtk::DropTarget::create(G_TYPE_FILE, Gdk::DragAction::COPY);
  destino_items_->signal_drop().connect(
      [this](const Glib::ValueBase& valor, double, double) {
        if (!G_VALUE_HOLDS(valor.gobj(), G_TYPE_FILE)) return false;
        return soltar_archivo(G_FILE(g_value_get_object(valor.gobj())));
      },
      false);
  vista_items_.add_controller(destino_items_);
}

void VentanaRejilla::construir_avisos_items() {
  // While the cell is read, a spinner and a text that names it stand above the empty list.
  aviso_carga_.set_margin(4);
  aviso_carga_.append(rueda_carga_);
  texto_carga_.set_xalign(0);
  // One line, shortened if the column is narrow: a wrapping text is measured again at every frame the notice
  // shows in, which held a frame past a tenth of a second.
  texto_carga_.set_ellipsize(Pango::EllipsizeMode::END);
  texto_carga_.set_hexpand(true);
  aviso_carga_.append(texto_carga_);
  aviso_carga_.set_visible(false);
  centro_.append(aviso_carga_);
  ayuda_vacia_.set_text(i18n::tr("parr.vacia_ayuda"));
  ayuda_vacia_.set_wrap(true);
  // A wrapping text asks for its whole length on one line unless told otherwise: the window would widen to it.
  ayuda_vacia_.set_max_width_chars(40);
  ayuda_vacia_.set_xalign(0);
  ayuda_vacia_.set_margin(8);
  ayuda_vacia_.set_visible(false);
  centro_.append(ayuda_vacia_);
  // Told by the model itself, so every way items come and go keeps it right.
  g_signal_connect_swapped(modelo_.gobj(), "row-inserted", G_CALLBACK(+[](VentanaRejilla* v) { v->pintar_vacia(); }),
                           this);
  g_signal_connect_swapped(modelo_.gobj(), "row-deleted", G_CALLBACK(+[](VentanaRejilla* v) { v->pintar_vacia(); }),
                           this);
}

Gtk::Widget& VentanaRejilla::construir_panel_derecho() {
  derecho_.set_size_request(220, -1);
  derecho_.set_margin(4);

  auto* acciones = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  boton_leer_.set_label(i18n::tr("parr.btn_leer"));
  boton_leer_.set_hexpand(true);
  boton_leer_.set_tooltip_text(i18n::tr("parr.btn_leer_tip"));
  boton_leer_.signal_clicked().connect([this] { antes_de_reemplazar([this] { cargar(); }); });
  boton_grabar_.set_label(i18n::tr("parr.btn_grabar"));
  boton_grabar_.set_hexpand(true);
  boton_grabar_.add_css_class("grabar-btn");
  boton_grabar_.set_tooltip_text(i18n::tr("parr.btn_grabar_tip"));
  boton_grabar_.signal_clicked().connect([this] { guardar(); });
  acciones->append(boton_leer_);
  acciones->append(boton_grabar_);
  derecho_.append(*acciones);

  auto* marco_horas = Gtk::make_managed<Gtk::Frame>(i18n::tr("parr.frame_horas"));
  rejilla_horas_.set_column_spacing(2);
  rejilla_horas_.set_row_spacing(2);
  rejilla_horas_.set_column_homogeneous(true);
  rejilla_horas_.set_margin(4);
  for (std::uint8_t h = 0; h < 24; ++h) {
    Gtk::Button& b = botones_hora_[h];
    b.set_label(rejilla::dos_cifras(h));
    b.set_hexpand(true);
    b.set_tooltip_text(rejilla::tooltip_hora(h));
    b.signal_clicked().connect([this, h] { antes_de_reemplazar([this, h] { mostrar_celda({seleccion_.dia, h}); }); });
    preparar_arrastre(b, Boton{TipoBoton::Hora, h}, origenes_hora_[h], destinos_hora_[h]);
    rejilla_horas_.attach(b, h / 8, h % 8);
  }
  marco_horas->set_child(rejilla_horas_);
  derecho_.append(*marco_horas);

  auto* marco_dias = Gtk::make_managed<Gtk::Frame>(i18n::tr("parr.frame_dia"));
  caja_dias_.set_margin(4);
  // Two days a row: seven stacked under the 24 hours are taller than a 768-pixel screen leaves the panel.
  caja_dias_.set_row_spacing(2);
  caja_dias_.set_column_spacing(2);
  caja_dias_.set_column_homogeneous(true);
  for (std::uint8_t d = 1; d <= 7; ++d) {
    Gtk::Button& b = boton_dia(d);
    b.set_label(rejilla::nombre_dia(d));
    b.set_hexpand(true);
    b.set_tooltip_text(rejilla::tooltip_dia(d));
    b.signal_clicked().connect([this, d] { antes_de_reemplazar([this, d] { mostrar_celda({d, seleccion_.hora}); }); });
    preparar_arrastre(b, Boton{TipoBoton::Dia, d}, origenes_dia_[d - 1], destinos_dia_[d - 1]);
    caja_dias_.attach(b, (d - 1) % 2, (d - 1) / 2);
  }
  marco_dias->set_child(caja_dias_);
  derecho_.append(*marco_dias);
  pintar_seleccion();
  return derecho_;
}

void VentanaRejilla::preparar_arrastre(Gtk::Button& boton, Boton propio, Glib::RefPtr<Gtk::DragSource>& origen,
                                       Glib::RefPtr<Gtk::DropTarget>& destino) {
  origen = Gtk::DragSource::create();
  origen->set_actions(Gdk::DragAction::COPY);
  Glib::Value<Glib::ustring> carga;
  carga.init(Glib::Value<Glib::ustring>::value_type());
  carga.set(rejilla::carga_de(propio));
  origen->set_content(Gdk::ContentProvider::create(carga));
  origen->signal_drag_begin().connect([&boton](const Glib::RefPtr<Gdk::Drag>&) { boton.add_css_class("arrastrando"); });
  origen->signal_drag_end().connect(
      [&boton](const Glib::RefPtr<Gdk::Drag>&, bool) { boton.remove_css_class("arrastrando"); });
  Gtk::Widget* hijo = boton.get_child();
  (hijo != nullptr ? *hijo : static_cast<Gtk::Widget&>(boton)).add_controller(origen);

  destino = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::COPY);
  GtkDropTarget* crudo = destino->gobj();
  destino->signal_drop().connect(
      [this, propio, crudo](const Glib::ValueBase& valor, double, double) {
        if (!G_VALUE_HOLDS_STRING(valor.gobj())) return false;
        const char* texto = g_value_get_string(valor.gobj());
        return soltar_en_boton(propio, texto != nullptr ? texto : "", es_local_ && es_local_(crudo));
      },
      false);
  boton.add_controller(destino);
}

std::string VentanaRejilla::texto_celda(const char* clave, std::string_view error) const {
  return i18n::fill(i18n::tr(clave), {{"{d}", rejilla::nombre_dia(seleccion_.dia)},
                                      {"{h}", rejilla::dos_cifras(seleccion_.hora)},
                                      {"{err}", to_valid_utf8(error)}});
}

void VentanaRejilla::cargar() {
  entrada_pisador_.set_text("");
  auto vistos = std::exchange(items_, std::make_shared<std::vector<std::string>>());
  auto cargados = std::exchange(cargado_items_, items_);
  vaciar_vista();
  soltar_fuera(std::move(vistos));
  soltar_fuera(std::move(cargados));
  cargado_pisador_.clear();
  error_lectura_.reset();
  linea_estado_.limpiar();
  // A grid file may hold megabytes: read on the main loop it froze the window for seconds.
  carga_.renew();
  mostrar_carga(true);
  const SeleccionParrilla celda = seleccion_;
  const bool revisar = !std::exchange(copia_revisada_, true);
  run_off_loop<LecturaCelda>(
      carga_.watch(),
      [celda, revisar] {
        // A day copy killed part way is finished (or undone) before any cell of it is shown.
        std::optional<std::string> error_copia;
        if (revisar) {
          if (auto revisada = sp::terminar_copia_interrumpida(); !revisada) error_copia = revisada.error();
        }
        return LecturaCelda{sp::leer_items(celda.dia, celda.hora), sp::leer_pisador_dir(celda.dia, celda.hora),
                            std::move(error_copia)};
      },
      [this](LecturaCelda lectura) { celda_leida(std::move(lectura)); });
}

// thread: main loop, for the cell still on show (a newer load renews `carga_`).
void VentanaRejilla::celda_leida(LecturaCelda lectura) {
  if (lectura.error_copia) {
    linea_estado_.mostrar_error(i18n::fill(i18n::tr("parr.err_copiar"), "{err}", to_valid_utf8(*lectura.error_copia)));
  }
  if (lectura.items) {
    items_ = std::make_shared<std::vector<std::string>>(std::move(*lectura.items));
    cargado_items_ = items_;
  }
  if (lectura.pisador) {
    entrada_pisador_.set_text(*lectura.pisador);
    cargado_pisador_ = std::string(trim_unicode(entrada_pisador_.get_text().raw()));
  }
  if (!lectura.items || !lectura.pisador) {
    error_lectura_ = !lectura.items ? lectura.items.error() : lectura.pisador.error();
  }
  if (vaciando_) {
    llenar_al_vaciar_ = true;
    return;
  }
  llenar(carga_.watch());
}

void VentanaRejilla::vaciar_vista() {
  // A view letting go of tens of thousands of rows at once walks every one of them in that turn: they go a slice per
  // turn while the list stays on show, and the cell read meanwhile waits for them.
  llenar_al_vaciar_ = false;
  if (vaciando_ || modelo_.filas() == 0) return;
  vaciando_ = true;
  vaciar_paso(vida_.watch());
}

void VentanaRejilla::vaciar_paso(const std::weak_ptr<void>& vivo) {
  const std::size_t filas = modelo_.filas();
  modelo_.menguar(filas > kFilasPorVuelta ? filas - kFilasPorVuelta : 0);
  if (modelo_.filas() > 0) {
    post_to_main([this, vivo] {
      if (vivo.lock()) vaciar_paso(vivo);
    });
    return;
  }
  vaciando_ = false;
  if (std::exchange(llenar_al_vaciar_, false)) llenar(carga_.watch());
}

void VentanaRejilla::llenar(const std::weak_ptr<void>& vigente) {
  // The cell stays "being read" until its last row is on show.
  modelo_.crecer(std::min(modelo_.filas() + kFilasPorVuelta, items_->size()));
  if (modelo_.filas() < items_->size()) {
    post_to_main([this, vigente] {
      if (vigente.lock()) llenar(vigente);
    });
    return;
  }
  mostrar_carga(false);
  if (error_lectura_) linea_estado_.mostrar_error(texto_celda("parr.err_leer", *error_lectura_));
}

void VentanaRejilla::mostrar_carga(bool cargando) {
  cargando_ = cargando;
  if (cargando) texto_carga_.set_text(texto_celda("parr.cargando", ""));
  pintar_ocupada();
}

void VentanaRejilla::pintar_vacia() {
  const bool vacia = !cargando_ && !error_lectura_ && modelo_.filas() == 0;
  if (ayuda_vacia_.get_visible() != vacia) ayuda_vacia_.set_visible(vacia);
}

void VentanaRejilla::pintar_ocupada() {
  pintar_vacia();
  const bool ocupada = cargando_ || trabajando_;
  aviso_carga_.set_visible(ocupada);
  rueda_carga_.set_spinning(ocupada);
  // What edits or saves the cell waits for it; the hour and day buttons, Load and the close stay free.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&vista_items_, &entrada_pisador_, &boton_pisador_, &boton_grabar_,
                                           &boton_marca_, boton_subir_, boton_bajar_, boton_eliminar_}) {
    if (w != nullptr) w->set_sensitive(!ocupada);
  }
}

void VentanaRejilla::trabajar(std::string texto, std::function<Status()> trabajo,
                              std::function<void(const Status&)> luego) {
  // A large grid takes seconds to write: the window never waits for it, and takes no other edit meanwhile.
  trabajando_ = true;
  texto_carga_.set_text(texto);
  pintar_ocupada();
  run_off_loop<Status>(vida_.watch(), std::move(trabajo), [this, luego = std::move(luego)](Status hecho) {
    trabajando_ = false;
    if (cargando_) texto_carga_.set_text(texto_celda("parr.cargando", ""));
    pintar_ocupada();
    luego(hecho);
  });
}

bool VentanaRejilla::editable() {
  if (trabajando_) {
    linea_estado_.mostrar_error(i18n::tr("parr.err_ocupada"));
    return false;
  }
  if (!cargando_) return true;
  linea_estado_.mostrar_error(texto_celda("parr.err_cargando", ""));
  return false;
}

bool VentanaRejilla::guardar(std::function<void()> luego) {
  // An empty list on show while the cell is read is not the cell: saving it would empty the grid.
  if (!editable()) return false;
  // What could not be read may be someone's grid: it is never written over.
  if (error_lectura_) {
    linea_estado_.mostrar_error(texto_celda("parr.err_leer", *error_lectura_));
    return false;
  }
  // The save shares the list on show; an edit made meanwhile copies it first.
  std::shared_ptr<const std::vector<std::string>> items = items_;
  std::string pisador(trim_unicode(entrada_pisador_.get_text().raw()));
  // The sweeper folder is checked before the list is written, so a bad folder leaves both files as they were.
  if (!pisador.empty()) {
    if (auto v = rejilla::validar_ruta(pisador); !v) {
      linea_estado_.mostrar_error(texto_celda("parr.err_guardar", v.error()));
      return false;
    }
  }
  const SeleccionParrilla celda = seleccion_;
  trabajar(
      texto_celda("parr.guardando", ""),
      [celda, items, pisador]() -> Status {
        if (auto w = sp::escribir_items(celda.dia, celda.hora, *items); !w) return w;
        return sp::escribir_pisador_dir(celda.dia, celda.hora, pisador);
      },
      [this, celda, items, pisador, luego = std::move(luego)](const Status& hecho) mutable {
        if (!hecho) {
          linea_estado_.mostrar_error(texto_celda("parr.err_guardar", hecho.error()));
          soltar_fuera(std::move(items));
          return;
        }
        // The operator may have gone to another cell meanwhile: only the cell still on show takes the saved text.
        if (celda == seleccion_ && !cargando_) {
          soltar_fuera(std::exchange(cargado_items_, std::move(items)));
          cargado_pisador_ = pisador;
        } else {
          soltar_fuera(std::move(items));
        }
        linea_estado_.limpiar();
        if (luego) luego();
      });
  return true;
}

bool VentanaRejilla::modificado() const {
  if (cargando_) return false;
  return (items_ != cargado_items_ && *items_ != *cargado_items_) ||
         trim_unicode(entrada_pisador_.get_text().raw()) != std::string_view(cargado_pisador_);
}

std::vector<std::string>& VentanaRejilla::items_a_editar() {
  if (items_.use_count() > 1) items_ = std::make_shared<std::vector<std::string>>(*items_);
  return *items_;
}

void VentanaRejilla::antes_de_reemplazar(std::function<void()> seguir) {
  // One question at a time; the window is blocked behind it anyway.
  if (pregunta_) return;
  if (!modificado()) {
    seguir();
    return;
  }
  pregunta_ = std::make_unique<PreguntaGuardar>(*this, rejilla::pregunta_guardar(seleccion_),
                                                [this, seguir = std::move(seguir)](PreguntaGuardar::Respuesta r) {
                                                  cerrar_pregunta();
                                                  switch (r) {
                                                    case PreguntaGuardar::Respuesta::Si:
                                                      // A failed save keeps the edits on show, with the reason on the
                                                      // status line.
                                                      guardar(seguir);
                                                      break;
                                                    case PreguntaGuardar::Respuesta::No:
                                                      seguir();
                                                      break;
                                                    case PreguntaGuardar::Respuesta::Cancelar:
                                                      break;
                                                  }
                                                });
  pregunta_->present();
}

void VentanaRejilla::cerrar_pregunta() {
  // The question is still inside its button's handler: it goes once that has returned.
  borrar_luego(pregunta_.release());
}

void VentanaRejilla::pintar_seleccion() {
  for (std::uint8_t h = 0; h < 24; ++h) {
    if (h == seleccion_.hora) {
      botones_hora_[h].add_css_class("hora-sel");
    } else {
      botones_hora_[h].remove_css_class("hora-sel");
    }
  }
  for (std::uint8_t d = 1; d <= 7; ++d) {
    if (d == seleccion_.dia) {
      boton_dia(d).add_css_class("dia-sel");
    } else {
      boton_dia(d).remove_css_class("dia-sel");
    }
  }
}

void VentanaRejilla::mostrar_celda(SeleccionParrilla celda) {
  seleccion_ = celda;
  pintar_seleccion();
  cargar();
}

bool VentanaRejilla::soltar_en_boton(Boton destino, std::string_view texto, bool local) {
  const rejilla::AccionSoltar accion = rejilla::decidir_soltar(texto, destino, seleccion_, local);
  if (!accion.aceptada) return false;
  if (trabajando_) {
    linea_estado_.mostrar_error(i18n::tr("parr.err_ocupada"));
    return false;
  }
  auto hacer = [this, accion] {
    if (!accion.copia) {
      if (accion.mostrar) mostrar_celda(*accion.mostrar);
      return;
    }
    const rejilla::Copia c = *accion.copia;
    trabajar(
        i18n::tr("parr.copiando"),
        [c]() -> Status {
          return c.dia_entero ? sp::copiar_dia(c.origen.dia, c.destino.dia)
                              : sp::copiar_hora(c.origen.dia, c.origen.hora, c.destino.dia, c.destino.hora);
        },
        [this, accion](const Status& copiado) {
          if (accion.mostrar) mostrar_celda(*accion.mostrar);
          if (!copiado) linea_estado_.mostrar_error(i18n::fill(i18n::tr("parr.err_copiar"), "{err}", copiado.error()));
        });
  };
  // A copy that ends in a load replaces the cell on show, so its edits are asked about first.
  if (accion.mostrar) {
    antes_de_reemplazar(std::move(hacer));
  } else {
    hacer();
  }
  return true;
}

void VentanaRejilla::agregar_item_ui(const std::string& item) {
  if (!editable()) return;
  auto& items = items_a_editar();
  items.push_back(item);
  modelo_.insertada(items.size() - 1);
  const Gtk::TreeModel::Path camino(std::to_string(items.size() - 1));
  vista_items_.get_selection()->select(camino);
  vista_items_.scroll_to_row(camino);
}

void VentanaRejilla::agregar_ruta(const std::string& ruta, bool es_carpeta) {
  if (auto v = rejilla::validar_ruta(ruta); !v) {
    linea_estado_.mostrar_error(v.error());
    return;
  }
  agregar_item_ui(es_carpeta ? rejilla::item_carpeta(ruta) : ruta);
}

bool VentanaRejilla::soltar_archivo(GFile* archivo) {
  if (archivo == nullptr || !editable()) return false;
  gchar* crudo = g_file_get_path(archivo);
  if (crudo == nullptr) return false;
  std::string ruta(crudo);
  g_free(crudo);
  if (auto v = rejilla::validar_ruta(ruta); !v) {
    linea_estado_.mostrar_error(v.error());
    return false;
  }
  // Whether it is a folder is asked off the main loop: a dead network mount must not freeze the window.
  ++soltados_pendientes_;
  run_off_loop<bool>(
      vida_.watch(),
      [ruta] {
        std::error_code ec;
        return std::filesystem::is_directory(ruta, ec);
      },
      [this, ruta](bool es_carpeta) { recibir_soltado(ruta, es_carpeta); });
  return true;
}

// thread: main loop.
void VentanaRejilla::recibir_soltado(const std::string& ruta, bool es_carpeta) {
  --soltados_pendientes_;
  auto item = rejilla::item_soltado(ruta, es_carpeta);
  if (!item) {
    linea_estado_.mostrar_error(item.error());
    return;
  }
  linea_estado_.limpiar();
  agregar_item_ui(*item);
}

void VentanaRejilla::mover(bool subir) {
  if (!editable()) return;
  const auto indice = seleccion_indice(vista_items_);
  if (!indice) return;
  if (*indice >= items_->size()) return;
  const rejilla::Movimiento m = rejilla::mover_item(items_a_editar(), *indice, subir);
  if (m.cambiado && m.seleccion) {
    // Only the two rows that traded places change their text; the rest of a large list is not listed again.
    for (const std::size_t i : {*indice, *m.seleccion}) modelo_.cambiada(i);
  }
  if (m.seleccion) {
    const Gtk::TreeModel::Path camino(std::to_string(*m.seleccion));
    vista_items_.get_selection()->select(camino);
    vista_items_.scroll_to_row(camino);
  }
}

void VentanaRejilla::eliminar() {
  if (!editable()) return;
  const auto indice = seleccion_indice(vista_items_);
  if (!indice) return;
  if (*indice < items_->size()) {
    auto& items = items_a_editar();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*indice));
    modelo_.borrada(*indice);
  }
  // Another row is never chosen for the next delete.
  vista_items_.get_selection()->unselect_all();
}

void VentanaRejilla::abrir_selector() {
  if (selector_) return;
  selector_ = std::make_unique<Gtk::FileChooserDialog>(*this, i18n::tr("parr.pis_browse_tip"),
                                                       Gtk::FileChooser::Action::SELECT_FOLDER);
  selector_->set_modal(true);
  selector_->add_button(i18n::tr("btn.cancel"), Gtk::ResponseType::CANCEL);
  selector_->add_button(i18n::tr("btn.select"), Gtk::ResponseType::ACCEPT);
  const std::string actual(trim_unicode(entrada_pisador_.get_text().raw()));
  if (!actual.empty()) {
    try {
      selector_->set_current_folder(Gio::File::create_for_path(actual));
    } catch (const Glib::Error&) {
      // A folder that is gone leaves the chooser where it starts.
    }
  }
  selector_->signal_response().connect([this](int respuesta) {
    if (respuesta == Gtk::ResponseType::ACCEPT) {
      if (auto archivo = selector_->get_file()) {
        const std::string ruta = archivo->get_path();
        if (!ruta.empty()) elegir_pisador(ruta);
      }
    }
    borrar_luego(selector_.release());
  });
  selector_->present();
}

void VentanaRejilla::elegir_pisador(const std::string& carpeta) {
  if (!editable()) return;
  if (auto v = rejilla::validar_ruta(carpeta); !v) {
    linea_estado_.mostrar_error(v.error());
    return;
  }
  linea_estado_.limpiar();
  entrada_pisador_.set_text(carpeta);
}

VentanaRejilla* construir_ventana_parrilla(const Glib::RefPtr<Gtk::Application>& app) {
  auto* ventana = new VentanaRejilla(app);
  borrar_al_ocultar(ventana);
  ventana->present();
  return ventana;
}

}  // namespace ov::ui

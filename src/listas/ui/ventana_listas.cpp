/*
 * Builds the playlist editor's window and keeps its entries, the rows that show them and a count
 * of unfinished work in step. Folder listings, playlist reads and writes and length measurements
 * go through encargar to a worker thread; what they return runs on the main loop, where entries,
 * widgets and counters change. A drop passes through ingest_paths to agregar, which adds rows in
 * batches and orders a measurement for each. Saving and re-measuring go through cuando_libre and
 * wait for the count to reach zero. Row i shows entries_[i], but late measurements find their
 * entry by id, since rows can move or vanish.
 */
#include "listas/ui/ventana_listas.hpp"

#include <gio/gio.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/estilo_oscuro.hpp"

extern "C" GResource* listas_iconos_get_resource(void);

namespace ov::listas {
namespace fs = std::filesystem;

namespace {

// The row colours sit on the inner .pl-row box, which build_row creates. The even, hover and
// selected rules have equal weight, so their order decides: a selected row keeps its own colour
// under the pointer because that rule comes last.
constexpr const char* kEstilo = R"(
window { background-color: #1e1e1e; color: #e0e0e0; }
.toolbar { background-color: #2a2a2a; border-bottom: 1px solid #444; padding: 4px 8px; }
.total-label { color: #88cc88; font-size: 13px; font-weight: bold; padding: 0 12px; }
.header-row { background-color: #2a3a4a; padding: 4px 8px; border-bottom: 1px solid #555; }
.header-label { color: #aaccee; font-size: 12px; font-weight: bold; }
.pl-row { padding: 3px 6px; border-bottom: 1px solid #2a2a2a; background-color: #1e1e1e; }
row:nth-child(even) .pl-row { background-color: #252525; }
row:hover .pl-row { background-color: #2a4a6a; }
row:selected .pl-row { background-color: #1a6496; }
.col-num { color: #888888; font-size: 11px; min-width: 32px; }
.col-title { color: #e0e0e0; font-size: 12px; }
.col-time { color: #88cc88; font-size: 12px; min-width: 80px; }
.col-path { color: #666666; font-size: 11px; }
.btn-toolbar { background: #3a3a3a; color: #e0e0e0; border: 1px solid #555; border-radius: 4px; padding: 4px 8px;
               font-size: 12px; min-width: 32px; min-height: 32px; }
.btn-toolbar:hover { background: #4a90d9; color: #ffffff; }
.btn-danger { background: #4a1a1a; color: #ff8888; border: 1px solid #7a2a2a; border-radius: 4px; padding: 4px 10px;
              font-size: 12px; min-height: 32px; }
.btn-danger:hover { background: #cc0000; color: #ffffff; }
.btn-action { background: #2a3a4a; color: #88ccee; border: 1px solid #3a5a7a; border-radius: 4px; padding: 4px 16px;
              font-size: 12px; min-height: 32px; }
.btn-action:hover { background: #3a6a9a; color: #ffffff; }
.bottom-bar { background-color: #2a2a2a; border-top: 1px solid #444; padding: 6px 8px; }
)";

Glib::RefPtr<Gdk::Texture> icono_ventana() {
  // The lookup returns a reference that Glib::wrap takes over, so nothing is released here. A
  // missing or undecodable image gives an empty pointer, and the window then opens without an
  // icon.
  GBytes* bytes = g_resource_lookup_data(listas_iconos_get_resource(), "/com/ovtv/listas/ov-listas.png",
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  try {
    return Gdk::Texture::create_from_bytes(Glib::wrap(bytes));
  } catch (const Glib::Error&) {
    return {};
  }
}

Gtk::Button* boton(const Glib::ustring& texto, const char* clase) {
  auto* b = Gtk::make_managed<Gtk::Button>(texto);
  b->add_css_class(clase);
  return b;
}

Gtk::Label* etiqueta(const Glib::ustring& texto, const char* clase) {
  auto* l = Gtk::make_managed<Gtk::Label>(texto);
  l->add_css_class(clase);
  l->set_halign(Gtk::Align::START);
  l->set_xalign(0);
  return l;
}

// The folder that holds the file, as text a label can show.
std::string carpeta_de(const std::string& path) {
  // "/m/x/a.mp3" gives "/m/x", "/a.mp3" gives "/" instead of an empty text, and a bare "a.mp3"
  // gives nothing. File names may hold any bytes but a label needs UTF-8, hence the conversion.
  const size_t barra = path.rfind('/');
  if (barra == std::string::npos) return {};
  return to_valid_utf8(barra == 0 ? std::string_view("/") : std::string_view(path).substr(0, barra));
}

std::optional<std::string> ruta_local(GFile* archivo) {
  if (archivo == nullptr) return std::nullopt;
  // GIO returns null for a file without a local path, such as some remote locations. Otherwise the
  // string belongs to the caller and is freed after the copy.
  char* ruta = g_file_get_path(archivo);
  if (ruta == nullptr) return std::nullopt;
  std::string out = ruta;
  g_free(ruta);
  return out;
}

}  // namespace

void aplicar_estilo_listas() {
  static Glib::RefPtr<Gtk::CssProvider> proveedor;
  ov::ui::aplicar_estilo_oscuro(proveedor, kEstilo);
}

Glib::RefPtr<Gtk::Application> crear_aplicacion_listas(std::optional<fs::path> argumento) {
  auto app = Gtk::Application::create("com.ovtv.playlist");
  auto ventana = std::make_shared<std::unique_ptr<VentanaListas>>();
  // Both handlers share the holder of the window, so a second activation presents the existing
  // window instead of building another. The application is captured weakly because it owns this
  // handler: a strong pointer would keep it alive in a cycle.
  app->signal_activate().connect([ventana, argumento, debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (*ventana) {
      (*ventana)->present();
      return;
    }
    *ventana = std::make_unique<VentanaListas>(argumento);
    aplicacion->add_window(**ventana);
    (*ventana)->present();
  });
  // The window is destroyed at shutdown, while the application still exists, and not whenever the
  // last copy of the shared holder goes.
  app->signal_shutdown().connect([ventana] { ventana->reset(); });
  return app;
}

// The construir_ methods fill the button pointers in c_, so they must run before the clicked
// handlers are connected further down. The list itself is filled later: a playlist given as
// argument is only queued here, and its rows appear once the main loop runs the result.
VentanaListas::VentanaListas(std::optional<fs::path> argumento) {
  set_title(i18n::tr("pl.win_title"));
  set_default_size(1200, 700);
  aplicar_estilo_listas();

  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  caja->append(*construir_barra());
  caja->append(*construir_cabecera());
  c_.lista = Gtk::make_managed<Gtk::ListBox>();
  c_.lista->set_selection_mode(Gtk::SelectionMode::SINGLE);
  // A new list says how it fills: a blank area told a first-time operator nothing.
  auto* vacia = etiqueta(i18n::tr("pl.empty_hint"), "dim-label");
  vacia->set_halign(Gtk::Align::CENTER);
  vacia->set_xalign(0.5F);
  vacia->set_wrap(true);
  vacia->set_justify(Gtk::Justification::CENTER);
  vacia->set_margin(24);
  vacia->set_valign(Gtk::Align::CENTER);
  c_.lista->set_placeholder(*vacia);
  ui::nombrar(*c_.lista, i18n::tr("acc.playlist"));
  c_.desplazable = Gtk::make_managed<Gtk::ScrolledWindow>();
  c_.desplazable->set_vexpand(true);
  c_.desplazable->set_child(*c_.lista);
  caja->append(*c_.desplazable);
  caja->append(*construir_pie());
  set_child(*caja);
  ui::nombrar_botones(*this);

  install_drop_targets(*c_.lista);
  // The scrolled area accepts drops as well, for the space that the list's own rows do not cover.
  install_drop_targets(*c_.desplazable);

  GtkGesture* gesto = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesto), GDK_BUTTON_PRIMARY);
  g_signal_connect(gesto, "released", G_CALLBACK(+[](GtkGestureClick*, int n, double, double, gpointer yo) {
                     static_cast<VentanaListas*>(yo)->al_soltar_clic(n);
                   }),
                   this);
  // The widget takes ownership of the gesture here; c_.doble_clic is only a borrowed pointer and
  // must not be released.
  gtk_widget_add_controller(GTK_WIDGET(c_.lista->gobj()), GTK_EVENT_CONTROLLER(gesto));
  c_.doble_clic = gesto;

  c_.subir->signal_clicked().connect([this] { mover(-1); });
  c_.bajar->signal_clicked().connect([this] { mover(1); });
  c_.borrar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::eliminar));
  c_.preescuchar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::preescuchar));
  c_.detener->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::detener));
  c_.reloj->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::medir_de_nuevo));
  c_.limpiar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::limpiar));
  c_.cargar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::abrir_carga));
  c_.guardar->signal_clicked().connect(sigc::mem_fun(*this, &VentanaListas::abrir_guardado));

  if (argumento) {
    std::error_code ec;
    // An argument that names no existing file leaves an empty list and no current file, so a later
    // save dialog is given no starting folder.
    if (fs::exists(*argumento, ec)) {
      load_ondivo_file(*argumento);
      current_file_ = *argumento;
    }
  }
  icono_ = icono_ventana();
  // The surface and its monitor are known only after the window is realized, so the icon and the
  // final size wait for that signal.
  signal_realize().connect(sigc::mem_fun(*this, &VentanaListas::al_realizar));
}

// The idle source calls back with a raw pointer to this window, so it must be gone before the
// members are. Results still held by the worker are dropped by its own destructor.
VentanaListas::~VentanaListas() { lotes_.disconnect(); }

Gtk::Box* VentanaListas::construir_barra() {
  auto* barra = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  barra->add_css_class("toolbar");
  barra->set_margin_top(4);
  barra->set_margin_bottom(4);
  barra->set_margin_start(6);
  barra->set_margin_end(6);
  const auto agregar_boton = [barra](const char* simbolo, const char* clave) {
    auto* b = boton(simbolo, "btn-toolbar");
    b->set_tooltip_text(i18n::tr(clave));
    barra->append(*b);
    return b;
  };
  c_.subir = agregar_boton("▲", "pl.tip_up");
  c_.bajar = agregar_boton("▼", "pl.tip_down");
  c_.borrar = agregar_boton("🗑", "pl.tip_del");
  c_.preescuchar = agregar_boton("♪", "pl.tip_play_cue");
  c_.detener = agregar_boton("⊗", "pl.tip_stop_cue");
  c_.reloj = agregar_boton("⏱", "pl.tip_clock");
  c_.total = etiqueta("00:00:00", "total-label");
  c_.total->set_hexpand(true);
  barra->append(*c_.total);
  return barra;
}

Gtk::Box* VentanaListas::construir_cabecera() {
  auto* fila = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  fila->add_css_class("header-row");
  // The widths 400 and 90 repeat those of the title and time labels in build_row; change them
  // together or the headings leave their columns. A width of 0 leaves the label at its natural
  // size.
  const auto columna = [fila](const char* clave, int ancho, bool expande) {
    auto* l = etiqueta(i18n::tr(clave), "header-label");
    l->set_margin_start(6);
    if (ancho > 0) l->set_size_request(ancho, -1);
    l->set_hexpand(expande);
    fila->append(*l);
  };
  columna("pl.col_tema", 400, true);
  columna("pl.col_tiempo", 90, false);
  columna("pl.col_ruta", 0, true);
  return fila;
}

Gtk::Box* VentanaListas::construir_pie() {
  auto* pie = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  pie->add_css_class("bottom-bar");
  pie->set_homogeneous(true);
  c_.limpiar = boton(i18n::tr("pl.btn_clear"), "btn-danger");
  c_.cargar = boton(i18n::tr("pl.btn_load"), "btn-action");
  c_.guardar = boton(i18n::tr("pl.btn_save"), "btn-action");
  for (auto* b : {c_.limpiar, c_.cargar, c_.guardar}) {
    b->set_hexpand(true);
    pie->append(*b);
  }
  return pie;
}

void VentanaListas::install_drop_targets(Gtk::Widget& widget) {
  // One target per content type, since a source may offer plain text, a file list or a single
  // file. The widget owns the controller, and the window travels as user data because a C callback
  // cannot capture. Each callback returns FALSE when the drop holds nothing usable, which reports
  // it as refused.
  const auto objetivo = [&widget, this](GType tipo, GCallback al_soltar) {
    GtkDropTarget* t = gtk_drop_target_new(tipo, GDK_ACTION_COPY);
    g_signal_connect(t, "drop", al_soltar, this);
    gtk_widget_add_controller(widget.gobj(), GTK_EVENT_CONTROLLER(t));
  };
  objetivo(G_TYPE_STRING, G_CALLBACK(+[](GtkDropTarget*, const GValue* valor, double, double, gpointer yo) -> gboolean {
             const char* texto = G_VALUE_HOLDS_STRING(valor) ? g_value_get_string(valor) : nullptr;
             if (texto == nullptr) return FALSE;
             const auto rutas = rutas_de_texto(texto);
             if (rutas.empty()) return FALSE;
             return static_cast<VentanaListas*>(yo)->ingest_paths(rutas) ? TRUE : FALSE;
           }));
  objetivo(GDK_TYPE_FILE_LIST,
           G_CALLBACK(+[](GtkDropTarget*, const GValue* valor, double, double, gpointer yo) -> gboolean {
             if (!G_VALUE_HOLDS(valor, GDK_TYPE_FILE_LIST)) return FALSE;
             auto* lista = static_cast<GdkFileList*>(g_value_get_boxed(valor));
             if (lista == nullptr) return FALSE;
             std::vector<std::string> rutas;
             GSList* archivos = gdk_file_list_get_files(lista);
             for (GSList* l = archivos; l != nullptr; l = l->next) {
               if (auto r = ruta_local(G_FILE(l->data))) rutas.push_back(std::move(*r));
             }
             // Only the list cells belong to the caller; the files in them stay with the
             // GdkFileList and must not be unreferenced here.
             g_slist_free(archivos);
             if (rutas.empty()) return FALSE;
             return static_cast<VentanaListas*>(yo)->ingest_paths(rutas) ? TRUE : FALSE;
           }));
  objetivo(G_TYPE_FILE, G_CALLBACK(+[](GtkDropTarget*, const GValue* valor, double, double, gpointer yo) -> gboolean {
             if (!G_VALUE_HOLDS(valor, G_TYPE_FILE)) return FALSE;
             auto r = ruta_local(G_FILE(g_value_get_object(valor)));
             if (!r) return FALSE;
             return static_cast<VentanaListas*>(yo)->ingest_paths({*r}) ? TRUE : FALSE;
           }));
}

// The order of the four labels is a contract: refrescar_tiempo reaches the time by its position in
// the box. The number counts from 1, while row and entry indexes count from 0.
Gtk::ListBoxRow* VentanaListas::build_row(std::size_t numero, const Entry& entry) {
  auto* fila = Gtk::make_managed<Gtk::ListBoxRow>();
  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  caja->add_css_class("pl-row");
  auto* num = Gtk::make_managed<Gtk::Label>(std::to_string(numero));
  num->add_css_class("col-num");
  num->set_size_request(32, -1);
  num->set_halign(Gtk::Align::END);
  num->set_xalign(1);
  num->set_margin_end(6);
  auto* titulo = etiqueta(entry.name, "col-title");
  titulo->set_size_request(400, -1);
  titulo->set_ellipsize(Pango::EllipsizeMode::END);
  auto* tiempo = etiqueta(entry.duration_text, "col-time");
  tiempo->set_size_request(90, -1);
  auto* carpeta = etiqueta(carpeta_de(entry.path), "col-path");
  carpeta->set_hexpand(true);
  // Cut at the start, so the innermost folders, which tell similar paths apart, stay visible.
  carpeta->set_ellipsize(Pango::EllipsizeMode::START);
  caja->append(*num);
  caja->append(*titulo);
  caja->append(*tiempo);
  caja->append(*carpeta);
  fila->set_child(*caja);
  return fila;
}

void VentanaListas::rebuild_list() {
  while (auto* fila = c_.lista->get_row_at_index(0)) c_.lista->remove(*fila);
  for (std::size_t i = 0; i < entries_.size(); ++i) c_.lista->append(*build_row(i + 1, entries_[i]));
}

void VentanaListas::append_row(const Entry& entry) {
  std::size_t filas = 0;
  while (c_.lista->get_row_at_index(static_cast<int>(filas)) != nullptr) ++filas;
  c_.lista->append(*build_row(filas + 1, entry));
}

void VentanaListas::update_total() { c_.total->set_text(texto_total(entries_)); }

void VentanaListas::refrescar_tiempo(std::size_t indice) {
  auto* fila = c_.lista->get_row_at_index(static_cast<int>(indice));
  if (fila == nullptr || fila->get_child() == nullptr) return;
  Gtk::Widget* hijo = fila->get_child()->get_first_child();
  // Two steps from the first label: number, title, time. The text is changed in place, which keeps
  // the selection and the scroll position that a rebuild would disturb.
  for (int i = 0; i < 2 && hijo != nullptr; ++i) hijo = hijo->get_next_sibling();
  if (auto* tiempo = dynamic_cast<Gtk::Label*>(hijo)) tiempo->set_text(entries_[indice].duration_text);
}

std::optional<std::size_t> VentanaListas::seleccionada() const {
  const auto* fila = c_.lista->get_selected_row();
  if (fila == nullptr) return std::nullopt;
  const int i = fila->get_index();
  // The row index is used directly as an index into the entries, so it is checked against their
  // size before any caller relies on it.
  if (i < 0 || static_cast<std::size_t>(i) >= entries_.size()) return std::nullopt;
  return static_cast<std::size_t>(i);
}

void VentanaListas::mover(int paso) {
  const auto i = seleccionada();
  if (!i) return;
  if (paso < 0 && *i == 0) return;
  if (paso > 0 && *i + 1 >= entries_.size()) return;
  // With row 2 selected, a step of -1 swaps entries 2 and 1 and then selects row 1. The selection
  // follows the track, so pressing the button again moves the same one further.
  const std::size_t j = paso < 0 ? *i - 1 : *i + 1;
  std::swap(entries_[*i], entries_[j]);
  rebuild_list();
  c_.lista->select_row(*c_.lista->get_row_at_index(static_cast<int>(j)));
  update_total();
}

void VentanaListas::eliminar() {
  const auto i = seleccionada();
  if (!i) return;
  // A measurement still running for this entry does no harm: its result looks for the id, finds
  // none and changes nothing.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
  rebuild_list();
  update_total();
}

void VentanaListas::medir_de_nuevo() {
  // Lengths still on their way are awaited first, so this pass measures what the list then holds.
  cuando_libre([this] {
    // The old lengths stay visible until each result arrives. Every call raises the pending count,
    // so a save asked for during this pass waits for the new lengths.
    for (const auto& e : entries_) medir(e);
  });
}

void VentanaListas::limpiar() {
  // An idle source that is still adding rows finds the queue empty on its next turn, gives back
  // its share of the pending count and ends by itself.
  por_agregar_.clear();  // the rest of a drop still being added goes too
  entries_.clear();
  rebuild_list();
  c_.total->set_text("00:00:00");
  current_file_.reset();
}

void VentanaListas::abrir_carga() {
  dialogo_ = std::make_unique<Gtk::FileChooserDialog>(*this, i18n::tr("pl.load_title"), Gtk::FileChooser::Action::OPEN);
  dialogo_->set_modal(true);
  dialogo_->add_button(i18n::tr("btn.cancel"), Gtk::ResponseType::CANCEL);
  dialogo_->add_button(i18n::tr("btn.open"), Gtk::ResponseType::ACCEPT);
  auto filtro = Gtk::FileFilter::create();
  filtro->set_name(i18n::tr("pl.filter"));
  filtro->add_pattern("*.ondivo");
  dialogo_->add_filter(filtro);
  dialogo_->signal_response().connect([this](int respuesta) {
    std::optional<fs::path> elegido;
    if (respuesta == Gtk::ResponseType::ACCEPT) {
      // The file must be read from the dialog before it is released below. A choice without a
      // local path counts as no choice.
      if (auto archivo = dialogo_->get_file(); archivo && !archivo->get_path().empty()) elegido = archivo->get_path();
    }
    // The chooser is dropped once its signal has returned.
    ui::borrar_luego(dialogo_.release());
    if (elegido) {
      load_ondivo_file(*elegido);
      current_file_ = *elegido;
    }
  });
  dialogo_->show();
}

void VentanaListas::abrir_guardado() {
  dialogo_ = std::make_unique<Gtk::FileChooserDialog>(*this, i18n::tr("pl.save_title"), Gtk::FileChooser::Action::SAVE);
  dialogo_->set_modal(true);
  dialogo_->add_button(i18n::tr("btn.cancel"), Gtk::ResponseType::CANCEL);
  dialogo_->add_button(i18n::tr("btn.save"), Gtk::ResponseType::ACCEPT);
  auto filtro = Gtk::FileFilter::create();
  filtro->set_name(i18n::tr("pl.filter"));
  filtro->add_pattern("*.ondivo");
  dialogo_->add_filter(filtro);
  if (current_file_ && current_file_->has_parent_path()) {
    try {
      dialogo_->set_current_folder(Gio::File::create_for_path(current_file_->parent_path().string()));
    } catch (const Glib::Error&) {
      // A folder that is gone leaves the chooser in its own default folder.
    }
  }
  dialogo_->set_current_name(i18n::tr("pl.default_name"));
  dialogo_->signal_response().connect([this](int respuesta) {
    std::optional<fs::path> elegido;
    if (respuesta == Gtk::ResponseType::ACCEPT) {
      if (auto archivo = dialogo_->get_file(); archivo && !archivo->get_path().empty()) elegido = archivo->get_path();
    }
    // The chooser is dropped once its signal has returned.
    ui::borrar_luego(dialogo_.release());
    // The extension is forced after the dialog closes, so a name typed as "lista" is written to
    // "lista.ondivo".
    if (elegido) guardar_en(forzar_extension(*elegido));
  });
  dialogo_->show();
}

void VentanaListas::guardar_en(const fs::path& path) {
  current_file_ = path;
  // Lengths still being measured are waited for, so the file never holds an empty duration.
  cuando_libre([this, path] {
    // The entries are copied when this action runs, after the waiting, so the copy includes the
    // measured lengths. The worker owns that copy, and edits made during the write cannot reach
    // it.
    encargar([path, entries = entries_]() -> Trabajador::Resultado {
      save_ondivo_file(path, entries);
      return [] {};
    });
  });
}

void VentanaListas::preescuchar() {
  const auto i = seleccionada();
  if (!i) return;
  // The previous pre-listen stops even when the newly selected file turns out to be missing, so at
  // most one process started by this button is tracked at a time.
  if (cue_process_.running()) cue_process_.kill();
  cue_process_ = ChildProcess{};
  const auto ordenes = ordenes_preescucha(entries_[*i].path);
  if (!ordenes) return;
  if (auto hijo = ChildProcess::start(ordenes->mpv)) {
    cue_process_ = std::move(*hijo);
  } else if (auto otro = ChildProcess::start(ordenes->ffplay)) {
    cue_process_ = std::move(*otro);
  }
}

void VentanaListas::detener() {
  // This reaches only the process kept in cue_process_; a player started by a double click is
  // detached and goes on.
  if (cue_process_.running()) cue_process_.kill();
  cue_process_ = ChildProcess{};
}

void VentanaListas::al_soltar_clic(int pulsaciones) {
  // The press count keeps rising in a quick series, so testing for exactly 2 starts one player for
  // a triple click and not two.
  if (pulsaciones != 2) return;
  const auto i = seleccionada();
  if (!i) return;
  const auto ordenes = ordenes_preescucha(entries_[*i].path);
  if (!ordenes) return;
  // Kept nowhere: it plays to its end beside any pre-listen of the button.
  if (!spawn_detached(ordenes->mpv)) (void)spawn_detached(ordenes->ffplay);
}

void VentanaListas::al_realizar() {
  auto superficie = get_surface();
  if (!superficie) return;
  if (icono_ && GDK_IS_TOPLEVEL(superficie->gobj())) {
    // A list of one node built on the stack: the texture, no next, no previous. icono_ still owns
    // the texture.
    GList lista{icono_->gobj(), nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(superficie->gobj()), &lista);
  }
  auto monitor = get_display()->get_monitor_at_surface(superficie);
  if (!monitor) return;
  Gdk::Rectangle geometria;
  monitor->get_geometry(geometria);
  // Replaces the provisional 1200 × 700 of the constructor, which stays in force when no surface
  // or monitor is found.
  const Tamanio t = tamanio_para_monitor(geometria.get_width(), geometria.get_height());
  set_default_size(t.ancho, t.alto);
}

// The count rises when work is asked for and falls only after its result has run on the main loop.
// Work ordered by a result is therefore counted before its parent ends: a loaded list with 3
// unmeasured tracks goes 1, 4, 3 and then down to 0, never touching 0 in between. The job runs on
// the worker and must work on its own copies; members may be used only in the result it returns.
void VentanaListas::encargar(Trabajador::Trabajo trabajo) {
  ++pendientes_;
  trabajador_.encargar([this, trabajo = std::move(trabajo)]() -> Trabajador::Resultado {
    Trabajador::Resultado resultado = trabajo();
    return [this, resultado = std::move(resultado)] {
      if (resultado) resultado();
      terminar_encargo();
    };
  });
}

void VentanaListas::terminar_encargo() {
  --pendientes_;
  // Deferred actions run in the order asked until one of them orders work. With two saves waiting,
  // the first raises the count to 1 and the loop stops; the second runs when that write has ended.
  // Each action leaves the queue before it is called, because it may add to the queue itself.
  while (pendientes_ == 0 && !diferidas_.empty()) {
    auto accion = std::move(diferidas_.front());
    diferidas_.pop_front();
    accion();
  }
}

void VentanaListas::cuando_libre(std::function<void()> accion) {
  // The queue must be empty too, or a new action could overtake those already waiting.
  if (pendientes_ == 0 && diferidas_.empty()) {
    accion();
  } else {
    diferidas_.push_back(std::move(accion));
  }
}

void VentanaListas::medir(const Entry& entry) {
  // Id and path are copied because the entry may be moved, or erased, before the worker gets to
  // it.
  encargar([this, id = entry.id, path = entry.path]() -> Trabajador::Resultado {
    Medida m = probe_duration(path);
    return [this, id, m = std::move(m)] {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The position is searched again on arrival, since the list may have been reordered
        // meanwhile. Ids are handed out once each, so the first match is the only one, and a
        // removed entry simply has none.
        if (entries_[i].id != id) continue;
        entries_[i].duration_text = m.duration_text;
        entries_[i].seconds = m.seconds;
        refrescar_tiempo(i);
        update_total();
        return;
      }
    };
  });
}

Entry VentanaListas::nueva_entrada(std::string path) {
  Entry e;
  // The name is taken before the path is moved away. The duration text stays empty until medir
  // brings a result.
  e.name = nombre_de(path);
  e.path = std::move(path);
  e.id = siguiente_id_++;
  return e;
}

void VentanaListas::load_ondivo_file(const fs::path& path) {
  encargar([this, path]() -> Trabajador::Resultado {
    auto leidas = leer_lista(path);
    // A file that cannot be read leaves the current list as it was.
    if (!leidas) return [] {};
    return [this, leidas = std::move(*leidas)]() mutable {
      // The new list replaces everything, including dropped files still waiting for a row, which
      // would otherwise trickle in after it. Fresh ids keep late measurements of the old entries
      // from matching the new ones.
      por_agregar_.clear();
      entries_.clear();
      for (auto& e : leidas) {
        e.id = siguiente_id_++;
        entries_.push_back(std::move(e));
      }
      rebuild_list();
      for (const auto& e : entries_) {
        if (e.duration_text.empty()) medir(e);
      }
      update_total();
    };
  });
}

bool VentanaListas::ingest_paths(const std::vector<std::string>& paths) {
  struct Tomada {
    std::string ruta;
    bool carpeta;
  };
  std::vector<Tomada> tomadas;
  for (const auto& p : paths) {
    // The playlist format separates by tab and newline, and texto_lista refuses a whole list over
    // one such path, so it is kept out on entry.
    if (line_text::breaks_line(p)) {
      output().error(aviso_ruta_invalida(p));
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      tomadas.push_back({p, true});
    } else if (is_audio(p)) {
      tomadas.push_back({p, false});
    }
  }
  // The answer is given before any folder is listed: a folder without audio still counts as
  // accepted, while a drop of only "b.txt" is refused.
  if (tomadas.empty()) return false;
  encargar([this, tomadas = std::move(tomadas)]() -> Trabajador::Resultado {
    std::vector<std::string> archivos;
    for (const auto& t : tomadas) {
      if (!t.carpeta) {
        archivos.push_back(t.ruta);
        continue;
      }
      for (auto& a : collect_audio_from_dir(t.ruta)) {
        // A folder with a plain name can still hold a file whose name breaks the line, so each
        // listed path is checked again.
        if (line_text::breaks_line(a)) {
          output().error(aviso_ruta_invalida(a));
          continue;
        }
        archivos.push_back(std::move(a));
      }
    }
    return [this, archivos = std::move(archivos)]() mutable { agregar(std::move(archivos)); };
  });
  return true;
}

// A row costs most of a millisecond to build and lay out: a drop of hundreds of files is added a batch per
// main-loop turn, each within a few milliseconds, so the window keeps drawing and answering meanwhile. Until the
// last row is in the window counts as busy, so the actions wait for a list whose rows match its entries.
void VentanaListas::agregar(std::vector<std::string> archivos) {
  if (archivos.empty()) return;
  for (auto& a : archivos) por_agregar_.push_back(std::move(a));
  // A run already in progress picks up the files just queued. The count is raised once per run and
  // not per call, matching the single terminar_encargo at the end of agregar_lote.
  if (lotes_.connected()) return;
  ++pendientes_;
  if (!agregar_lote()) return;
  // The first batch has already run directly, so a small drop shows at once and needs no idle
  // source. The source removes itself when agregar_lote returns false, which makes connected()
  // false for the next drop.
  lotes_ = Glib::signal_idle().connect([this] { return agregar_lote(); });
}

bool VentanaListas::agregar_lote() {
  constexpr auto kPresupuesto = std::chrono::milliseconds(8);
  const auto inicio = std::chrono::steady_clock::now();
  std::size_t filas = entries_.size();
  // The time is checked before each row, so a turn can overrun by the last one: at 0.8 ms a row,
  // about 10 rows fit in the 8 ms.
  while (!por_agregar_.empty() && std::chrono::steady_clock::now() - inicio < kPresupuesto) {
    entries_.push_back(nueva_entrada(std::move(por_agregar_.front())));
    por_agregar_.pop_front();
    c_.lista->append(*build_row(++filas, entries_.back()));
    medir(entries_.back());
  }
  update_total();
  if (!por_agregar_.empty()) return true;
  // Gives back the count taken in agregar. The measurements ordered above hold counts of their
  // own, so deferred actions still wait for the last length.
  terminar_encargo();
  return false;
}

}  // namespace ov::listas

/*
 * Fills two linked lists from folder reads done off the main loop. Opening a tree row whose only
 * child is the placeholder requests its subfolders, and selecting a row requests its files; both
 * go through lanzar, which runs the read and passes the result to the matching recibir function.
 * Widgets, models and counters are touched only on the main loop. The set of requested folders
 * prevents repeated tree reads, while a request number lets late file lists be recognised.
 * Activating a file row ends in the caller's own handler or in the schedule.
 */
#include "ovpautaje/ui/panel_arbol.hpp"

#include <system_error>
#include <type_traits>
#include <utility>

#include "common/home.hpp"
#include "common/text.hpp"
#include "ovpautaje/editor_pautaje.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace ov::ui {
namespace {

// For display only: the result may differ from the real path, so file access and storage use the
// `bytes` column instead.
std::string lossy(const std::string& bytes) { return to_valid_utf8(bytes); }

}  // namespace

// The order of the add calls fixes the column indexes, and a column must be added before a store
// is created from the record.
ColumnasArbol::ColumnasArbol() {
  add(texto);
  add(ruta);
  add(bytes);
}

ColumnasArchivos::ColumnasArchivos() {
  add(nombre);
  add(ruta);
  add(bytes);
  add(valido);
}

// One record for the whole process, built on first use, so the stores and every row access agree
// on the columns.
const ColumnasArbol& columnas_arbol() {
  static const ColumnasArbol columnas;
  return columnas;
}

const ColumnasArchivos& columnas_archivos() {
  static const ColumnasArchivos columnas;
  return columnas;
}

struct PanelArbol::EntregaSubcarpetas {
  Gtk::TreeRowReference fila;
  std::string carpeta;
  bool expandir;
  Result<std::vector<arbol::Subcarpeta>> subcarpetas{std::vector<arbol::Subcarpeta>{}};
};

// A file list request; `pedido` is its number, compared with the latest one when the files arrive.
struct PanelArbol::EntregaArchivos {
  std::size_t pedido;
  std::string carpeta;
  Result<std::vector<arbol::ArchivoListado>> archivos{std::vector<arbol::ArchivoListado>{}};
};

PanelArbol::PanelArbol(OpcionesPanelArbol opciones)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), opciones_(std::move(opciones)) {
  set_size_request(380, -1);
  const ColumnasArbol& ca = columnas_arbol();
  arbol_ = Gtk::TreeStore::create(ca);
  archivos_ = Gtk::ListStore::create(columnas_archivos());

  // Without a home folder only the system root is offered: guessing one could show another user's files.
  Gtk::TreeModel::iterator inicio;
  if (auto home = home_dir()) {
    inicio = agregar_carpeta({}, "🏠 " + i18n::tr("tree.home"), home->string(), true);
  }
  agregar_carpeta({}, "💾 " + i18n::tr("tree.system") + " (/)", "/", true);
  // Only the home folder is read at once; the system root keeps its placeholder until it is
  // opened.
  if (inicio) pedir_subcarpetas(inicio);

  vista_arbol_.set_model(arbol_);
  vista_arbol_.set_headers_visible(false);
  vista_arbol_.set_enable_tree_lines(true);
  vista_arbol_.append_column("", ca.texto);
  vista_arbol_.signal_row_expanded().connect(
      [this](const Gtk::TreeModel::iterator& fila, const Gtk::TreeModel::Path&) { expandir_nodo(fila); });
  vista_arbol_.get_selection()->signal_changed().connect([this] {
    const auto fila = vista_arbol_.get_selection()->get_selected();
    if (!fila) return;
    const std::string carpeta = Glib::ustring((*fila)[columnas_arbol().bytes]).raw();
    // The placeholder has an empty `bytes`, so selecting it leaves the file list as it was.
    if (!carpeta.empty()) poblar_archivos(carpeta);
  });
  // Decided once, at construction: without `agregar`, activating a folder in the tree adds
  // nothing.
  if (opciones_.agregar) {
    vista_arbol_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& camino, Gtk::TreeViewColumn*) {
      auto fila = arbol_->get_iter(camino);
      if (!fila) return;
      // The placeholder has no folder.
      const std::string carpeta = Glib::ustring((*fila)[columnas_arbol().bytes]).raw();
      if (!carpeta.empty()) opciones_.agregar(carpeta, true);
    });
  }

  vista_archivos_.set_model(archivos_);
  vista_archivos_.set_headers_visible(true);
  vista_archivos_.append_column(i18n::tr("parr.col_nombre"), columnas_archivos().nombre);
  nombrar_columnas(vista_archivos_);
  nombrar(vista_archivos_, i18n::tr("acc.files"));
  nombrar(vista_arbol_, i18n::tr("acc.folders"));
  vista_archivos_.signal_row_activated().connect(
      [this](const Gtk::TreeModel::Path& fila, Gtk::TreeViewColumn*) { activar_archivo(fila); });

  desplazable_arbol_.set_child(vista_arbol_);
  desplazable_arbol_.set_vexpand(true);
  desplazable_arbol_.set_min_content_height(300);
  desplazable_archivos_.set_child(vista_archivos_);
  desplazable_archivos_.set_min_content_height(150);
  division_.set_start_child(desplazable_arbol_);
  division_.set_end_child(desplazable_archivos_);
  division_.set_position(300);
  division_.set_vexpand(true);
  append(division_);
}

// Reads still running find the pane gone (its liveness with it) and drop their rows.
PanelArbol::~PanelArbol() = default;

// Appends under `padre`, or at the top level when it is an empty iterator. The placeholder child
// gives the row its expander without reading the folder, and is what expandir_nodo later
// recognises as "not read yet".
Gtk::TreeModel::iterator PanelArbol::agregar_carpeta(const Gtk::TreeModel::iterator& padre, const Glib::ustring& texto,
                                                     const std::string& bytes, bool con_marcador) {
  const ColumnasArbol& ca = columnas_arbol();
  auto fila = padre ? arbol_->append(padre->children()) : arbol_->append();
  (*fila)[ca.texto] = texto;
  (*fila)[ca.ruta] = lossy(bytes);
  (*fila)[ca.bytes] = bytes;
  if (con_marcador) {
    auto marcador = arbol_->append(fila->children());
    (*marcador)[ca.texto] = Glib::ustring(std::string(kMarcadorArbol));
  }
  return fila;
}

// The read runs on a thread of its own; only what it found goes there and back, the rest of the request
// (a row of the tree model, say) stays on the main loop with the receiver.
template <class Entrega, class Trabajo>
bool PanelArbol::lanzar(Entrega entrega, Trabajo trabajo) {
  using Hallado = decltype(trabajo(entrega.carpeta));
  // Copied before `entrega` is moved into the receiver, since the worker needs the path too.
  const std::string carpeta = entrega.carpeta;
  try {
    run_off_loop<Hallado>(
        vida_.watch(), [trabajo, carpeta] { return trabajo(carpeta); },
        [this, entrega = std::move(entrega)](Hallado hallado) mutable {
          // Chosen at compile time, because each kind of request has its own result member and
          // receiver.
          if constexpr (std::is_same_v<Entrega, EntregaSubcarpetas>) {
            entrega.subcarpetas = std::move(hallado);
            recibir_subcarpetas(entrega);
          } else {
            entrega.archivos = std::move(hallado);
            recibir_archivos(entrega);
          }
        });
  } catch (const std::system_error& e) {
    // Starting the thread can fail; false then tells the caller not to count a read that will
    // never be handed back.
    if (opciones_.informar) opciones_.informar(e.what());
    return false;
  }
  return true;
}

void PanelArbol::expandir_nodo(const Gtk::TreeModel::iterator& fila) {
  if (!fila) return;
  const auto hijos = fila->children();
  // A read folder can also have a single child, so the count alone is not enough and the text is
  // compared as well.
  if (hijos.size() != 1) return;
  const Glib::ustring texto = (*hijos.begin())[columnas_arbol().texto];
  if (texto.raw() != kMarcadorArbol) return;
  pedir_subcarpetas(fila);
}

void PanelArbol::pedir_subcarpetas(const Gtk::TreeModel::iterator& fila) {
  const std::string carpeta = Glib::ustring((*fila)[columnas_arbol().bytes]).raw();
  // A folder is read once while the pane lives, even when it is opened again before its rows arrive.
  if (!pedidas_.insert(carpeta).second) return;
  // When called from the expand signal this is true; recibir_subcarpetas needs it to open the row
  // again.
  const bool expandir = vista_arbol_.row_expanded(arbol_->get_path(fila));
  EntregaSubcarpetas entrega{Gtk::TreeRowReference(arbol_, arbol_->get_path(fila)), carpeta, expandir};
  const bool ok = lanzar(std::move(entrega), [](const std::string& c) { return arbol::listar_subcarpetas(c); });
  // Counting after the launch is in time: the receiver, which subtracts, runs on this same main
  // loop and cannot run before this function returns.
  if (ok) ++pendientes_;
}

// thread: main loop (idle source posted by the read's worker).
void PanelArbol::recibir_subcarpetas(EntregaSubcarpetas& entrega) {
  // Counted down before any early return, so dropped and failed reads are also settled.
  --pendientes_;
  // The reference follows its row through insertions and becomes invalid if the row is removed.
  if (!entrega.fila.is_valid()) return;
  const Gtk::TreeModel::Path camino = entrega.fila.get_path();
  auto fila = arbol_->get_iter(camino);
  if (!fila) return;
  // The placeholder goes even when the folder cannot be read: it has nothing to show.
  auto hijo = fila->children().begin();
  while (hijo) {
    const Glib::ustring texto = (*hijo)[columnas_arbol().texto];
    // erase returns the row after the removed one, so the walk continues without using a dead
    // iterator.
    hijo = texto.raw() == kMarcadorArbol ? arbol_->erase(hijo) : std::next(hijo);
  }
  if (!entrega.subcarpetas) return;
  for (const arbol::Subcarpeta& s : *entrega.subcarpetas) {
    agregar_carpeta(fila, "📁 " + s.nombre, s.ruta, s.tiene_subcarpetas);
  }
  // Removing the placeholder, the only child, makes the view collapse the row, so an open row is
  // opened again once it has real children. This fires the expand signal again, but expandir_nodo
  // finds no placeholder and stops.
  if (entrega.expandir && !fila->children().empty()) vista_arbol_.expand_row(camino, false);
}

void PanelArbol::poblar_archivos(const std::string& carpeta) {
  const ColumnasArchivos& cf = columnas_archivos();
  // Emptied at once, so the previous folder's files cannot be activated while the new ones are
  // being read.
  archivos_->clear();
  if (opciones_.fila_carpeta) {
    const std::string toda = carpeta + "/*";
    auto fila = *archivos_->append();
    fila[cf.nombre] = "📁  " + i18n::tr("arbol.pautar_carpeta");
    fila[cf.ruta] = lossy(toda);
    fila[cf.bytes] = toda;
    fila[cf.valido] = is_valid_utf8(toda);
  }
  // Selecting folder A and then B numbers them 1 and 2; if A's files arrive last, 1 no longer
  // matches and they are dropped.
  EntregaArchivos entrega{++pedido_archivos_, carpeta};
  if (lanzar(std::move(entrega), [](const std::string& c) { return arbol::listar_archivos(c); })) ++pendientes_;
}

// thread: main loop (idle source posted by the read's worker).
void PanelArbol::recibir_archivos(EntregaArchivos& entrega) {
  --pendientes_;
  // A later selection has cleared the list already; an unreadable folder leaves only the whole-folder row.
  if (entrega.pedido != pedido_archivos_ || !entrega.archivos) return;
  const ColumnasArchivos& cf = columnas_archivos();
  // Filled detached from its view: the view would otherwise redo its layout for every one of many rows.
  vista_archivos_.unset_model();
  for (const arbol::ArchivoListado& a : *entrega.archivos) {
    auto fila = *archivos_->append();
    fila[cf.nombre] = a.nombre;
    fila[cf.ruta] = lossy(a.ruta);
    fila[cf.bytes] = a.ruta;
    // Both are checked because a well-formed file name can sit in a folder whose own name is not
    // UTF-8, and the whole path is what gets stored.
    fila[cf.valido] = a.nombre_valido && is_valid_utf8(a.ruta);
  }
  vista_archivos_.set_model(archivos_);
}

// The checks run in a fixed order: an invalid path is refused first, for either destination; then
// `agregar`, if set, takes the path and ends the call, so `puede_agregar`, the schedule and
// `recargar` are not involved. The whole-folder row follows the same way as a file.
void PanelArbol::activar_archivo(const Gtk::TreeModel::Path& camino) {
  auto fila = archivos_->get_iter(camino);
  if (!fila) return;
  const ColumnasArchivos& cf = columnas_archivos();
  auto informar = [this](std::string_view texto) {
    if (opciones_.informar) opciones_.informar(texto);
  };
  if (!(*fila)[cf.valido]) {
    // The message shows the lossy path, since the raw bytes are not valid text.
    const Glib::ustring ruta = (*fila)[cf.ruta];
    informar(i18n::tr("arbol.err_utf8") + ruta.raw());
    return;
  }
  const std::string bytes = Glib::ustring((*fila)[cf.bytes]).raw();
  if (opciones_.agregar) {
    opciones_.agregar(bytes, false);
    return;
  }
  if (opciones_.puede_agregar && !opciones_.puede_agregar()) return;
  if (auto ok = agregar_al_pautaje(*opciones_.estado, bytes); !ok) {
    informar(ok.error());
    return;
  }
  // Reached only after a successful add: it clears an earlier error before the window refills its
  // list.
  informar("");
  if (opciones_.recargar) opciones_.recargar();
}

PanelArbol* construir_panel_arbol(OpcionesPanelArbol opciones) {
  return Gtk::make_managed<PanelArbol>(std::move(opciones));
}

}  // namespace ov::ui

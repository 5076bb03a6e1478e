/*
 * Fills and empties the schedule list, reads and sets its selection, and gives windows their icon,
 * size, deletion and error line. The stores and the rows written to them share one column record,
 * so their column numbers agree. Icon and size both wait for the realize signal, because they need
 * the window's surface. Slow or delicate work is put off to later turns of the main loop: deleting
 * a window, and removing the rows of a long list slice by slice.
 */
#include "ovpautaje/ui/comun.hpp"

#include <gdkmm/pixbufloader.h>

#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "ovpautaje/models.hpp"
#include "ovpautaje/storage.hpp"

// The icon bundle generated at build time (see this folder's CMake rules).
extern "C" GResource* ovpautaje_iconos_get_resource(void);

namespace ov::ui {

// The order of the `add` calls sets the column numbers, from 0 for `nombre` to 4 for `ruta`, and
// the order of the types a store is made with.
ColumnasPautaje::ColumnasPautaje() {
  add(nombre);
  add(dias);
  add(inicio);
  add(fin);
  add(ruta);
}

const ColumnasPautaje& columnas_pautaje() {
  // Built on the first call and kept until the program ends. A column gets its number when it is
  // added to a record, so stores and row access must go through this same one.
  static const ColumnasPautaje columnas;
  return columnas;
}

Glib::RefPtr<Gtk::ListStore> store_nativo(const Gtk::TreeModel::ColumnRecord& columnas) {
  // The wrapper takes the store's only reference.
  return Glib::wrap(gtk_list_store_newv(static_cast<int>(columnas.size()), const_cast<GType*>(columnas.types())));
}

Glib::RefPtr<Gtk::ListStore> crear_store_pautaje() { return store_nativo(columnas_pautaje()); }

Status recargar_store(const Glib::RefPtr<Gtk::ListStore>& store, std::uint8_t tipo, unsigned hora, unsigned minuto) {
  // Cleared before anything can fail, so after an error the list does not go on showing the rows
  // of the slot loaded before.
  store->clear();
  auto ruta = storage::ruta_archivo(tipo, hora, minuto);
  if (!ruta) return Error{ruta.error()};
  auto entradas = storage::leer_entradas(*ruta);
  if (!entradas) return Error{entradas.error()};
  const ColumnasPautaje& c = columnas_pautaje();
  for (const EntradaPautaje& e : *entradas) {
    auto fila = *store->append();
    fila[c.nombre] = nombre_display(e);
    fila[c.dias] = e.dias;
    fila[c.inicio] = formato_fecha(e.inicio);
    fila[c.fin] = formato_fecha(e.fin);
    fila[c.ruta] = e.ruta;
  }
  return {};
}

std::optional<std::size_t> seleccion_indice(Gtk::TreeView& vista) {
  const auto filas = vista.get_selection()->get_selected_rows();
  if (filas.empty() || filas.front().empty()) return std::nullopt;
  // The list is flat, so a path has a single number, the row's: path "3" gives 3.
  return static_cast<std::size_t>(filas.front()[0]);
}

void seleccionar_fila(Gtk::TreeView& vista, std::size_t fila) {
  const auto modelo = vista.get_model();
  if (!modelo) return;
  const Gtk::TreePath camino(std::to_string(fila));
  // A path can be written for a row that does not exist; the model then gives an invalid iterator
  // and the selection is left alone.
  if (!modelo->get_iter(camino)) return;
  vista.get_selection()->select(camino);
}

Glib::RefPtr<const Glib::Bytes> icono_embebido(std::string_view nombre) {
  const std::string ruta = "/com/ovtv/ovpautaje/iconos/" + std::string(nombre) + ".png";
  // The lookup returns a reference of its own, which the wrapper below takes over, so nothing is
  // released here.
  GBytes* bytes =
      g_resource_lookup_data(ovpautaje_iconos_get_resource(), ruta.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  return Glib::wrap(bytes);
}

void aplicar_icono_ventana(Gtk::Window& ventana, const Glib::RefPtr<const Glib::Bytes>& png) {
  if (!png) return;
  Glib::RefPtr<Gdk::Pixbuf> imagen;
  try {
    auto cargador = Gdk::PixbufLoader::create();
    gsize tam = 0;
    const auto* datos = static_cast<const guint8*>(png->get_data(tam));
    cargador->write(datos, tam);
    // Closing tells the loader that the data has ended, and an image cut short fails here.
    // `imagen` is set last, so after an exception it is still null and the function returns below.
    cargador->close();
    imagen = cargador->get_pixbuf();
  } catch (const Glib::Error&) {
    // A broken image leaves the window with the default icon.
  }
  if (!imagen) return;
  auto textura = Gdk::Texture::create_for_pixbuf(imagen);
  auto poner = [&ventana, textura] {
    auto superficie = ventana.get_surface();
    if (!superficie || !GDK_IS_TOPLEVEL(superficie->gobj())) return;
    GList lista{textura->gobj(), nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(superficie->gobj()), &lista);
  };
  // Connected even when the window is already realized, because a window realized again gets a new
  // surface that needs the icon too. The direct call covers the realize that has already happened.
  // The handler's copy of `textura` keeps the image alive.
  ventana.signal_realize().connect(poner);
  if (ventana.get_realized()) poner();
}

void conectar_tamanio(Gtk::Window& ventana, const ParametrosTamanio& parametros) {
  // The surface tells which monitor the window is on, and it does not exist before realize.
  // `parametros` is copied, so the caller's may go. On a 1920×1080 monitor with fractions of 1.0
  // the room is 1900×990, and a preferred 1100×700 is taken.
  ventana.signal_realize().connect([&ventana, parametros] {
    auto superficie = ventana.get_surface();
    if (!superficie) return;
    auto monitor = ventana.get_display()->get_monitor_at_surface(superficie);
    if (!monitor) return;
    Gdk::Rectangle geometria;
    monitor->get_geometry(geometria);
    const TamanioVentana t = calcular_tamanio(geometria.get_width(), geometria.get_height(), parametros);
    ventana.set_default_size(t.ancho, t.alto);
  });
}

void aplicar_tamanio_ventana(Gtk::Window& ventana, std::uint32_t ancho_preferido, std::uint32_t alto_preferido) {
  conectar_tamanio(ventana, ParametrosTamanio{1.0, 1.0, ancho_preferido, alto_preferido});
}

void borrar_luego(Gtk::Window* ventana) {
  if (ventana == nullptr) return;
  ventana->set_visible(false);
  // The queued call holds a plain pointer, so nothing else may delete the window before it runs,
  // and a second call for the same window would delete it twice.
  Glib::signal_idle().connect_once([ventana] { delete ventana; });
}

void borrar_al_ocultar(Gtk::Window* ventana, std::function<void()> al_ocultar) {
  ventana->signal_hide().connect([ventana, al_ocultar = std::move(al_ocultar)] {
    if (al_ocultar) al_ocultar();
    // The window is already hidden at this point, so the hide in `borrar_luego` sends no second
    // signal and what remains is to queue the deletion.
    borrar_luego(ventana);
  });
}

LineaEstado::LineaEstado(std::string area) : area_(std::move(area)) {
  set_xalign(0.0F);
  set_wrap(true);
  // Breaks inside a word when it has to, so a long path without spaces does not widen the window.
  set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  set_selectable(true);
  set_use_markup(false);
  set_margin_start(8);
  set_margin_end(8);
  set_margin_top(2);
  set_margin_bottom(4);
  add_css_class("error");
  set_visible(false);
}

void LineaEstado::mostrar_error(std::string_view texto) {
  if (texto.empty()) {
    limpiar();
    return;
  }
  const std::string limpio = to_valid_utf8(texto);
  // Compared after cleaning, because the label holds the cleaned text. Once `limpiar` has hidden
  // the line, the same failure counts as new and is logged again.
  if (get_visible() && get_text().raw() == limpio) return;
  set_text(limpio);
  set_visible(true);
  log().error("[{}] {}", area_, limpio);
}

void LineaEstado::limpiar() {
  set_text("");
  set_visible(false);
}

// Removes up to 4000 rows, then posts itself for the rest: 10000 rows take three turns of 4000,
// 4000 and 2000, and `vacio` runs in the third. With 4000 rows or fewer it runs before this call
// returns. The posted call carries the reference that keeps the store alive between turns.
void vaciar_por_partes(Glib::RefPtr<Gtk::ListStore> viejo, std::function<void()> vacio) {
  // A few milliseconds' work a turn.
  constexpr int kFilasPorVuelta = 4000;
  GtkListStore* crudo = viejo->gobj();
  GtkTreeModel* modelo = GTK_TREE_MODEL(crudo);
  GtkTreeIter iter;
  for (int n = 0; n < kFilasPorVuelta; ++n) {
    const int filas = gtk_tree_model_iter_n_children(modelo, nullptr);
    if (filas == 0 || !gtk_tree_model_iter_nth_child(modelo, &iter, nullptr, filas - 1)) break;
    gtk_list_store_remove(crudo, &iter);
  }
  if (gtk_tree_model_iter_n_children(modelo, nullptr) == 0) {
    if (vacio) vacio();
    return;
  }
  post_to_main([viejo = std::move(viejo), vacio = std::move(vacio)]() mutable {
    vaciar_por_partes(std::move(viejo), std::move(vacio));
  });
}

}  // namespace ov::ui

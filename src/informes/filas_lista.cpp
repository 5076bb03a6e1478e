/*
 * Builds the two list views and fills the stores behind them. Each view gets a factory with two
 * handlers: setup creates a row widget's labels once, and bind later writes a row's texts into
 * those same labels, so both must agree on the labels' order and type. Rows reach a view only
 * through its store: they go in wrapped as store objects, and binding unwraps them again.
 */
#include "informes/filas_lista.hpp"

#include <utility>

namespace ov {
namespace {

// A negative `ancho` leaves the label's width in characters unset. The alignment is set twice
// because halign places the label in its space, while xalign places the text inside a label wider
// than it.
Gtk::Label* celda(Gtk::Box& caja, int ancho) {
  auto* l = Gtk::make_managed<Gtk::Label>();
  if (ancho >= 0) l->set_width_chars(ancho);
  l->set_halign(Gtk::Align::START);
  l->set_xalign(0);
  caja.append(*l);
  return l;
}

Gtk::Box* caja_fila() {
  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  caja->set_margin_start(6);
  caja->set_margin_end(6);
  caja->set_margin_top(2);
  caja->set_margin_bottom(2);
  return caja;
}

// Rows are not chosen or activated: the lists only show.
void fila_inerte(const Glib::RefPtr<Gtk::ListItem>& item) {
  item->set_activatable(false);
  item->set_selectable(false);
}

// Null when the item holds no object or one of another type. The pointer looks into the object
// held by the list item, so use it only during the bind call and don't store it.
const FilaLista* fila_de(const Glib::RefPtr<Gtk::ListItem>& item) {
  auto elemento = std::dynamic_pointer_cast<ElementoFila>(item->get_item());
  return elemento ? &elemento->fila() : nullptr;
}

// Removing an absent class or adding a present one changes nothing, so this can run on each bind
// whatever the widget showed before.
void poner_clase(Gtk::Widget& w, const char* quitar, const char* poner) {
  w.remove_css_class(quitar);
  w.add_css_class(poner);
}

// A list view item widget is reused for whichever row scrolls into view: binding sets everything that
// differs between the header and a title row.
void mostrar_titulo(Gtk::Box& caja, const FilaLista& fila) {
  const bool cabecera = fila.tipo == FilaLista::Tipo::kCabecera;
  // These casts are unchecked: they rely on setup having appended exactly three labels in the
  // order name, count, duration.
  auto* nombre = static_cast<Gtk::Label*>(caja.get_first_child());
  auto* veces = static_cast<Gtk::Label*>(nombre->get_next_sibling());
  auto* duracion = static_cast<Gtk::Label*>(veces->get_next_sibling());
  if (cabecera) {
    caja.add_css_class("list-hdr");
  } else {
    caja.remove_css_class("list-hdr");
  }
  caja.set_margin_top(cabecera ? 3 : 2);
  caja.set_margin_bottom(cabecera ? 3 : 2);
  poner_clase(*nombre, cabecera ? "res-name" : "sec-lbl", cabecera ? "sec-lbl" : "res-name");
  poner_clase(*veces, cabecera ? "res-count" : "sec-lbl", cabecera ? "sec-lbl" : "res-count");
  poner_clase(*duracion, cabecera ? "res-dur" : "sec-lbl", cabecera ? "sec-lbl" : "res-dur");
  nombre->set_ellipsize(cabecera ? Pango::EllipsizeMode::NONE : Pango::EllipsizeMode::END);
  for (Gtk::Label* cifra : {veces, duracion}) {
    cifra->set_halign(cabecera ? Gtk::Align::START : Gtk::Align::END);
    cifra->set_xalign(cabecera ? 0 : 1);
  }
  nombre->set_text(fila.celdas[0]);
  veces->set_text(fila.celdas[1]);
  duracion->set_text(fila.celdas[2]);
}

Gtk::ListView* lista(const Glib::RefPtr<AlmacenFilas>& almacen, const Glib::RefPtr<Gtk::ListItemFactory>& fabrica) {
  auto* vista = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(almacen), fabrica);
  vista->set_can_focus(false);
  return vista;
}

}  // namespace

// A new object starts with one reference, which `make_refptr_for_instance` adopts without adding
// another; the last RefPtr to go then frees the row.
Glib::RefPtr<ElementoFila> ElementoFila::create(FilaLista fila) {
  return Glib::make_refptr_for_instance<ElementoFila>(new ElementoFila(std::move(fila)));
}

Gtk::ListView* crear_lista_titulos(const Glib::RefPtr<AlmacenFilas>& almacen) {
  auto fabrica = Gtk::SignalListItemFactory::create();
  fabrica->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    fila_inerte(item);
    auto* caja = caja_fila();
    // Only the name expands, so it takes the spare width and pushes both figures to the right
    // edge.
    celda(*caja, -1)->set_hexpand(true);
    celda(*caja, 10);
    celda(*caja, 12);
    item->set_child(*caja);
  });
  fabrica->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* caja = static_cast<Gtk::Box*>(item->get_child());
    if (const FilaLista* fila = fila_de(item); fila != nullptr && caja != nullptr) mostrar_titulo(*caja, *fila);
  });
  return lista(almacen, fabrica);
}

Gtk::ListView* crear_lista_dias(const Glib::RefPtr<AlmacenFilas>& almacen, const std::array<int, 4>& anchos) {
  auto fabrica = Gtk::SignalListItemFactory::create();
  // `anchos` is captured by copy because setup runs whenever the view needs another widget, after
  // this function has returned.
  fabrica->signal_setup().connect([anchos](const Glib::RefPtr<Gtk::ListItem>& item) {
    fila_inerte(item);
    auto* caja = caja_fila();
    const std::pair<const char*, int> columnas[] = {
        {"dia-fecha", 11}, {"dia-total", 12}, {"dia-nac", 20}, {"dia-int", 22}};
    for (std::size_t i = 0; i < anchos.size(); ++i) {
      Gtk::Label* l = celda(*caja, columnas[i].second);
      l->add_css_class(columnas[i].first);
      // The pixel width is a minimum; -1 leaves the height to the text.
      l->set_size_request(anchos[i], -1);
    }
    item->set_child(*caja);
  });
  fabrica->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    const FilaLista* fila = fila_de(item);
    Gtk::Widget* caja = item->get_child();
    if (fila == nullptr || caja == nullptr) return;
    std::size_t i = 0;
    for (Gtk::Widget* w = caja->get_first_child(); w != nullptr && i < fila->celdas.size(); w = w->get_next_sibling()) {
      static_cast<Gtk::Label*>(w)->set_text(fila->celdas[i++]);
    }
  });
  return lista(almacen, fabrica);
}

// With 5 rows stored and 3 given, adding splices at 5 removing 0, leaving 8; replacing splices at
// 0 removing 5, leaving 3. Replacing with an empty span clears the store.
void poner_filas(AlmacenFilas& almacen, std::span<FilaLista> filas, bool en_lugar_de_las_que_hay) {
  std::vector<Glib::RefPtr<ElementoFila>> elementos;
  elementos.reserve(filas.size());
  for (FilaLista& fila : filas) elementos.push_back(ElementoFila::create(std::move(fila)));
  const guint hay = almacen.get_n_items();
  almacen.splice(en_lugar_de_las_que_hay ? 0 : hay, en_lugar_de_las_que_hay ? hay : 0, elementos);
}

}  // namespace ov

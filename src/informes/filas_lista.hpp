#pragma once
// The report window's two lists (titles, days) as list views over a store of rows: a year is thousands of
// titles, and a list view builds widgets only for the rows on screen, so filling it is one store operation
// however long the report.
// thread: main loop, except `FilaLista` texts, which a worker may prepare.

#include <gtkmm.h>

#include <array>
#include <span>
#include <string>
#include <vector>

namespace ov {

// What one row shows, cell by cell.
struct FilaLista {
  enum class Tipo : char { kTitulo, kCabecera, kDia };
  Tipo tipo = Tipo::kTitulo;
  std::array<std::string, 4> celdas;  // a title row and the header use the first three
};

// A row of a list's store.
class ElementoFila : public Glib::Object {
 public:
  static Glib::RefPtr<ElementoFila> create(FilaLista fila);
  const FilaLista& fila() const { return fila_; }

 protected:
  explicit ElementoFila(FilaLista fila) : fila_(std::move(fila)) {}

 private:
  FilaLista fila_;
};

using AlmacenFilas = Gio::ListStore<ElementoFila>;

// The title list: the header row ("ARCHIVO", "EMISIONES", "DUR. TOTAL") and one row per title.
Gtk::ListView* crear_lista_titulos(const Glib::RefPtr<AlmacenFilas>& almacen);

// The day list: date, total, national and intercultural cells of the given pixel widths.
Gtk::ListView* crear_lista_dias(const Glib::RefPtr<AlmacenFilas>& almacen, const std::array<int, 4>& anchos);

// Adds `filas` (moved from) after the rows the store holds, or in their place, in one change.
void poner_filas(AlmacenFilas& almacen, std::span<FilaLista> filas, bool en_lugar_de_las_que_hay);

}  // namespace ov

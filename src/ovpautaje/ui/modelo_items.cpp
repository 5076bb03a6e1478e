/*
 * Puts the GtkTreeModel interface over a vector of strings that belongs to someone else. GTK calls
 * the interface functions, which turn an iter into an index and the index into a string;
 * ModeloItems holds the GObject and emits the row signals. The two sides share Estado, whose row
 * count, not the vector's size, bounds the iters. The vector is changed first, then the count, and
 * the signal goes out last.
 */
#include "ovpautaje/ui/modelo_items.hpp"

#include <glib-object.h>

namespace ov::ui {
namespace {

// The C++ state of a model, apart from the GObject so the object's memory holds no C++ member.
struct Estado {
  // Points at the owner's shared_ptr itself, so the model adds no reference to the vector. Null
  // only between g_object_new and the ModeloItems constructor body.
  const ModeloItems::Items* items = nullptr;
  // The rows the view knows of; the vector may briefly hold more or fewer between a change and its signal.
  gint filas = 0;
  // Iters are indexes, good while the rows before them stay.
  gint sello = 1;
};

// `padre` must stay the first member: GObject casts rely on the object starting with its parent's
// struct.
struct OvModeloItems {
  GObject padre;
  Estado* estado;
};

struct OvModeloItemsClass {
  GObjectClass padre;
};

void ov_modelo_items_iface_init(GtkTreeModelIface* iface);

// NOLINTNEXTLINE: the GObject type macros.
G_DEFINE_TYPE_WITH_CODE(OvModeloItems, ov_modelo_items, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, ov_modelo_items_iface_init))

Estado& estado(GtkTreeModel* m) { return *reinterpret_cast<OvModeloItems*>(m)->estado; }

// An iter is the row's index; it is valid while the view's rows have not been replaced.
bool valido(GtkTreeModel* m, const GtkTreeIter* iter) {
  // poner writes stamp 0 into an iter it refuses, and `sello` is 1, so a refused iter fails here
  // whatever index it still carries.
  const Estado& e = estado(m);
  if (iter == nullptr || iter->stamp != e.sello) return false;
  const gint i = GPOINTER_TO_INT(iter->user_data);
  return i >= 0 && i < e.filas;
}

gint indice(const GtkTreeIter* iter) { return GPOINTER_TO_INT(iter->user_data); }

// Every iter the model hands out is made here, so the range check is in one place. With 3 rows,
// index 2 is accepted; siguiente from it asks for 3 and anterior from row 0 asks for -1, and both
// get stamp 0 and false, which is how a walk ends.
bool poner(GtkTreeModel* m, GtkTreeIter* iter, gint i) {
  const Estado& e = estado(m);
  if (i < 0 || i >= e.filas) {
    iter->stamp = 0;
    return false;
  }
  iter->stamp = e.sello;
  iter->user_data = GINT_TO_POINTER(i);
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
  return true;
}

GtkTreeModelFlags banderas(GtkTreeModel*) { return GTK_TREE_MODEL_LIST_ONLY; }
gint columnas(GtkTreeModel*) { return 1; }
GType tipo_columna(GtkTreeModel*, gint) { return G_TYPE_STRING; }

gboolean iter_de(GtkTreeModel* m, GtkTreeIter* iter, GtkTreePath* camino) {
  // A flat list has paths of one index only; a deeper path names no row.
  if (gtk_tree_path_get_depth(camino) != 1) return FALSE;
  return poner(m, iter, gtk_tree_path_get_indices(camino)[0]) ? TRUE : FALSE;
}

GtkTreePath* camino_de(GtkTreeModel* m, GtkTreeIter* iter) {
  if (!valido(m, iter)) return nullptr;
  return gtk_tree_path_new_from_indices(indice(iter), -1);
}

void valor(GtkTreeModel* m, GtkTreeIter* iter, gint, GValue* v) {
  // The value gets its type before any check, so the caller holds a string value even when no text
  // is set: for a refused iter, or for a row past the vector's end. If the vector already has 10
  // items while 50 rows are still announced, rows 10 to 49 read as null strings.
  g_value_init(v, G_TYPE_STRING);
  if (!valido(m, iter)) return;
  const auto& items = *estado(m).items;
  const auto i = static_cast<std::size_t>(indice(iter));
  if (items && i < items->size()) g_value_set_string(v, (*items)[i].c_str());
}

gboolean siguiente(GtkTreeModel* m, GtkTreeIter* iter) {
  if (!valido(m, iter)) return FALSE;
  return poner(m, iter, indice(iter) + 1) ? TRUE : FALSE;
}

gboolean anterior(GtkTreeModel* m, GtkTreeIter* iter) {
  if (!valido(m, iter)) return FALSE;
  return poner(m, iter, indice(iter) - 1) ? TRUE : FALSE;
}

// In this interface a null `padre` means the top level, so it yields the first row; a real row has
// no children.
gboolean hijos(GtkTreeModel* m, GtkTreeIter* iter, GtkTreeIter* padre) {
  if (padre != nullptr) {
    iter->stamp = 0;
    return FALSE;
  }
  return poner(m, iter, 0) ? TRUE : FALSE;
}

gboolean tiene_hijos(GtkTreeModel*, GtkTreeIter*) { return FALSE; }

// A null iter asks for the number of top-level rows.
gint cuantos_hijos(GtkTreeModel* m, GtkTreeIter* iter) { return iter == nullptr ? estado(m).filas : 0; }

gboolean hijo_n(GtkTreeModel* m, GtkTreeIter* iter, GtkTreeIter* padre, gint n) {
  if (padre != nullptr) {
    iter->stamp = 0;
    return FALSE;
  }
  return poner(m, iter, n) ? TRUE : FALSE;
}

gboolean padre_de(GtkTreeModel*, GtkTreeIter* iter, GtkTreeIter*) {
  iter->stamp = 0;
  return FALSE;
}

void ov_modelo_items_iface_init(GtkTreeModelIface* iface) {
  iface->get_flags = banderas;
  iface->get_n_columns = columnas;
  iface->get_column_type = tipo_columna;
  iface->get_iter = iter_de;
  iface->get_path = camino_de;
  iface->get_value = valor;
  iface->iter_next = siguiente;
  iface->iter_previous = anterior;
  iface->iter_children = hijos;
  iface->iter_has_child = tiene_hijos;
  iface->iter_n_children = cuantos_hijos;
  iface->iter_nth_child = hijo_n;
  iface->iter_parent = padre_de;
}

void ov_modelo_items_finalize(GObject* objeto) {
  // The state was allocated in ov_modelo_items_init and goes here, before the parent class frees
  // the instance that points to it.
  delete reinterpret_cast<OvModeloItems*>(objeto)->estado;
  G_OBJECT_CLASS(ov_modelo_items_parent_class)->finalize(objeto);
}

void ov_modelo_items_class_init(OvModeloItemsClass* clase) {
  G_OBJECT_CLASS(clase)->finalize = ov_modelo_items_finalize;
}

void ov_modelo_items_init(OvModeloItems* self) { self->estado = new Estado; }

// The row `i` as a path and an iter, for a signal.
struct Fila {
  // The iter goes through poner, so it is valid only if `i` is below the count at that moment;
  // callers adjust the count first. The path is owned here and freed after the signal returns.
  Fila(GtkTreeModel* m, std::size_t i) : camino(gtk_tree_path_new_from_indices(static_cast<gint>(i), -1)) {
    poner(m, &iter, static_cast<gint>(i));
  }
  ~Fila() { gtk_tree_path_free(camino); }
  Fila(const Fila&) = delete;
  Fila& operator=(const Fila&) = delete;
  GtkTreePath* camino;
  GtkTreeIter iter{};
};

}  // namespace

ModeloItems::ModeloItems(const Items* items)
    : modelo_(GTK_TREE_MODEL(g_object_new(ov_modelo_items_get_type(), nullptr))) {
  estado(modelo_).items = items;
}

// Drops only this object's reference; a view still holding the model keeps it, and its `items`
// pointer, in use.
ModeloItems::~ModeloItems() { g_object_unref(modelo_); }

std::size_t ModeloItems::filas() const { return static_cast<std::size_t>(estado(modelo_).filas); }

void ModeloItems::insertada(std::size_t i) {
  // Counted before the iter is built: with 3 rows, adding row 3 needs a count of 4 or poner would
  // refuse it.
  ++estado(modelo_).filas;
  Fila f(modelo_, i);
  gtk_tree_model_row_inserted(modelo_, f.camino, &f.iter);
}

void ModeloItems::borrada(std::size_t i) {
  // GTK expects the row to be gone already when row_deleted is emitted. Deleting the last of 3
  // rows leaves the iter in Fila refused, which does no harm as this signal takes only the path.
  --estado(modelo_).filas;
  Fila f(modelo_, i);
  gtk_tree_model_row_deleted(modelo_, f.camino);
}

void ModeloItems::cambiada(std::size_t i) {
  Fila f(modelo_, i);
  gtk_tree_model_row_changed(modelo_, f.camino, &f.iter);
}

void ModeloItems::crecer(std::size_t hasta) {
  while (filas() < hasta) insertada(filas());
}

// Removes from the end, so the indexes of the remaining rows never shift.
void ModeloItems::menguar(std::size_t hasta) {
  while (filas() > hasta) borrada(filas() - 1);
}

}  // namespace ov::ui

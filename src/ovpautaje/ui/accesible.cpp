#include "ovpautaje/ui/accesible.hpp"

#include "common/dropdown_name.hpp"

namespace ov::ui {
namespace {

constexpr const char* kSeguido = "ov-nombre-sigue-tooltip";
// A widget given a name of its own keeps it: its tooltip says what to do with it, not what it is.
constexpr const char* kNombrePropio = "ov-nombre-propio";

bool es_boton(GtkWidget* w) {
  const GtkAccessibleRole rol = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w));
  return rol == GTK_ACCESSIBLE_ROLE_BUTTON;  // toggle buttons too: a button with a pressed state
}

// A menu button keeps its tooltip on itself while the button inside it is the one a reader reaches.
const char* tooltip_de(GtkWidget* w) {
  if (const char* t = gtk_widget_get_tooltip_text(w); t != nullptr && *t != '\0') return t;
  GtkWidget* padre = gtk_widget_get_parent(w);
  if (padre != nullptr && GTK_IS_MENU_BUTTON(padre)) return gtk_widget_get_tooltip_text(padre);
  return nullptr;
}

Glib::ustring texto_de(GtkWidget* w) {
  if (GTK_IS_BUTTON(w)) {
    if (const char* l = gtk_button_get_label(GTK_BUTTON(w)); l != nullptr && *l != '\0') return l;
  }
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) {
    Glib::ustring t = texto_de(h);
    if (!t.empty()) return t;
  }
  return {};
}

void poner_etiqueta(GtkWidget* w) {
  if (g_object_get_data(G_OBJECT(w), kNombrePropio) != nullptr) return;
  const char* t = tooltip_de(w);
  if (t == nullptr || *t == '\0') return;
  gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, t, -1);
}

void nombrar_uno(GtkWidget* w) {
  if (!es_boton(w)) return;
  if (texto_nombra(texto_de(w))) return;
  poner_etiqueta(w);
  if (g_object_get_data(G_OBJECT(w), kSeguido) != nullptr) return;
  g_object_set_data(G_OBJECT(w), kSeguido, GINT_TO_POINTER(1));
  // The start button, the processor switch and the projection toggle change their tooltip with their state.
  auto seguir = +[](GObject* o, GParamSpec*, gpointer) { poner_etiqueta(GTK_WIDGET(o)); };
  g_signal_connect(w, "notify::tooltip-text", G_CALLBACK(seguir), nullptr);
  GtkWidget* padre = gtk_widget_get_parent(w);
  if (padre != nullptr && GTK_IS_MENU_BUTTON(padre)) {
    auto seguir_padre = +[](GObject*, GParamSpec*, gpointer hijo) { poner_etiqueta(GTK_WIDGET(hijo)); };
    g_signal_connect_object(padre, "notify::tooltip-text", G_CALLBACK(seguir_padre), w, GConnectFlags{});
  }
}

void recorrer(GtkWidget* w) {
  nombrar_uno(w);
  for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) recorrer(h);
}

}  // namespace

bool texto_nombra(const Glib::ustring& texto) {
  for (gunichar c : texto) {
    if (g_unichar_isalnum(c)) return true;
  }
  return false;
}

Glib::ustring texto_visible(Gtk::Widget& boton) { return texto_de(boton.gobj()); }

void nombrar_botones(Gtk::Widget& raiz) { recorrer(raiz.gobj()); }

void nombrar(Gtk::Widget& w, const Glib::ustring& nombre) {
  g_object_set_data(G_OBJECT(w.gobj()), kNombrePropio, GINT_TO_POINTER(1));
  gtk_accessible_update_property(GTK_ACCESSIBLE(w.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, nombre.c_str(), -1);
  if (GtkWidget* boton = dropdown_button(w.gobj())) {
    g_object_set_data(G_OBJECT(boton), kNombrePropio, GINT_TO_POINTER(1));
    gtk_accessible_update_property(GTK_ACCESSIBLE(boton), GTK_ACCESSIBLE_PROPERTY_LABEL, nombre.c_str(), -1);
  }
}

void quitar_nombre(Gtk::Widget& w) {
  if (g_object_get_data(G_OBJECT(w.gobj()), kNombrePropio) == nullptr) return;
  g_object_set_data(G_OBJECT(w.gobj()), kNombrePropio, nullptr);
  gtk_accessible_reset_property(GTK_ACCESSIBLE(w.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL);
}

void etiquetar_con(Gtk::Widget& control, Gtk::Widget& etiqueta, Gtk::Widget* luego) {
  // The references end with a null, then the list of relations with -1.
  GtkAccessible* yo = GTK_ACCESSIBLE(control.gobj());
  if (GtkWidget* boton = dropdown_button(control.gobj())) {
    // The keyboard focuses the drop-down's button: it is the one a reader names.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(boton), GTK_ACCESSIBLE_RELATION_LABELLED_BY, etiqueta.gobj(), nullptr,
                                   -1);
  }
  if (luego == nullptr) {
    gtk_accessible_update_relation(yo, GTK_ACCESSIBLE_RELATION_LABELLED_BY, etiqueta.gobj(), nullptr, -1);
  } else {
    gtk_accessible_update_relation(yo, GTK_ACCESSIBLE_RELATION_LABELLED_BY, etiqueta.gobj(), luego->gobj(), nullptr,
                                   -1);
  }
}

void etiquetar_fila(Gtk::Widget& etiqueta, Gtk::Widget& control) {
  if (!GTK_IS_BOX(control.gobj())) {
    etiquetar_con(control, etiqueta);
    return;
  }
  for (Gtk::Widget* h = control.get_first_child(); h != nullptr; h = h->get_next_sibling()) {
    GtkWidget* w = h->gobj();
    if (GTK_IS_BUTTON(w) && !GTK_IS_MENU_BUTTON(w)) {
      // A symbol button ("📂") is named by its tooltip, not by the row.
      GtkWidget* texto = gtk_button_get_child(GTK_BUTTON(w));
      if (texto != nullptr && GTK_IS_LABEL(texto) && texto_nombra(gtk_label_get_text(GTK_LABEL(texto)))) {
        etiquetar_con(*h, etiqueta, Glib::wrap(texto));
      }
    } else if (!GTK_IS_LABEL(w)) {
      etiquetar_con(*h, etiqueta);
    }
  }
}

void nombrar_columnas(Gtk::TreeView& vista) {
  for (guint i = 0; i < vista.get_n_columns(); ++i) {
    Gtk::TreeViewColumn* c = vista.get_column(static_cast<int>(i));
    if (c == nullptr) continue;
    Glib::ustring titulo = c->get_title();
    if (titulo.empty()) continue;
    if (Gtk::Widget* cabeza = c->get_button()) nombrar(*cabeza, titulo);
  }
}

}  // namespace ov::ui

#pragma once
// What a screen reader hears of a window: the name GTK 4.8's AT-SPI bridge gives each control (its accessible
// label, else the labels of the widgets that label it; with neither, the bridge sends an empty name or the
// widget's type name), and whether the keyboard reaches a window's main action.
// Header-only, like ventana_en_pantalla.hpp: only window tests, which link GTK, include it.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/dropdown_name.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace ovtest {

namespace detalle {

// A value GTK never holds: asked to compare against it, the test API answers with the value it does hold.
constexpr const char* kNuncaIgual = "\x01ov-nunca-igual\x01";

// The accessible label set on `w`, "" when none.
inline std::string etiqueta_accesible(GtkWidget* w) {
  if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL)) return {};
  char* real = gtk_test_accessible_check_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, kNuncaIgual);
  std::string s = real != nullptr ? real : "";
  g_free(real);
  return s;
}

inline void todos(GtkWidget* w, std::vector<GtkWidget*>& v) {
  v.push_back(w);
  for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) todos(h, v);
}

// The roles a person operates: what a screen reader must be able to name.
inline bool rol_de_control(GtkAccessibleRole r) {
  switch (r) {
    case GTK_ACCESSIBLE_ROLE_BUTTON:
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_COMBO_BOX:
    case GTK_ACCESSIBLE_ROLE_TEXT_BOX:
    case GTK_ACCESSIBLE_ROLE_SEARCH_BOX:
    case GTK_ACCESSIBLE_ROLE_SPIN_BUTTON:
    case GTK_ACCESSIBLE_ROLE_SLIDER:
    case GTK_ACCESSIBLE_ROLE_SWITCH:
    case GTK_ACCESSIBLE_ROLE_RADIO:
    case GTK_ACCESSIBLE_ROLE_LINK:
    case GTK_ACCESSIBLE_ROLE_COLUMN_HEADER:
      return true;
    default:
      return false;
  }
}

// A drawing area or a plain widget that takes clicks, drags or the scroll wheel is a control too, whatever role
// it was left with (a knob drawn by hand is one).
inline bool toma_el_puntero(GtkWidget* w) {
  GListModel* c = gtk_widget_observe_controllers(w);
  bool si = false;
  for (guint i = 0; i < g_list_model_get_n_items(c) && !si; ++i) {
    GObject* o = G_OBJECT(g_list_model_get_item(c, i));
    si = GTK_IS_GESTURE_CLICK(o) || GTK_IS_GESTURE_DRAG(o) || GTK_IS_EVENT_CONTROLLER_SCROLL(o);
    g_object_unref(o);
  }
  g_object_unref(c);
  return si;
}

// A widget the keyboard stops at: a reader names what has the focus.
inline bool toma_el_foco(GtkWidget* w) { return gtk_widget_get_focusable(w) && gtk_widget_get_can_focus(w); }

// The parts GTK builds inside its own controls (a spin button's arrows, an entry's text, a drop-down's popup, a
// calendar, a file chooser): GTK names them from the control around them. A drop-down's button is the exception:
// the keyboard focuses it, and GTK 4.8 names it after its type.
inline bool dentro_de_control_de_gtk(GtkWidget* w) {
  for (GtkWidget* p = gtk_widget_get_parent(w); p != nullptr; p = gtk_widget_get_parent(p)) {
    if ((GTK_IS_DROP_DOWN(p) || GTK_IS_COMBO_BOX(p)) && w != ov::dropdown_button(p)) return true;
    if (GTK_IS_SPIN_BUTTON(p) || GTK_IS_ENTRY(p) || GTK_IS_SEARCH_ENTRY(p) || GTK_IS_PASSWORD_ENTRY(p) ||
        GTK_IS_CALENDAR(p) || GTK_IS_FILE_CHOOSER_WIDGET(p) || GTK_IS_COLOR_BUTTON(p) || GTK_IS_FONT_BUTTON(p) ||
        GTK_IS_SCROLLBAR(p) || GTK_IS_POPOVER(p)) {
      return true;
    }
  }
  return false;
}

// Whether a screen reader can read `w`'s value. GTK 4.8's AT-SPI bridge gives the value interface only to its
// range-like widgets, which always have one; on any other widget (a drawing area with the slider role) the value
// properties are never sent.
inline bool dice_su_valor(GtkWidget* w) {
  return GTK_IS_RANGE(w) || GTK_IS_SCALE_BUTTON(w) || GTK_IS_SPIN_BUTTON(w) || GTK_IS_LEVEL_BAR(w) ||
         GTK_IS_PROGRESS_BAR(w) || GTK_IS_PANED(w);
}

inline bool nombra_algo(const std::string& t) {
  for (const char* p = t.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (g_unichar_isalnum(g_utf8_get_char(p))) return true;
  }
  return false;
}

inline bool nombre_de_tipo(const std::string& n) {
  return n.starts_with("Gtk") || n.starts_with("gtkmm__") || n.starts_with("Gdk") || n.find("__") != std::string::npos;
}

inline std::string explicar(GtkWidget* w) {
  std::string s = describir(w);
  const GtkAccessibleRole r = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w));
  GEnumClass* k = G_ENUM_CLASS(g_type_class_ref(GTK_TYPE_ACCESSIBLE_ROLE));
  if (GEnumValue* v = g_enum_get_value(k, r)) s += std::string(" [") + v->value_nick + "]";
  g_type_class_unref(k);
  return s;
}

}  // namespace detalle

// The name GTK's AT-SPI bridge sends for `w`: its accessible label, else the accessible labels of the widgets
// under `raiz` that label it (the bridge reads one level of that relation); "" when it has none.
inline std::string nombre_accesible(GtkWidget* w, GtkWidget* raiz) {
  std::string n = detalle::etiqueta_accesible(w);
  if (!n.empty()) return n;
  if (!gtk_test_accessible_has_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY)) return {};
  std::vector<GtkWidget*> candidatos;
  detalle::todos(raiz, candidatos);
  for (GtkWidget* c : candidatos) {
    if (c == w) continue;
    char* distinto =
        gtk_test_accessible_check_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY, c, nullptr);
    const bool es = distinto == nullptr;
    g_free(distinto);
    if (es) return detalle::etiqueta_accesible(c);
  }
  // A list of several labels: each is one of the window's labels, read one after the other.
  std::vector<GtkWidget*> etiquetas;
  for (GtkWidget* c : candidatos) {
    if (GTK_IS_LABEL(c)) etiquetas.push_back(c);
  }
  for (GtkWidget* c : etiquetas) {
    for (GtkWidget* d : etiquetas) {
      if (c == w || d == w || c == d) continue;
      char* distinto =
          gtk_test_accessible_check_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY, c, d, nullptr);
      const bool es = distinto == nullptr;
      g_free(distinto);
      if (es) return detalle::etiqueta_accesible(c) + " " + detalle::etiqueta_accesible(d);
    }
  }
  return {};
}

// Every control shown under `raiz` — buttons, check boxes, entries, lists to choose from, sliders, column heads,
// any widget that takes the pointer or the keyboard's focus — has a name a screen reader can say: not empty, not
// a type name, and for a button not only symbols ("▲", "🗑"); a slider or a meter also says its value.
inline ::testing::AssertionResult controles_con_nombre(Gtk::Widget& raiz) {
  std::vector<GtkWidget*> todos;
  detalle::todos(raiz.gobj(), todos);
  std::ostringstream fallos;
  int sin_nombre = 0;
  int controles = 0;
  for (GtkWidget* w : todos) {
    if (!gtk_widget_get_mapped(w) || detalle::dentro_de_control_de_gtk(w)) continue;
    const GtkAccessibleRole r = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w));
    const bool control =
        detalle::rol_de_control(r) ||
        ((r == GTK_ACCESSIBLE_ROLE_WIDGET || r == GTK_ACCESSIBLE_ROLE_GENERIC || r == GTK_ACCESSIBLE_ROLE_IMG) &&
         (detalle::toma_el_puntero(w) || detalle::toma_el_foco(w)) && !GTK_IS_WINDOW(w) && !GTK_IS_PANED(w));
    const bool con_valor = r == GTK_ACCESSIBLE_ROLE_SLIDER || r == GTK_ACCESSIBLE_ROLE_METER;
    if (!control && !con_valor) continue;
    ++controles;
    const std::string n = nombre_accesible(w, raiz.gobj());
    bool mal = n.empty() || detalle::nombre_de_tipo(n);
    if (!mal && r == GTK_ACCESSIBLE_ROLE_BUTTON) mal = !detalle::nombra_algo(n);
    const bool sin_valor = con_valor && !detalle::dice_su_valor(w);
    if ((mal || sin_valor) && sin_nombre++ < 30) {
      fallos << "\n  " << detalle::explicar(w) << (n.empty() ? "" : " named \"" + n + "\"")
             << (sin_valor ? ", its value unread" : "");
    }
  }
  if (controles == 0)
    return ::testing::AssertionFailure() << "no control found under " << G_OBJECT_TYPE_NAME(raiz.gobj());
  if (sin_nombre == 0) return ::testing::AssertionSuccess() << controles << " controls, all named";
  return ::testing::AssertionFailure() << sin_nombre << " of " << controles
                                       << " controls have no name or no value:" << fallos.str();
}

// Tab, pressed from the window's first focus, reaches `objetivo` (or a widget inside it) within `tabs` presses;
// there Enter or Space, which a focused control takes as its activation, runs what `hecho` sees. The window moves
// its focus as its own Tab binding does.
inline ::testing::AssertionResult alcanzable_con_tab(Gtk::Window& ventana, Gtk::Widget& objetivo,
                                                     const std::function<bool()>& hecho, int tabs = 200) {
  GtkWidget* v = GTK_WIDGET(ventana.gobj());
  gtk_window_set_focus(GTK_WINDOW(v), nullptr);
  std::ostringstream camino;
  for (int i = 0; i < tabs; ++i) {
    if (!gtk_widget_child_focus(v, GTK_DIR_TAB_FORWARD)) {
      // The end of the chain: GTK wraps to the first control on the next press.
      gtk_window_set_focus(GTK_WINDOW(v), nullptr);
      continue;
    }
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(v));
    if (f == nullptr) continue;
    if (i < 40) camino << "\n  " << detalle::describir(f);
    if (f == objetivo.gobj() || gtk_widget_is_ancestor(f, objetivo.gobj())) {
      // Enter in an entry's text is its "activate" signal; a button's Enter or Space is its activation.
      if (GTK_IS_TEXT(f)) {
        g_signal_emit_by_name(f, "activate");
      } else {
        GtkWidget* activar = f;
        while (activar != objetivo.gobj() && !gtk_widget_activate(activar)) activar = gtk_widget_get_parent(activar);
        if (activar == objetivo.gobj()) gtk_widget_activate(activar);
      }
      // A button shows itself pressed a moment before it reports the click.
      if (run_until(hecho)) return ::testing::AssertionSuccess() << (i + 1) << " presses of Tab";
      return ::testing::AssertionFailure()
             << detalle::describir(objetivo.gobj()) << " has the focus but Enter/Space did nothing";
    }
  }
  return ::testing::AssertionFailure() << detalle::describir(objetivo.gobj()) << " is not reached by " << tabs
                                       << " presses of Tab; the focus went:" << camino.str();
}

}  // namespace ovtest

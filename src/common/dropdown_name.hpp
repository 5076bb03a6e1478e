#pragma once
// A drop-down (GtkComboBox, GtkDropDown) is reached by the keyboard through the toggle button GTK builds inside
// it, and a screen reader names what has the focus: that button, which GTK 4.8 names after its type
// ("GtkToggleButton"), whatever label the drop-down itself was given. The button takes the drop-down's name.
// Header-only: the programs that use it link GTK; `common` itself does not.
// thread: GTK main thread.

#include <gtk/gtk.h>

namespace ov {

// The toggle button inside `dropdown`, or null when `dropdown` is no drop-down GTK builds so.
inline GtkWidget* dropdown_button(GtkWidget* dropdown) {
  if (!GTK_IS_COMBO_BOX(dropdown) && !GTK_IS_DROP_DOWN(dropdown)) return nullptr;
  for (GtkWidget* h = gtk_widget_get_first_child(dropdown); h != nullptr; h = gtk_widget_get_next_sibling(h)) {
    if (GTK_IS_TOGGLE_BUTTON(h)) return h;
    if (GTK_IS_POPOVER(h)) continue;
    for (GtkWidget* n = gtk_widget_get_first_child(h); n != nullptr; n = gtk_widget_get_next_sibling(n)) {
      if (GTK_IS_TOGGLE_BUTTON(n)) return n;
    }
  }
  return nullptr;
}

// Names the drop-down and its button `name`.
inline void name_dropdown(GtkWidget* dropdown, const char* name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(dropdown), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  if (GtkWidget* b = dropdown_button(dropdown)) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  }
}

// The drop-down and its button are read by the text of `label` (the visible label beside them).
inline void label_dropdown(GtkWidget* dropdown, GtkWidget* label) {
  gtk_accessible_update_relation(GTK_ACCESSIBLE(dropdown), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
  if (GtkWidget* b = dropdown_button(dropdown)) {
    gtk_accessible_update_relation(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
  }
}

}  // namespace ov

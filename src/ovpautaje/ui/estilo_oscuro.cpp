/*
 * Sets GTK's dark preference whenever a display and its settings exist, but creates and attaches
 * the sheet only while `proveedor` is null, so repeated calls add no second provider.
 */
#include "ovpautaje/ui/estilo_oscuro.hpp"

namespace ov::ui {

void aplicar_estilo_oscuro(Glib::RefPtr<Gtk::CssProvider>& proveedor, const char* hoja) {
  auto pantalla = Gdk::Display::get_default();
  if (!pantalla) return;
  if (auto ajustes = Gtk::Settings::get_default()) ajustes->property_gtk_application_prefer_dark_theme() = true;
  if (proveedor) return;
  proveedor = Gtk::CssProvider::create();
  proveedor->load_from_data(hoja);
  Gtk::StyleContext::add_provider_for_display(pantalla, proveedor, GTK_STYLE_PROVIDER_PRIORITY_USER);
}

}  // namespace ov::ui

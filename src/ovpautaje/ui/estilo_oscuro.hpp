#pragma once
// The dark look of the report and playlist tools: GTK's dark theme and the tool's own style sheet on the default
// display, installed once per tool (`proveedor` is the tool's own). Nothing without a display.
// thread: GTK main thread.

#include <gtkmm.h>

namespace ov::ui {

void aplicar_estilo_oscuro(Glib::RefPtr<Gtk::CssProvider>& proveedor, const char* hoja);

}  // namespace ov::ui

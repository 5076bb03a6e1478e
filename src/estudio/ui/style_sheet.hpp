#pragma once
// The player's one built-in style sheet: a dark look, green monospace time displays, blue highlights
// and coloured state buttons. Widgets change their look only by gaining or losing its classes.

#include <gtk/gtk.h>

#include <string_view>

namespace ov {

// The sheet's text (GTK CSS as GTK 4.8 reads it).
std::string_view estilo_ventana();

// Loads the sheet into a new provider and adds it to `display` with the user priority (800), so it
// styles every window of the player on that display. Returns the number of parsing errors (logged).
// thread: main.
int aplicar_estilo(GdkDisplay* display);

}  // namespace ov

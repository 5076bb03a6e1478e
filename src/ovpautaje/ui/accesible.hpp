#pragma once
// Names for screen readers. A button that shows only a picture or a symbol ("▲", "🗑", an icon) is read
// as an unnamed button, or as the symbol's Unicode name; its tooltip already says what it does, so the
// tooltip becomes its accessible label and follows the tooltip when the window changes it.

#include <gtkmm.h>

namespace ov::ui {

// Gives every button under `raiz` (itself included) that shows no letter or digit the text of its
// tooltip as its accessible label. Buttons added later need another call (panels call it after a rebuild).
void nombrar_botones(Gtk::Widget& raiz);

// Whether the text a button shows names it: some letter or digit, not only symbols, emoji or an image.
bool texto_nombra(const Glib::ustring& texto);

// What a button shows as text: its label, or the text of the first label inside it; empty for a picture.
Glib::ustring texto_visible(Gtk::Widget& boton);

}  // namespace ov::ui

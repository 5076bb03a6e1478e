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

// The name a screen reader says for `w` when nothing it shows names it (a drawn knob, an entry beside no label).
// Kept over the tooltip by `nombrar_botones`.
void nombrar(Gtk::Widget& w, const Glib::ustring& nombre);
// Drops the name `nombrar` gave: what the widget shows names it again.
void quitar_nombre(Gtk::Widget& w);

// The visible label that says what `control` is: a screen reader reads its text as the control's name, followed
// by the text of `luego` when given (a row's label, then the button's own text).
void etiquetar_con(Gtk::Widget& control, Gtk::Widget& etiqueta, Gtk::Widget* luego = nullptr);

// Links a form row's label to its control: the control itself, or, for a box of controls, its first entry or
// list (a button in it keeps its own text after the row's label).
void etiquetar_fila(Gtk::Widget& etiqueta, Gtk::Widget& control);

// Names each column head of `vista` after its column's title (a head that shows a picture or a widget of its
// own is otherwise read as an unnamed button).
void nombrar_columnas(Gtk::TreeView& vista);

}  // namespace ov::ui

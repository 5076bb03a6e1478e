/*
 * Builds a small modal message window and shows it, optionally tying a second window's closing to
 * it. Both public calls share one builder, which returns the window still unshown so that a close
 * handler can be attached before the operator can answer.
 */
#include "estudio/ui/info_dialogs.hpp"

#include <memory>

#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {
namespace {

Gtk::Window* build(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& message) {
  auto* window = new Gtk::Window();
  window->set_title(title);
  window->set_transient_for(parent);
  window->set_modal(true);
  // The width is fixed at 400 and -1 leaves the height to the wrapped text.
  window->set_default_size(400, -1);
  // The message window lives until it is hidden (OK or the window manager), then goes.
  ui::borrar_al_ocultar(window);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin_top(20);
  box->set_margin_bottom(16);
  box->set_margin_start(20);
  box->set_margin_end(20);
  auto* label = Gtk::make_managed<Gtk::Label>(message);
  label->set_wrap(true);
  label->set_max_width_chars(50);
  label->set_halign(Gtk::Align::START);
  // halign places the label in the box; xalign sets the text to the left inside the label.
  label->set_xalign(0);
  label->add_css_class("status-label");
  box->append(*label);
  auto* ok = Gtk::make_managed<Gtk::Button>(i18n::tr("btn.ok"));
  ok->add_css_class("control-btn");
  ok->set_halign(Gtk::Align::END);
  ok->signal_clicked().connect([window] { on_close_window_clicked(*window); });
  box->append(*ok);
  window->set_child(*box);
  ui::nombrar_botones(*window);
  return window;
}

}  // namespace

Gtk::Window* show_info_dialog(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& message) {
  auto* window = build(parent, title, message);
  window->present();
  return window;
}

// The reference keeps `to_close` valid memory even if it is destroyed while the message is still
// up.
Gtk::Window* show_info_dialog_then(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& message,
                                   Gtk::Window& to_close) {
  auto* window = build(parent, title, message);
  // The window to close is held (referenced) for the life of the message window.
  std::shared_ptr<GtkWindow> held(GTK_WINDOW(g_object_ref(to_close.gobj())), [](GtkWindow* w) { g_object_unref(w); });
  // The last argument puts this handler ahead of GTK's default one. Returning false lets the
  // message window's own close go on; true would keep it open.
  window->signal_close_request().connect(
      [held] {
        gtk_window_close(held.get());
        return false;
      },
      false);
  window->present();
  return window;
}

}  // namespace ov

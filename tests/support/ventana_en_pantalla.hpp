#pragma once
// Checks of a window as a person sees it on the common 1366×768 laptop screen (the rig's Xvfb has that size):
// the window's minimum and natural sizes fit, every shown widget lies inside the window and inside what its
// parents let show, nothing scrolls sideways, and every button has a name a screen reader can say.
// Header-only: only the window tests, which link GTK, include it.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace ovtest {

constexpr int kAnchoPantalla = 1366;
constexpr int kAltoPantalla = 768;

// Pumps the default main context until the window is mapped with a size and a frame has been laid out, then a
// little longer so idles that fill the window have run. False when that does not happen within a minute.
inline bool esperar_dibujada(Gtk::Window& w) {
  if (!run_until([&] { return w.get_mapped() && w.get_width() > 1 && w.get_height() > 1; }, 60)) return false;
  run_for(0.15);
  return true;
}

// The widget drawn on its own (no parent behind it) by its window's renderer, as it looks now.
inline Glib::RefPtr<Gdk::Texture> pintar(Gtk::Widget& w) {
  const int ancho = std::max(1, w.get_width());
  const int alto = std::max(1, w.get_height());
  GdkPaintable* p = gtk_widget_paintable_new(w.gobj());
  GtkSnapshot* s = gtk_snapshot_new();
  gdk_paintable_snapshot(p, GDK_SNAPSHOT(s), ancho, alto);
  GskRenderNode* nodo = gtk_snapshot_free_to_node(s);
  g_object_unref(p);
  if (nodo == nullptr) return {};
  GskRenderer* r = gtk_native_get_renderer(gtk_widget_get_native(w.gobj()));
  graphene_rect_t vista;
  graphene_rect_init(&vista, 0, 0, static_cast<float>(ancho), static_cast<float>(alto));
  GdkTexture* t = gsk_renderer_render_texture(r, nodo, &vista);
  gsk_render_node_unref(nodo);
  return Glib::wrap(t);
}

// The strongest coverage (alpha, 0..1) of what the widget draws by itself: a button faded by CSS opacity
// never draws anything at full strength.
inline double opacidad_dibujada(Gtk::Widget& w) {
  auto t = pintar(w);
  if (!t) return 0;
  const int ancho = t->get_width();
  const int alto = t->get_height();
  std::vector<guchar> px(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(alto) * 4);
  gdk_texture_download(t->gobj(), px.data(), static_cast<gsize>(ancho) * 4);
  int maximo = 0;
  for (std::size_t i = 3; i < px.size(); i += 4) maximo = std::max<int>(maximo, px[i]);
  return maximo / 255.0;
}

// How far the brightest or darkest pixel of `boton`, drawn on `fondo` (an ancestor that paints the background),
// stands from the background around it: 0 (invisible) to 1. A faded or dark-on-dark symbol scores low.
inline double contraste_dibujado(Gtk::Widget& boton, Gtk::Widget& fondo) {
  auto t = pintar(fondo);
  graphene_rect_t b;
  if (!t || !gtk_widget_compute_bounds(boton.gobj(), fondo.gobj(), &b)) return 0;
  const int ancho = t->get_width();
  const int alto = t->get_height();
  std::vector<guchar> px(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(alto) * 4);
  gdk_texture_download(t->gobj(), px.data(), static_cast<gsize>(ancho) * 4);
  std::vector<int> luz;
  for (int y = std::max(0, static_cast<int>(b.origin.y));
       y < std::min(alto, static_cast<int>(b.origin.y + b.size.height)); ++y) {
    for (int x = std::max(0, static_cast<int>(b.origin.x));
         x < std::min(ancho, static_cast<int>(b.origin.x + b.size.width)); ++x) {
      const guchar* p =
          &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(ancho) + static_cast<std::size_t>(x)) * 4];
      luz.push_back((p[0] * 2126 + p[1] * 7152 + p[2] * 722) / 10000);  // BGRA or RGBA: both weigh alike enough
    }
  }
  if (luz.empty()) return 0;
  std::vector<int> orden = luz;
  std::nth_element(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(orden.size() / 2), orden.end());
  const int fondo_luz = orden[orden.size() / 2];  // a symbol covers few of its button's pixels
  int lejos = 0;
  for (int l : luz) lejos = std::max(lejos, std::abs(l - fondo_luz));
  return lejos / 255.0;
}

namespace detalle {

inline std::string describir(GtkWidget* w) {
  std::ostringstream s;
  s << G_OBJECT_TYPE_NAME(w);
  if (GTK_IS_LABEL(w)) s << " \"" << gtk_label_get_text(GTK_LABEL(w)) << "\"";
  if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr) {
    s << " \"" << gtk_button_get_label(GTK_BUTTON(w)) << "\"";
  }
  if (const char* t = gtk_widget_get_tooltip_text(w)) s << " (tooltip \"" << t << "\")";
  for (GtkWidget* p = gtk_widget_get_parent(w); p != nullptr; p = gtk_widget_get_parent(p)) {
    if (GTK_IS_LABEL(p) || GTK_IS_BUTTON(p) || GTK_IS_FRAME(p)) {
      s << " in " << G_OBJECT_TYPE_NAME(p);
      if (GTK_IS_BUTTON(p) && gtk_button_get_label(GTK_BUTTON(p)) != nullptr) {
        s << " \"" << gtk_button_get_label(GTK_BUTTON(p)) << "\"";
      }
      break;
    }
  }
  return s.str();
}

struct Rect {
  double x0, y0, x1, y1;
};

inline bool control(GtkWidget* w) {
  return GTK_IS_BUTTON(w) || GTK_IS_MENU_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_SPIN_BUTTON(w) || GTK_IS_COMBO_BOX(w) ||
         GTK_IS_CHECK_BUTTON(w) || GTK_IS_SCALE(w) || GTK_IS_SWITCH(w) || GTK_IS_DROP_DOWN(w);
}

// Children of a scrolled window may lie beyond its view (that is what it is for, up and down); what a
// scrolled window must not do is hide columns and controls to the side.
inline void revisar(GtkWidget* w, GtkWidget* ventana, Rect clip, std::ostringstream& fallos, int& n) {
  for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) {
    if (!gtk_widget_get_mapped(h) || GTK_IS_NATIVE(h)) continue;
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(h, ventana, &b)) continue;
    const Rect r{b.origin.x, b.origin.y, b.origin.x + b.size.width, b.origin.y + b.size.height};
    const bool vacio = b.size.width <= 0 || b.size.height <= 0;
    if (!vacio && (r.x0 < clip.x0 - 1 || r.y0 < clip.y0 - 1 || r.x1 > clip.x1 + 1 || r.y1 > clip.y1 + 1)) {
      if (n++ < 12) {
        fallos << "\n  " << describir(h) << " at " << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1
               << " outside the visible " << clip.x0 << "," << clip.y0 << " to " << clip.x1 << "," << clip.y1;
      }
    }
    if (control(h) && (b.size.width < 8 || b.size.height < 8) && n++ < 12) {
      fallos << "\n  " << describir(h) << " squeezed to " << b.size.width << "×" << b.size.height;
    }
    if (GTK_IS_SCROLLED_WINDOW(h)) {
      GtkAdjustment* a = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(h));
      const double de_mas = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a);
      if (de_mas > 1 && n++ < 12) {
        fallos << "\n  " << describir(h) << " scrolls sideways: " << de_mas << " px hidden";
      }
      continue;
    }
    Rect dentro = clip;
    if (gtk_widget_get_overflow(h) == GTK_OVERFLOW_HIDDEN) {
      dentro = Rect{std::max(clip.x0, r.x0), std::max(clip.y0, r.y0), std::min(clip.x1, r.x1), std::min(clip.y1, r.y1)};
    }
    revisar(h, ventana, dentro, fallos, n);
  }
}

}  // namespace detalle

// The window's minimum and natural sizes and its size on screen fit `ancho`×`alto`, and every shown child lies
// inside the window and inside every parent that clips it, with no sideways scrolling.
inline ::testing::AssertionResult cabe_en_pantalla(Gtk::Window& ventana, int ancho = kAnchoPantalla,
                                                   int alto = kAltoPantalla) {
  GtkWidget* w = GTK_WIDGET(ventana.gobj());
  std::ostringstream fallos;
  int n = 0;
  int min_w = 0, nat_w = 0, min_h = 0, nat_h = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min_w, &nat_w, nullptr, nullptr);
  gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, -1, &min_h, &nat_h, nullptr, nullptr);
  if (min_w > ancho || min_h > alto) {
    fallos << "\n  minimum size " << min_w << "×" << min_h;
    ++n;
  }
  if (nat_w > ancho || nat_h > alto) {
    fallos << "\n  natural size " << nat_w << "×" << nat_h;
    ++n;
  }
  const int aw = ventana.get_width();
  const int ah = ventana.get_height();
  // A window given a size grows past it only when its content asks for more: the layout did not fit.
  int dw = 0;
  int dh = 0;
  gtk_window_get_default_size(GTK_WINDOW(w), &dw, &dh);
  if ((dw > 0 && aw > dw) || (dh > 0 && ah > dh)) {
    fallos << "\n  grown from its size " << dw << "×" << dh << " to " << aw << "×" << ah;
    ++n;
  }
  if (aw > ancho || ah > alto) {
    fallos << "\n  shown at " << aw << "×" << ah;
    ++n;
  }
  detalle::revisar(
      w, w, detalle::Rect{0, 0, static_cast<double>(std::min(aw, ancho)), static_cast<double>(std::min(ah, alto))},
      fallos, n);
  if (n == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << ventana.get_title() << "\" (" << aw << "×" << ah << ") does not fit "
                                       << ancho << "×" << alto << ":" << fallos.str();
}

// The widget is shown whole: inside its window and inside the view of every scrolled window around it (a
// panel of controls that scrolls hides what lies below its foot, with an overlay scrollbar that shows only
// under the pointer).
inline ::testing::AssertionResult visible_del_todo(Gtk::Widget& w) {
  GtkWidget* yo = w.gobj();
  if (!gtk_widget_get_mapped(yo)) return ::testing::AssertionFailure() << detalle::describir(yo) << " is not shown";
  for (GtkWidget* p = gtk_widget_get_parent(yo); p != nullptr; p = gtk_widget_get_parent(p)) {
    if (!GTK_IS_SCROLLED_WINDOW(p) && !GTK_IS_WINDOW(p)) continue;
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(yo, p, &b)) return ::testing::AssertionFailure() << "no bounds";
    const double ancho = gtk_widget_get_width(p);
    const double alto = gtk_widget_get_height(p);
    if (b.origin.x < -1 || b.origin.y < -1 || b.origin.x + b.size.width > ancho + 1 ||
        b.origin.y + b.size.height > alto + 1) {
      return ::testing::AssertionFailure()
             << detalle::describir(yo) << " at " << b.origin.x << "," << b.origin.y << " size " << b.size.width << "×"
             << b.size.height << " lies outside its " << G_OBJECT_TYPE_NAME(p) << " of " << ancho << "×" << alto;
    }
  }
  return ::testing::AssertionSuccess();
}

// Every widget under `raiz` that a screen reader announces as a button has a name: an accessible label of
// its own, or a letter or digit in the text it shows (a lone "▲", "🗑" or a picture names nothing).
inline ::testing::AssertionResult botones_con_nombre(Gtk::Widget& raiz) {
  std::ostringstream fallos;
  int n = 0;
  int botones = 0;
  auto texto_nombra = [](const char* t) {
    for (const char* p = t; p != nullptr && *p != '\0'; p = g_utf8_next_char(p)) {
      if (g_unichar_isalnum(g_utf8_get_char(p))) return true;
    }
    return false;
  };
  std::function<const char*(GtkWidget*)> texto = [&](GtkWidget* w) -> const char* {
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr) return gtk_button_get_label(GTK_BUTTON(w));
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) {
      if (const char* t = texto(h); t != nullptr && *t != '\0') return t;
    }
    return nullptr;
  };
  // The buttons GTK builds inside its own controls (a combo box's, a spin button's, a calendar's arrows, a
  // colour button's swatch, a tree view's column headers, which the tree view names) belong to that control, which GTK
  // names; the check is about ours.
  auto de_gtk = [](GtkWidget* w) {
    return GTK_IS_COMBO_BOX(w) || GTK_IS_DROP_DOWN(w) || GTK_IS_SPIN_BUTTON(w) || GTK_IS_CALENDAR(w) ||
           GTK_IS_COLOR_BUTTON(w) || GTK_IS_FONT_BUTTON(w) || GTK_IS_FILE_CHOOSER_WIDGET(w) || GTK_IS_TREE_VIEW(w);
  };
  std::function<void(GtkWidget*)> recorrer = [&](GtkWidget* w) {
    if (de_gtk(w)) return;
    const GtkAccessibleRole rol = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w));
    if (rol == GTK_ACCESSIBLE_ROLE_BUTTON) {  // toggle buttons too: buttons with a pressed state
      ++botones;
      const bool con_etiqueta =
          gtk_test_accessible_has_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL) ||
          gtk_test_accessible_has_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
      if (!con_etiqueta && !texto_nombra(texto(w)) && n++ < 20) fallos << "\n  " << detalle::describir(w);
    }
    for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) recorrer(h);
  };
  recorrer(raiz.gobj());
  if (botones == 0) return ::testing::AssertionFailure() << "no button found under " << G_OBJECT_TYPE_NAME(raiz.gobj());
  if (n == 0) return ::testing::AssertionSuccess() << botones << " buttons, all named";
  return ::testing::AssertionFailure() << n << " of " << botones << " buttons have no name:" << fallos.str();
}

}  // namespace ovtest

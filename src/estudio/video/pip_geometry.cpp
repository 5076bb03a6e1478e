/*
 * Computes where and how large the camera picture should be, and applies the result to a GTK
 * widget. The computation touches no widget, so one result can serve the pictures of both windows.
 * A switched-off or camera-less setting returns early, before any size or position is worked out.
 */
#include "estudio/video/pip_geometry.hpp"

#include <algorithm>

namespace ov {

PipGeometry pip_geometry(bool activo, std::string_view device, std::uint32_t tamano_pct, std::string_view posicion,
                         int x, int y) {
  PipGeometry g;
  if (!activo || device.empty()) return g;
  g.visible = true;
  // The product is formed in 64 bits so that a huge percentage cannot wrap around, and it is
  // limited before the narrowing to int.
  const std::uint64_t w =
      std::clamp<std::uint64_t>(std::uint64_t{tamano_pct} * kPipReferenceWidth / 100, kPipMinWidth, kPipMaxWidth);
  g.width = static_cast<int>(w);
  // Adding 8, half the divisor, does the rounding: a width of 490 gives (4410 + 8) / 16 = 276,
  // where plain division would give 275.
  g.height = static_cast<int>((w * 9 + 8) / 16);  // nearest integer of w × 9 / 16
  if (posicion == "TL") {
    g.halign = GTK_ALIGN_START;
    g.valign = GTK_ALIGN_START;
    g.margin_start = kPipCornerMargin;
    g.margin_top = kPipCornerMargin;
  } else if (posicion == "TR") {
    g.halign = GTK_ALIGN_END;
    g.valign = GTK_ALIGN_START;
    g.margin_end = kPipCornerMargin;
    g.margin_top = kPipCornerMargin;
  } else if (posicion == "BL") {
    g.halign = GTK_ALIGN_START;
    g.valign = GTK_ALIGN_END;
    g.margin_start = kPipCornerMargin;
    g.margin_bottom = kPipCornerMargin;
  } else if (posicion == "Center") {
    g.halign = GTK_ALIGN_CENTER;
    g.valign = GTK_ALIGN_CENTER;
  } else if (posicion == "Custom") {
    // This is the only position that uses `x` and `y`; they are passed on without limits.
    g.halign = GTK_ALIGN_START;
    g.valign = GTK_ALIGN_START;
    g.margin_start = x;
    g.margin_top = y;
  } else {
    // "BR" lands here together with every unknown or empty name, so a bad setting still gives a
    // visible place.
    g.halign = GTK_ALIGN_END;
    g.valign = GTK_ALIGN_END;
    g.margin_end = kPipCornerMargin;
    g.margin_bottom = kPipCornerMargin;
  }
  return g;
}

void apply_pip_geometry(GtkPicture* picture, const PipGeometry& g) {
  if (picture == nullptr) return;
  GtkWidget* w = GTK_WIDGET(picture);
  // Hiding leaves size, alignment and margins untouched; they are written again before the picture
  // is next shown from here.
  if (!g.visible) {
    gtk_widget_set_visible(w, FALSE);
    return;
  }
  gtk_widget_set_size_request(w, g.width, g.height);
  gtk_widget_set_hexpand(w, FALSE);
  gtk_widget_set_vexpand(w, FALSE);
  gtk_widget_set_halign(w, g.halign);
  gtk_widget_set_valign(w, g.valign);
  // All four margins are written each time, even those the position does not use, so that none
  // remains from an earlier corner.
  gtk_widget_set_margin_start(w, g.margin_start);
  gtk_widget_set_margin_end(w, g.margin_end);
  gtk_widget_set_margin_top(w, g.margin_top);
  gtk_widget_set_margin_bottom(w, g.margin_bottom);
  gtk_widget_set_visible(w, TRUE);
}

}  // namespace ov

#pragma once
// The finder's images, drawn by us at build time and carried in the program: "lupa" (the window icon, 22 × 22),
// "primero" and "ultimo" (the rows' arrows, 48 × 48).

#include <glibmm/bytes.h>

#include <string_view>

namespace ov::ui {

// The PNG bytes of the image; empty when there is none of that name.
Glib::RefPtr<const Glib::Bytes> icono_rastreo(std::string_view nombre);

}  // namespace ov::ui

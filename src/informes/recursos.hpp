#pragma once
// The images compiled into the report program: the product logo and the window icon.

#include <string_view>

namespace ov {

inline constexpr std::string_view kRecursoLogo = "/com/ovtv/informes/ondivo-player.png";
inline constexpr std::string_view kRecursoIcono = "/com/ovtv/informes/ov-informes-icon.png";

// Makes the report program's images reachable through GResource paths; safe to call more than once,
// from any thread.
void registrar_recursos_informes();

}  // namespace ov

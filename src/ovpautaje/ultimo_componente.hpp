#pragma once
// The name part of the '/'-separated paths the schedule files hold (not the platform's path rules: a slot
// line's path need not exist here).

#include <optional>
#include <string_view>

namespace ov {

// Last component of a '/'-separated path, ignoring empty and "." components; none for "", "/" and "..".
std::optional<std::string_view> ultimo_componente(std::string_view ruta);

}  // namespace ov

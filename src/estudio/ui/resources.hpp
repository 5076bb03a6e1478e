#pragma once
// The player's embedded images (icons we drew, the program logo), bundled with GResource.

#include <string>
#include <string_view>

namespace ov {

// The bytes of the embedded image `name` ("logo.png", "gear.svg"), or empty when there is none.
// thread: any.
std::string icono(std::string_view name);

}  // namespace ov

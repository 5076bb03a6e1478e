#pragma once
// Stand-ins for the handlers and timers that the window connects but whose modules come later: deck
// controls, the break and commercial players' buttons, time announcements and sweepers, queue panel
// actions and the video controls. Each has its final name and arguments and does nothing yet; the
// module that builds it replaces its declaration here (delete it from this file when it lands there).
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/main_tick.hpp"
#include "estudio/ui/widget_kit.hpp"

namespace ov {


}  // namespace ov

#include "estudio/ui/window_stubs.hpp"

namespace ov {



}  // namespace ov

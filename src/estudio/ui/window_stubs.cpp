#include "estudio/ui/window_stubs.hpp"

namespace ov {


void on_projection_toggled(Gtk::ToggleButton& /*toggle*/) {}
void on_camera_toggled(Gtk::ToggleButton& /*toggle*/, int /*slot*/) {}
void on_multicam_layout_clicked(int /*layout*/) {}
void on_camera_off_clicked() {}
void on_pip_setting_changed() {}

}  // namespace ov

#include "estudio/ui/window_stubs.hpp"

#include <utility>

#include "estudio/core/audio_pipeline.hpp"

namespace ov {

void on_hora_clicked(const SharedAppState& /*state*/) {}
void on_pisador_clicked(const std::filesystem::path& /*home*/, const SharedAppState& /*state*/) {}
void on_tv_break_clicked(const SharedAppState& /*state*/) {}
void on_back_to_program_clicked(const SharedAppState& /*state*/) {}

void interrupt_pautaje_stub(const SharedAppState& state) {
  SharedElement comm;
  {
    auto st = state->lock();
    st->skip_requested = true;
    st->stop_requested = true;
    st->break_running = false;
    st->events_running = false;
    comm = std::exchange(st->comm_pipeline, nullptr);
  }
  if (comm) shutdown_pipeline(std::move(comm));
}

void on_projection_toggled(Gtk::ToggleButton& /*toggle*/) {}
void on_logo_setting_changed() {}
void on_claqueta_setting_changed() {}
void on_camera_toggled(Gtk::ToggleButton& /*toggle*/, int /*slot*/) {}
void on_multicam_layout_clicked(int /*layout*/) {}
void on_camera_off_clicked() {}
void on_pip_setting_changed() {}

}  // namespace ov

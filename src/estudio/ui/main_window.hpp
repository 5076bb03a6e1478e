#pragma once
// The on-air player's main window: `build_ui` installs what a fresh station needs, creates the one
// `AppState`, builds every widget, connects every handler and starts the player's three timers.
// thread: GTK main thread.

#include <gtkmm.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/off_loop.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "estudio/ui/window_tick.hpp"
#include "estudio/video/camera_buttons.hpp"
#include "estudio/video/video_controls.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// Default size for a monitor of `width` × `height` pixels: min(max(W − 20, 700), 1100) by
// min(max(H − 90, 400), 680).
std::pair<int, int> window_size_for_monitor(int width, int height);

// The window's text for the volume label: tr("vol.fmt") with {up}, {dn} (percent, no decimals) and
// {mix} (seconds, one decimal).
std::string volume_label_text(double volume, double duck_volume, double crossfade_secs);

struct BuildOptions {
  std::filesystem::path home;                        // "/root" when the home folder is unknown
  std::optional<std::filesystem::path> program_dir;  // folder of the player's executable
  bool start_timers = true;                          // tests drive the window without the player's timers
  // The air (decks, sequencer, runs, the air's tick) on a thread of its own once the timers start; without
  // it (tests) the air runs on the window's loop.
  bool air_thread = false;
  std::string video_device_prefix = "/dev/video";  // capture nodes are this followed by 0 to 7
  // The running player: closing this window closes every other window of the application and ends it, whatever
  // those windows are doing (tests keep their application going).
  bool ends_process = false;
  // Why the settings file was refused at start (the player then runs on every default, its remote control on the
  // default port without a token): shown in a banner for as long as the process runs.
  std::optional<std::string> refused_settings;
  // Why the remote-control server could not listen (its address and the system's reason), if it could not: shown in
  // the same banner, which then never claims a remote control that is not there.
  std::optional<std::string> remote_failure;
};

// The options of the running player: the process's home and executable folder.
BuildOptions default_build_options();

class MainWindow : public Gtk::ApplicationWindow {
 public:
  MainWindow(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin, BuildOptions options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const SharedAppState& state() const { return state_; }
  // The video record of this window's pictures, cameras and overlays.
  const SharedVideoState& video() const { return video_; }
  // Once the window is presented and GStreamer is ready: the status snapshot, the main tick and the one-shot
  // start-up timer that starts queue entry 0, in that order.
  void start_timers_after_present();
  void stop_timers();
  // The player's end, however it comes (the window closed, the application quit, a signal): the air stops, what it
  // aired is billed and every pipeline is let go. Once; later calls do nothing.
  void end_air();
  MainTickWidgets& tick_widgets() { return tick_; }

  // Named widgets for the handlers of later modules and for tests.
  Gtk::Button* start_button() const { return start_; }
  Gtk::Button* vu_button() const { return vu_; }
  Gtk::ToggleButton* projection_toggle() const { return projection_; }
  Gtk::ToggleButton* refill_toggle() const { return refill_; }
  Gtk::Box* camera_bar() const { return camera_bar_; }
  Gtk::Box* toolbar() const { return toolbar_; }
  Gtk::Box* root() const { return root_; }
  // The banner of a refused settings file or of a remote control that does not listen, or null when neither.
  Gtk::Label* refused_settings_banner() const { return refused_banner_; }
  CameraButtons& camera_buttons() const { return *camera_buttons_; }
  // The tool buttons with the program each starts.
  const std::vector<std::pair<Gtk::Button*, std::string>>& tool_buttons() const { return tool_buttons_; }
  Gtk::Button* operator_button() const { return operator_.get(); }
  // The overlay popovers' and the camera row's controls with their records.
  const std::shared_ptr<LogoControles>& logo_controls() const { return logo_ctl_; }
  const std::shared_ptr<ClaquetaControles>& claqueta_controls() const { return claqueta_ctl_; }
  const std::shared_ptr<CamaraControles>& camera_controls() const { return camera_ctl_; }

 private:
  void build_header();
  void build_refused_settings_banner();
  void build_meter_row();
  void build_video_area();
  void build_decks();
  void build_commercial_bar();
  void build_toolbar();
  void build_playback_buttons(Gtk::Box& left);
  void build_projection_toggle(Gtk::Box& left);
  Gtk::MenuButton* build_logo_popover();
  Gtk::MenuButton* build_claqueta_popover();
  void build_tv_break_buttons(Gtk::Box& left);
  Gtk::Box* build_tool_buttons();
  void build_camera_bar();
  void build_camera_toggles();
  Gtk::MenuButton* build_camera_assign_popover();
  Gtk::MenuButton* build_multicam_popover();
  Gtk::MenuButton* build_pip_popover();
  void build_lists_row();
  Gtk::Frame* build_queue_frame(Gtk::Box& row);
  Gtk::Paned* build_side_panes();
  Gtk::Button* tool_button(const char* image, const char* tooltip_key, const char* program);
  void on_realize_size();
  bool on_close();
  void start_air();

  BuildOptions options_;
  SharedClientOrigin origin_;
  SharedAppState state_;
  SharedVideoState video_ = std::make_shared<VideoState>();
  MainTickWidgets tick_;
  Glib::RefPtr<Gdk::Texture> logo48_;
  std::vector<sigc::connection> timers_;
  Liveness engine_alive_;
  std::shared_ptr<std::atomic<bool>> air_stopped_;  // set to end the air tick on the air thread
  bool air_ended_ = false;
  std::vector<std::pair<Gtk::Button*, std::string>> tool_buttons_;

  Gtk::Box* root_ = nullptr;
  Gtk::Label* refused_banner_ = nullptr;
  Gtk::Box* toolbar_ = nullptr;
  Gtk::Box* camera_bar_ = nullptr;
  Gtk::Button* start_ = nullptr;
  Gtk::Button* vu_ = nullptr;
  Gtk::ToggleButton* projection_ = nullptr;
  Gtk::ToggleButton* refill_ = nullptr;
  std::unique_ptr<Gtk::Button> operator_;  // built and connected, placed in no container
  std::shared_ptr<CameraButtons> camera_buttons_;
  std::shared_ptr<LogoControles> logo_ctl_ = std::make_shared<LogoControles>();
  std::shared_ptr<ClaquetaControles> claqueta_ctl_ = std::make_shared<ClaquetaControles>();
  std::shared_ptr<CamaraControles> camera_ctl_ = std::make_shared<CamaraControles>();
};

// The application's "activate": the first one builds the window; later ones present it, so a second
// start never makes a second `AppState` or second pipelines.
// `refused_settings`: why the settings file was refused at start, if it was; `remote_failure`: why the remote-control
// server could not listen, if it could not.
void on_activate(const Glib::RefPtr<Gtk::Application>& app, const SharedClientOrigin& origin,
                 const std::optional<std::string>& refused_settings = std::nullopt,
                 const std::optional<std::string>& remote_failure = std::nullopt);

// Builds the window for `app` (install, state, widgets, timers) and presents it.
MainWindow* build_ui(const Glib::RefPtr<Gtk::Application>& app, SharedClientOrigin origin,
                     BuildOptions options = default_build_options());

// At the player's end, once its air has stopped: bills what was on air (the lines still owed, then the track on air),
// takes the five pipelines out of the state (deck A, deck B, one-shot, cue, button panel) and releases each present
// one with `shutdown_pipeline`, then every other pipeline still alive; returns how many of the five were released.
int release_all_pipelines(const SharedAppState& state);

}  // namespace ov

#include "estudio/ui/startup.hpp"

#include <glib-unix.h>
#include <gst/gst.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/relay/relay.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/servidor/servidor.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/video/gl_frame_upload.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

// SIGTERM and SIGINT close the player as its close button does, whatever window is open: the air stops, every
// pipeline is released and the application ends; the report lines are written once its loop has returned.
gboolean on_quit_signal(gpointer data) {
  auto* app = static_cast<Gtk::Application*>(data);
  const auto windows = app->get_windows();
  // The main window's close takes the others with it.
  const auto main = std::find_if(windows.begin(), windows.end(),
                                 [](Gtk::Window* w) { return dynamic_cast<MainWindow*>(w) != nullptr; });
  if (main != windows.end()) {
    (*main)->close();
  } else {
    for (auto* w : windows) w->close();
  }
  app->quit();
  return G_SOURCE_CONTINUE;
}

// The released pipelines go to NULL on their own threads; they get a moment to close the sound server's stream
// cleanly before the process ends. One that hangs is abandoned, so the player ends within 2 s whatever airs.
constexpr std::chrono::milliseconds kReleaseWait{1500};

}  // namespace

bool relay_should_start(const OndivoConfig& config) {
  if (!config.relay || config.client_token.empty()) return false;
  if (config.relay_id.size() != 8) return false;
  for (const char c : config.relay_id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string refused_settings_line(std::string_view reason, RemoteAtStart remote) {
  const char* key = "cfg.refused_defaults";
  if (remote == RemoteAtStart::NotListening) key = "cfg.refused_defaults_no_remote";
  if (remote == RemoteAtStart::HandedOver) key = "cfg.refused_handed_over";
  return "ov-estudio: " + std::string(reason) + "; " + i18n::tr(key);
}

std::string remote_failure_reason(std::string_view error) {
  constexpr std::string_view kPrefix = "ov-remoto servidor: ";
  if (error.starts_with(kPrefix)) error.remove_prefix(kPrefix.size());
  return std::string(error);
}

std::string_view locale_code(int language) {
  switch (language) {
    case i18n::kSpanish:
      return "es";
    case i18n::kPortuguese:
      return "pt";
    default:
      return "en";
  }
}

namespace {

// The settings the player starts on, and why the file was refused when it was (then `config` holds the defaults). The
// language is set from them.
struct StartSettings {
  OndivoConfig config;
  std::optional<std::string> refused;
};

StartSettings read_start_settings() {
  auto checked = read_ondivo_config_checked();
  StartSettings settings{checked ? *checked : OndivoConfig{}, std::nullopt};
  const int language = i18n::init(settings.config.language);
  output().info("[ov-estudio] locale = {}", locale_code(language));
  // The reason of a refused file is read again once the language is known, to be shown in it.
  if (!checked) {
    auto again = read_ondivo_config_checked();
    settings.refused = again ? checked.error() : again.error();
  }
  return settings;
}

// The first player of the session: the files left by the last stop, the remote-control server and relay, the window
// at activation and the quit signals.
void start_first_instance(const Glib::RefPtr<Gtk::Application>& app, const StartSettings& settings,
                          const std::shared_ptr<ClientOrigin>& origin, const std::vector<std::string>& gst_arguments) {
  const OndivoConfig& config = settings.config;
  const std::optional<std::string>& refused = settings.refused;
  // Edits and report lines a full disk refused before the last stop land first, before anything reads the files.
  const std::filesystem::path home = home_dir_or_root();
  keep_queue_edits_in(home);
  keep_line_removals_in(home);
  keep_report_lines_in_reserve();
  // A server that cannot listen is said where the operator looks, as a refused settings file is: the station's
  // remote clients are locked out until someone acts.
  std::optional<std::string> remote_failure;
  if (auto listening = servidor::iniciar(config.client_port, config.client_token, origin); !listening) {
    remote_failure = remote_failure_reason(listening.error());
  }
  if (refused) {
    output().error(
        "{}", refused_settings_line(*refused, remote_failure ? RemoteAtStart::NotListening : RemoteAtStart::Listening));
  }
  if (relay_should_start(config)) relay::iniciar(config.relay_id, config.client_port, origin);
  app->signal_activate().connect([app_ptr = app.get(), origin, gst = gst_arguments, refused, remote_failure] {
    start_gstreamer_for(G_APPLICATION(app_ptr->gobj()), gst);
    on_activate(Glib::RefPtr<Gtk::Application>(app_ptr, [](Gtk::Application*) {}), origin, refused, remote_failure);
  });
  g_unix_signal_add(SIGTERM, on_quit_signal, app.get());
  g_unix_signal_add(SIGINT, on_quit_signal, app.get());
}

// Once the first player's application has ended: the air stops, pipelines get their moment to close and what is
// still to be written is written.
void end_first_instance(const Glib::RefPtr<Gtk::Application>& app, int status) {
  // However the application ended (its quit with the window still up too), the air ends as a close ends it.
  for (auto* w : app->get_windows()) {
    if (auto* main = dynamic_cast<MainWindow*>(w)) main->end_air();
  }
  const std::size_t stuck = wait_for_releases(kReleaseWait);
  wait_for_file_jobs();
  wait_for_song_reports();
  // Proof of play still waiting for a full disk is not dropped with the process.
  keep_waiting_report_lines();
  if (stuck > 0) {
    // A pipeline left in the middle of its release must not be torn down again by the process's own exit (its
    // source or sound server may still hold it): the process ends here, its files and lines already written.
    log().flush();
    output().flush();
    std::_Exit(status);
  }
}

}  // namespace

int run_estudio(int argc, char** argv) {
  draw_software_gl_unthreaded();
  init_logging();
  // GStreamer reads its own options; the application gets the rest. Its plugin scan, seconds on a first start,
  // runs while the window maps.
  SplitArguments arguments = split_gst_arguments(argc, argv);
  std::vector<char*> argv_gtk;
  for (std::string& a : arguments.rest) argv_gtk.push_back(a.data());
  argv_gtk.push_back(nullptr);
  GError* error = nullptr;

  // Temporaries left by writes a crash interrupted are cleared off the main loop: the walk can be slow.
  if (auto data = data_dir()) remove_stale_temporaries_in_background(*data);
  const StartSettings settings = read_start_settings();

  auto origin = std::make_shared<ClientOrigin>();

  auto app = Gtk::Application::create("com.ovtv.ov-estudio");
  // Registration comes first: a second start hands its activation to the running player and must
  // not open a second server or relay on the same port and files.
  if (!g_application_register(G_APPLICATION(app->gobj()), nullptr, &error)) {
    log().error("ov-estudio: no se pudo registrar la aplicación: {}", error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  const bool remote = g_application_get_is_remote(G_APPLICATION(app->gobj()));
  // A refused file leaves the station on every default, its remote clients locked out: that is said where it is
  // seen, never taken silently (here once the remote control has been tried, so as to say how it stands).
  if (remote && settings.refused) {
    output().error("{}", refused_settings_line(*settings.refused, RemoteAtStart::HandedOver));
  }
  if (!remote) start_first_instance(app, settings, origin, arguments.gst);

  // Arguments go to the application unchanged; a remote instance forwards its activation and returns.
  (void)app->run(static_cast<int>(arguments.rest.size()), argv_gtk.data());
  const int status = gstreamer_failed() ? 1 : 0;
  if (!remote) end_first_instance(app, status);
  return status;
}

}  // namespace ov

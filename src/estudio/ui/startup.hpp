#pragma once
// The player's start-up: logging, GStreamer, settings, language, the shared client origin, the
// single-instance registration, the remote-control services and the GTK application.

#include <string>
#include <string_view>

#include "ovpautaje/settings.hpp"

namespace ov {

// The relay starts only when it is switched on, its identifier is exactly eight ASCII digits and a
// server token is set (the relay connects to our own server, which must not be open without one).
bool relay_should_start(const OndivoConfig& config);

// How the remote control stands once the start-up has tried to open it.
enum class RemoteAtStart {
  Listening,     // on its default port, as a refused file leaves it
  NotListening,  // its port could not be taken
  HandedOver,    // a player already runs: this start hands its activation over and opens nothing
};

// The error line of a refused settings file: `reason` (which names the file) and what the player runs on instead,
// never claiming a remote control that does not listen.
std::string refused_settings_line(std::string_view reason, RemoteAtStart remote = RemoteAtStart::Listening);

// What the window says of a remote server that could not listen, from its error ("ov-remoto servidor: " and the
// address and why).
std::string remote_failure_reason(std::string_view error);

// "es", "en" or "pt" for a language index of `i18n::init`.
std::string_view locale_code(int language);

// Runs the player; returns the process's exit status.
int run_estudio(int argc, char** argv);

}  // namespace ov

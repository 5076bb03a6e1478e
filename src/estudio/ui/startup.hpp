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

// The error line of a refused settings file: `reason` (which names the file) and what the player runs on instead.
std::string refused_settings_line(std::string_view reason);

// "es", "en" or "pt" for a language index of `i18n::init`.
std::string_view locale_code(int language);

// Runs the player; returns the process's exit status.
int run_estudio(int argc, char** argv);

}  // namespace ov

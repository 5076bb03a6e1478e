#pragma once
// GStreamer's initialisation scans every plugin when there is no registry cache yet (a fresh home, a new
// plugin): seconds on a slow machine. A tool that only needs sound once the operator asks for it starts the
// initialisation on a thread of its own while its window maps, and runs what needs GStreamer once it is ready.
// thread: main loop (every function).

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ov {

// Begins the initialisation on a thread of its own, once per process (later calls do nothing; nothing is begun
// when GStreamer is initialised already). `gst_args` are the program's name and GStreamer's own command-line
// options, as `split_gst_arguments` separated them; none reads no options.
void start_gstreamer_off_loop(std::vector<std::string> gst_args = {});

// Whether GStreamer is initialised and usable now.
bool gstreamer_ready();

// Runs `done` once the initialisation has ended: with success, or with GStreamer's error. It runs at once
// (before this returns) when that is already known, otherwise later on the main loop while `alive` lives.
// Begins the initialisation when nobody has.
void when_gstreamer_ready(std::weak_ptr<void> alive, std::function<void(const Status&)> done);

// For a program whose first window is being built: begins the initialisation and, when it fails, prints
// "GStreamer init falló: " and the error on standard error and quits `app` (null: nothing to quit).
void start_gstreamer_for(GApplication* app, std::vector<std::string> gst_args = {});
// Whether the initialisation ended in failure: the program then ends with 1.
bool gstreamer_failed();

// A program's arguments with GStreamer's options ("--gst-debug=3", "--gst-debug 3") taken out of them, for a
// program whose options GStreamer used to read before the application read the rest. Both keep the program's
// name first; everything after "--" stays in `rest`.
struct SplitArguments {
  std::vector<std::string> gst;
  std::vector<std::string> rest;
};
SplitArguments split_gst_arguments(int argc, const char* const* argv);

}  // namespace ov

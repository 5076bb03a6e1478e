#pragma once
// The button panel's sound: one playbin at a time, audio only, on the default output. The pipeline's start (its
// state change opens the file) and its release run on short-lived threads, so the window never waits on a slow
// file; a new sound starts only once the previous one has let go of the output. The end of a sound (or an error
// of its pipeline) is seen by a bus watch on the main loop. A sound asked for while GStreamer is still starting
// (the first start on a fresh home) waits for it and starts then.
// thread: main loop (every member function).

#include <gst/gst.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "common/result.hpp"

namespace ov {

class ButtonPlayer {
 public:
  using OnEnd = std::function<void()>;

  ButtonPlayer();
  ~ButtonPlayer();  // stops the sound
  ButtonPlayer(const ButtonPlayer&) = delete;
  ButtonPlayer& operator=(const ButtonPlayer&) = delete;

  // Stops any sound, then starts `path`. `on_end` runs on the main loop when the sound ends or its pipeline
  // fails (a missing or undecodable file), never after `stop`. An error (no playbin, a path that makes no file
  // URI, no thread) leaves nothing playing.
  Status play(const std::string& path, OnEnd on_end);

  // Drops the bus watch and hands the pipeline to a thread that sets it to NULL; returns at once.
  void stop();

  // True from `play` on, also while the sound waits for GStreamer.
  bool playing() const { return current_ != nullptr || waiting_ != nullptr; }
  // The sound waits for GStreamer to be ready.
  bool waiting_for_gstreamer() const { return waiting_ != nullptr; }
  // The playbin of the sound that plays (tests read its URI); null when silent.
  GstElement* pipeline() const;

  // Pipeline starts and releases still running, this player's and any other's (tests wait for 0).
  static std::size_t threads_in_flight();

 private:
  struct Current;
  struct Waiting;

  static gboolean on_bus(GstBus* bus, GstMessage* message, gpointer self);
  void release(bool watch_gone);
  Status start(const std::string& uri, const std::string& path, OnEnd on_end);

  std::unique_ptr<Current> current_;
  std::unique_ptr<Waiting> waiting_;
  Liveness waiting_alive_;
  // The next start waits until the last released pipeline has left the output.
  Release last_released_;
};

}  // namespace ov

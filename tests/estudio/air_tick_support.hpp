#pragma once
// The player's air tick on the air's own context, as the running player has it, for tests that run the air thread.

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "estudio/automation/main_tick.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/app_state.hpp"

namespace ovtest {

// Runs `ov::on_air_tick` every 200 ms on the air's context over `state` and `home`, until it asks to stop or the
// returned flag is set (a test sets it before it stops the air).
inline std::shared_ptr<std::atomic<bool>> start_air_tick(const std::filesystem::path& home, ov::SharedAppState state) {
  struct Run {
    ov::AirTick tick;
    std::shared_ptr<std::atomic<bool>> stopped;
  };
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto* run = new Run;
  run->tick.home = home;
  run->tick.state = std::move(state);
  run->stopped = stopped;
  ov::add_air_timeout(
      200,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Run*>(p);
        if (r->stopped->load()) return G_SOURCE_REMOVE;
        return ov::on_air_tick(r->tick) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      run, [](gpointer p) { delete static_cast<Run*>(p); });
  return stopped;
}

}  // namespace ovtest

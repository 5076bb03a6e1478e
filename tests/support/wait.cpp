/*
 * Both waits fix their end on the steady clock and test the condition before the time, so a
 * condition that already holds succeeds even with a zero limit.
 */
#include "support/wait.hpp"

#include <glib.h>

#include <thread>

#include "support/slow_open.hpp"

namespace ovtest {

bool run_until(const std::function<bool()>& done, Limit limit) {
  const auto end = std::chrono::steady_clock::now() + limit.duration();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    bool dispatched = false;
    {
      const Dispatching air;
      dispatched = g_main_context_iteration(nullptr, FALSE);
    }
    // Sleeps only when nothing was dispatched, so a backlog drains without pauses and an idle loop
    // doesn't spin.
    if (!dispatched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void run_for(Limit length) {
  run_until([] { return false; }, length);
}

void iterate() {
  const Dispatching air;
  // The cap ends the loop even when a source is always ready.
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool poll_until(const std::function<bool()>& done, Limit limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit.duration();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace ovtest

#pragma once
// Starting and releasing GStreamer pipelines off the main loop. A state change can wait on a source: going
// up opens it (a slow file, a capture device, a sound server), going to NULL waits for it to let go. Both
// run on short-lived threads of their own, a release that hangs is abandoned, and a release never overtakes
// a start of the same pipeline, so NULL is always the last state a released pipeline is sent to.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/gst_holders.hpp"

namespace ov {

// A release under way, for whoever must not open the same device or output before it is done.
class Release {
 public:
  Release() = default;  // nothing to wait for
  // Whether the pipeline reached NULL (or its release ended) within `limit`.
  // thread: any but the main loop.
  bool wait_for(std::chrono::milliseconds limit) const;
  bool done() const;

  struct Book;
  explicit Release(std::shared_ptr<Book> book) : book_(std::move(book)) {}

 private:
  std::shared_ptr<Book> book_;
};

// Takes the pipeline away: a short-lived thread of its own lets a start of it still running finish, sets it
// to NULL (waiting at most 30 s), flushes its bus, removes the bus watch and drops the reference. A start of
// it not begun yet never begins. Returns at once.
// thread: any.
Release shutdown_pipeline(SharedElement pipeline);
Release shutdown_pipeline(GstElementPtr pipeline);
// The same after `delay_ms` on the release thread (the pipeline plays on meanwhile): a pipeline ramped
// to silence is kept until the silent samples have reached the output, so what was buffered at its
// old level is never cut off.
Release shutdown_pipeline(SharedElement pipeline, unsigned delay_ms);

struct StartOptions {
  GstState target = GST_STATE_PLAYING;
  // How long the start thread waits for the pipeline to get there; 0 takes a change that is still under
  // way (asynchronous) as started.
  std::chrono::milliseconds wait{0};
  // Releases to let finish first (the pipeline opens the device or output they held), each at most
  // `after_limit`: one that hangs is not waited for longer.
  std::vector<Release> after;
  std::chrono::milliseconds after_limit{2000};
  // The change itself, when it is more than going to `target` (a preroll that reads the bus, say); returns
  // whether it got there. Runs on the start thread in place of the default change.
  std::function<bool(GstElement*)> change;
};

// Sets `pipeline` to `options.target` on a short-lived thread of its own; then `done(reached)` runs on the
// main loop while `alive` lives: whether the change did not fail (and, with a `wait`, got there within it).
// A release of the pipeline that comes meanwhile waits for the change; one that came before it cancels it.
// The application is held meanwhile. Returns false, starting nothing and never calling `done`, when no
// thread can be made.
// thread: main loop.
bool start_off_loop(SharedElement pipeline, StartOptions options = {}, std::weak_ptr<void> alive = {},
                    std::function<void(bool reached)> done = {});
// The pause button of a pre-listen: pauses `pipeline` when it is headed for PLAYING, plays it otherwise, and
// returns whether it is now paused. It goes by the state last asked for, not the one reached: after a
// flushing seek, or while the sound server is slow to take a start, a playing pipeline stands in PAUSED for
// a while, and a click then must still pause it.
// thread: main loop.
bool toggle_pause(GstElement* pipeline);

// Every pipeline the process makes is made here and noted as it is made, so that the process's end can let go of
// each one still alive wherever it is held (a deck, a run's frame, an item opened ahead). Returns an empty
// pipeline, owned (never floating); null when GStreamer cannot make one.
// thread: any.
GstElementPtr new_pipeline(const char* name = nullptr);
// The noted pipelines still alive, each with a reference of its own.
// thread: any.
std::vector<SharedElement> live_pipelines();
// At the player's end, once nothing plays on any more: every noted pipeline still alive goes to NULL on a release
// thread of its own, as `shutdown_pipeline` does. Returns how many; returns at once.
// thread: any.
std::size_t shutdown_every_pipeline();
// The last step before the process ends: waits for the releases under way until `limit`. Those not done by then
// are abandoned (logged, never waited for again), so a source that hangs never holds the exit. Returns how many.
// thread: any but a loop that must go on.
std::size_t wait_for_releases(std::chrono::milliseconds limit);

// Starts still running (tests wait for 0).
std::size_t starts_in_flight();

// Shutdown threads still running and not abandoned (tests wait for 0 before counting threads and
// descriptors).
std::size_t shutdowns_in_flight();

// The watchdog's look at the releases: one still running 30 s after it began is abandoned (logged,
// counted, never waited on again; its thread ends on its own if the source ever lets go). Returns how
// many were abandoned now. `now` is injected so the rule can be checked without waiting.
// thread: any.
std::size_t abandon_stuck_releases(std::chrono::steady_clock::time_point now);
// Releases abandoned since the process began.
std::size_t releases_abandoned();

}  // namespace ov

#include "common/pipeline_release.hpp"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

constexpr GstClockTime kShutdownWait = 30 * GST_SECOND;

// Releases under way. A release whose thread stays stuck (a source blocked in a read that never
// returns keeps `set_state(NULL)` from finishing) is abandoned: no longer counted as in flight, only
// as abandoned; nothing ever waits for it.
struct ReleaseBook {
  std::mutex mutex;
  std::map<std::uint64_t, Clock::time_point> running;  // id → start; abandoned ones are erased
  std::uint64_t next_id = 0;
  std::size_t abandoned_total = 0;
};

ReleaseBook& release_book() {
  static auto* book = new ReleaseBook;  // never destroyed: detached release threads may outlive main
  return *book;
}

std::uint64_t begin_release() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  const std::uint64_t id = b.next_id++;
  b.running.emplace(id, Clock::now());
  return id;
}

void end_release(std::uint64_t id) {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  b.running.erase(id);
}

void release_now(const SharedElement& pipeline) {
  GstElement* e = pipeline.get();
  gst_element_set_state(e, GST_STATE_NULL);
  gst_element_get_state(e, nullptr, nullptr, kShutdownWait);
  if (GstBus* bus = gst_element_get_bus(e)) {
    gst_bus_set_flushing(bus, TRUE);
    // The watch's source holds the bus (and its wake-up descriptors) until it is removed; a bus without a
    // watch only notes the call in GStreamer's debug log.
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
  }
}

}  // namespace

void shutdown_pipeline(SharedElement pipeline) { shutdown_pipeline(std::move(pipeline), 0); }

void shutdown_pipeline(SharedElement pipeline, unsigned delay_ms) {
  if (!pipeline) return;
  const std::uint64_t id = begin_release();
  try {
    // The thread gets its own reference: a closure that took ours would drop it, still playing, when the
    // thread cannot start.
    std::thread([p = pipeline, id, delay_ms]() mutable {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      release_now(p);
      p.reset();
      end_release(id);
    }).detach();
  } catch (const std::system_error& e) {
    // Stopping it here may stall the main loop, but leaving it playing on air would be worse.
    log().error("shutdown_pipeline: no se pudo crear hilo ({}); liberando en el hilo principal", e.what());
    release_now(pipeline);
    end_release(id);
  }
}

void shutdown_pipeline(GstElementPtr pipeline) { shutdown_pipeline(share_element(std::move(pipeline))); }

std::size_t shutdowns_in_flight() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  return b.running.size();
}

std::size_t abandon_stuck_releases(Clock::time_point now) {
  auto& b = release_book();
  std::size_t newly = 0;
  std::size_t total = 0;
  {
    std::lock_guard lock(b.mutex);
    for (auto it = b.running.begin(); it != b.running.end();) {
      if (now - it->second >= std::chrono::nanoseconds(kShutdownWait)) {
        it = b.running.erase(it);
        ++newly;
      } else {
        ++it;
      }
    }
    b.abandoned_total += newly;
    total = b.abandoned_total;
  }
  if (newly > 0) {
    log().warn("shutdown_pipeline: {} liberación(es) sin terminar tras 30 s, abandonada(s) ({} en total)", newly,
               total);
  }
  return newly;
}

std::size_t releases_abandoned() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  return b.abandoned_total;
}

}  // namespace ov

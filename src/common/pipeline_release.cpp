#include "common/pipeline_release.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/off_loop.hpp"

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

// A start under way. The start thread sets `finished`; a release of the same pipeline sets `cancelled`
// and waits for `finished` before it sends the pipeline to NULL.
struct StartGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool finished = false;
};

struct StartBook {
  std::mutex mutex;
  std::multimap<GstElement*, std::shared_ptr<StartGate>> running;  // erased when the start finishes
};

StartBook& start_book() {
  static auto* book = new StartBook;  // never destroyed, as the release book
  return *book;
}

// thread: any. Marks every start of `pipeline` still under way as cancelled and returns them.
std::vector<std::shared_ptr<StartGate>> cancel_starts(GstElement* pipeline) {
  std::vector<std::shared_ptr<StartGate>> gates;
  {
    auto& b = start_book();
    std::lock_guard lock(b.mutex);
    auto [first, last] = b.running.equal_range(pipeline);
    for (auto it = first; it != last; ++it) gates.push_back(it->second);
  }
  for (auto& g : gates) {
    std::lock_guard lock(g->mutex);
    g->cancelled = true;
  }
  return gates;
}

void end_start(GstElement* pipeline, const std::shared_ptr<StartGate>& gate) {
  {
    auto& b = start_book();
    std::lock_guard lock(b.mutex);
    auto [first, last] = b.running.equal_range(pipeline);
    for (auto it = first; it != last; ++it) {
      if (it->second == gate) {
        b.running.erase(it);
        break;
      }
    }
  }
  {
    std::lock_guard lock(gate->mutex);
    gate->finished = true;
  }
  gate->changed.notify_all();
}

void release_now(const SharedElement& pipeline) {
  GstElement* e = pipeline.get();
  // READY first: a bin sends its sinks to NULL before the elements upstream, and a streaming thread still
  // running there can query a sound sink that has already let go of the sound server's shared main loop
  // (PulseAudio's client aborts when the last one has gone). At READY every streaming thread has stopped.
  gst_element_set_state(e, GST_STATE_READY);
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

// A start that was let finish first has nothing left to send the pipeline to but NULL.
void wait_for_starts(const std::vector<std::shared_ptr<StartGate>>& gates) {
  for (const auto& g : gates) {
    std::unique_lock lock(g->mutex);
    g->changed.wait(lock, [&] { return g->finished; });
  }
}

}  // namespace

struct Release::Book {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
};

bool Release::wait_for(std::chrono::milliseconds limit) const {
  if (!book_) return true;
  std::unique_lock lock(book_->mutex);
  return book_->changed.wait_for(lock, limit, [this] { return book_->done; });
}

bool Release::done() const {
  if (!book_) return true;
  std::lock_guard lock(book_->mutex);
  return book_->done;
}

Release shutdown_pipeline(SharedElement pipeline) { return shutdown_pipeline(std::move(pipeline), 0); }

Release shutdown_pipeline(SharedElement pipeline, unsigned delay_ms) {
  if (!pipeline) return {};
  auto book = std::make_shared<Release::Book>();
  auto starts = cancel_starts(pipeline.get());
  const std::uint64_t id = begin_release();
  try {
    // The thread gets its own reference: a closure that took ours would drop it, still playing, when the
    // thread cannot start.
    std::thread([p = pipeline, id, delay_ms, book, starts]() mutable {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      wait_for_starts(starts);
      release_now(p);
      p.reset();
      book->finish();
      end_release(id);
    }).detach();
  } catch (const std::system_error& e) {
    // Stopping it here may stall the main loop, but leaving it playing on air would be worse.
    log().error("shutdown_pipeline: no se pudo crear hilo ({}); liberando en el hilo principal", e.what());
    wait_for_starts(starts);
    release_now(pipeline);
    book->finish();
    end_release(id);
  }
  return Release(std::move(book));
}

Release shutdown_pipeline(GstElementPtr pipeline) { return shutdown_pipeline(share_element(std::move(pipeline))); }

namespace {
std::atomic<std::size_t> g_starts{0};

// The pipelines made so far, held weakly: a note never keeps one alive. Dead notes are swept as new ones come.
struct MadeBook {
  std::mutex mutex;
  std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>> made;
  std::size_t swept_at = 0;  // how many were noted after the last sweep
};

MadeBook& made_book() {
  static auto* book = new MadeBook;  // never destroyed: a release thread may note or read it at exit
  return *book;
}

void drop_weak(GWeakRef* w) {
  g_weak_ref_clear(w);
  delete w;
}

// Called locked. Pipelines found alive are handed back in `alive` so that the last reference, if it is ours, is
// dropped after the lock is let go.
void sweep_dead(MadeBook& b, std::vector<SharedElement>& alive) {
  std::erase_if(b.made, [&alive](const auto& w) {
    gpointer p = g_weak_ref_get(w.get());
    if (p == nullptr) return true;
    alive.emplace_back(GST_ELEMENT(p), GstObjectUnref{});
    return false;
  });
  b.swept_at = b.made.size();
}

}  // namespace

GstElementPtr new_pipeline(const char* name) {
  GstElementPtr pipeline = sink_element(gst_pipeline_new(name));
  if (!pipeline) return pipeline;
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, pipeline.get());
  std::vector<SharedElement> alive;
  auto& b = made_book();
  {
    std::lock_guard lock(b.mutex);
    if (b.made.size() >= 2 * b.swept_at + 16) sweep_dead(b, alive);
    b.made.emplace_back(weak, drop_weak);
  }
  return pipeline;
}

std::vector<SharedElement> live_pipelines() {
  std::vector<SharedElement> alive;
  auto& b = made_book();
  std::lock_guard lock(b.mutex);
  sweep_dead(b, alive);
  return alive;
}

std::size_t shutdown_every_pipeline() {
  std::vector<SharedElement> alive = live_pipelines();
  for (auto& p : alive) (void)shutdown_pipeline(std::move(p));
  return alive.size();
}

std::size_t wait_for_releases(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (shutdowns_in_flight() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto& b = release_book();
  std::size_t stuck = 0;
  {
    std::lock_guard lock(b.mutex);
    stuck = b.running.size();
    b.abandoned_total += stuck;
    b.running.clear();
  }
  if (stuck > 0) log().error("shutdown_pipeline: {} liberación(es) sin terminar al salir; se abandonan", stuck);
  return stuck;
}

bool start_off_loop(SharedElement pipeline, StartOptions options, std::weak_ptr<void> alive,
                    std::function<void(bool)> done) {
  if (!pipeline) return false;
  auto gate = std::make_shared<StartGate>();
  {
    auto& b = start_book();
    std::lock_guard lock(b.mutex);
    b.running.emplace(pipeline.get(), gate);
  }
  g_starts.fetch_add(1);
  auto work = [pipeline, options = std::move(options), gate]() {
    for (const Release& r : options.after) r.wait_for(options.after_limit);
    bool reached = false;
    bool cancelled = false;
    {
      std::lock_guard lock(gate->mutex);
      cancelled = gate->cancelled;
    }
    // A release that came meanwhile waits for this start; past this check it waits for the change too.
    if (!cancelled && options.change) {
      reached = options.change(pipeline.get());
    } else if (!cancelled) {
      GstElement* e = pipeline.get();
      GstStateChangeReturn ret = gst_element_set_state(e, options.target);
      if (ret != GST_STATE_CHANGE_FAILURE && options.wait.count() > 0) {
        ret = gst_element_get_state(e, nullptr, nullptr, static_cast<GstClockTime>(options.wait.count()) * GST_MSECOND);
        reached = ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL;
      } else {
        reached = ret != GST_STATE_CHANGE_FAILURE;
      }
    }
    end_start(pipeline.get(), gate);
    g_starts.fetch_sub(1);
    return reached;
  };
  try {
    run_off_loop<bool>(std::move(alive), std::move(work), [done = std::move(done)](bool reached) {
      if (done) done(reached);
    });
  } catch (const std::system_error& e) {
    log().error("start_off_loop: no se pudo crear hilo ({})", e.what());
    end_start(pipeline.get(), gate);
    g_starts.fetch_sub(1);
    return false;
  }
  return true;
}

std::size_t starts_in_flight() { return g_starts.load(); }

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

bool toggle_pause(GstElement* pipeline) {
  GST_OBJECT_LOCK(pipeline);
  const bool pausar = GST_STATE_TARGET(pipeline) == GST_STATE_PLAYING;
  GST_OBJECT_UNLOCK(pipeline);
  gst_element_set_state(pipeline, pausar ? GST_STATE_PAUSED : GST_STATE_PLAYING);
  return pausar;
}

}  // namespace ov

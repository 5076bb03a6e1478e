#include "estudio/core/air_loop.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "common/off_loop.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {
namespace {

std::mutex g_thread_mutex;                  // start and stop
std::unique_ptr<LoopThread> g_thread;       // guarded by g_thread_mutex
std::atomic<GMainContext*> g_air{nullptr};  // the running thread's context, read without the mutex

}  // namespace

GMainContext* air_context() {
  GMainContext* air = g_air.load(std::memory_order_acquire);
  return air != nullptr ? air : g_main_context_default();
}

bool running_on_air_thread() {
  GMainContext* air = g_air.load(std::memory_order_acquire);
  return air != nullptr && g_main_context_is_owner(air);
}

void run_on_window(std::function<void()> fn) {
  if (running_on_air_thread()) {
    post_to_window(std::move(fn));
  } else {
    fn();
  }
}

void post_to_air(std::function<void()> fn) {
  GMainContext* air = g_air.load(std::memory_order_acquire);
  if (air == nullptr || g_main_context_is_owner(air)) {
    // Without an air thread the window's loop is the air's: a direct call, as before the thread existed.
    fn();
    return;
  }
  post_to_context(air, std::move(fn));
}

void post_to_window(std::function<void()> fn) { post_to_context(nullptr, std::move(fn)); }

guint add_air_timeout(guint interval_ms, GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_timeout_source_new(interval_ms);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  const guint id = g_source_attach(source, air_context());
  g_source_unref(source);
  return id;
}

void start_air_thread() {
  std::lock_guard lock(g_thread_mutex);
  if (g_thread) return;
  // The pipelines' plugins are loaded off the air: their first use would read their libraries there.
  warm_up_plugins();
  g_thread = std::make_unique<LoopThread>("ov-air");
  g_air.store(g_thread->context(), std::memory_order_release);
}

void stop_air_thread() {
  std::unique_ptr<LoopThread> thread;
  {
    std::lock_guard lock(g_thread_mutex);
    g_air.store(nullptr, std::memory_order_release);
    thread = std::move(g_thread);
  }
  thread.reset();
}

}  // namespace ov

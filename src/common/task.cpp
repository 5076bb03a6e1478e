#include "common/task.hpp"

#include "common/log.hpp"

namespace ov {

std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  auto& p = h.promise();
  if (p.continuation) return p.continuation;
  if (p.detached) h.destroy();
  return std::noop_coroutine();
}

void Task::promise_type::unhandled_exception() {
  if (!detached) {
    exception = std::current_exception();
    return;
  }
  try {
    throw;
  } catch (const std::exception& e) {
    log().error("task: excepción no capturada: {}", e.what());
  } catch (...) {
    log().error("task: excepción no capturada");
  }
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

Task::~Task() {
  if (handle_) handle_.destroy();
}

void spawn(Task task, GMainContext* context) {
  auto handle = task.release();
  if (!handle) return;
  handle.promise().detached = true;
  GSource* source = g_idle_source_new();
  // At the priority of the timers that resume it, not an idle's: on a loaded machine the window's redraws
  // keep the loop busy for seconds, and an idle task (the next item's start) waited all that time.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        std::coroutine_handle<Task::promise_type>::from_address(data).resume();
        return G_SOURCE_REMOVE;
      },
      handle.address(), nullptr);
  g_source_attach(source, context != nullptr ? context : g_main_context_get_thread_default());
  g_source_unref(source);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) const {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        std::coroutine_handle<>::from_address(data).resume();
        return G_SOURCE_REMOVE;
      },
      h.address(), nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

}  // namespace ov

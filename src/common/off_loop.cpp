#include "common/off_loop.hpp"

#include <gio/gio.h>

#include <thread>

namespace ov {

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace detail {

void run_on_thread(std::function<std::function<void()>()> work) {
  GApplication* app = g_application_get_default();
  if (app != nullptr) {
    g_object_ref(app);
    g_application_hold(app);
  }
  auto let_go = [app] {
    if (app != nullptr) {
      g_application_release(app);
      g_object_unref(app);
    }
  };
  try {
    std::thread([let_go, work = std::move(work)]() mutable {
      std::function<void()> finish = work();
      post_to_main([let_go, finish = std::move(finish)] {
        finish();
        let_go();
      });
    }).detach();
  } catch (...) {
    // No thread: nothing runs, and the application is not held for a result that will never come.
    let_go();
    throw;
  }
}

}  // namespace detail
}  // namespace ov

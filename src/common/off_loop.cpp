#include "common/off_loop.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ov {

namespace {

// An idle source's call and its destroy-notify: the function runs once and is freed with the source.
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(fn)), free_function);
}

void post_to_context(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), free_function);
  g_source_attach(source, context);
  g_source_unref(source);
}

LoopThread::LoopThread(std::string name) : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;
  try {
    thread_ = std::thread([this, name = std::move(name), &mutex, &cv, &running] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());  // for stack samples and top
      g_main_context_push_thread_default(context_);
      // Told from inside the loop, so a quit asked right after the constructor cannot come before the run.
      post_to_context(context_, [&mutex, &cv, &running] {
        std::lock_guard lock(mutex);
        running = true;
        cv.notify_one();
      });
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  } catch (...) {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    throw;
  }
  std::unique_lock lock(mutex);
  cv.wait(lock, [&running] { return running; });
}

LoopThread::~LoopThread() {
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

namespace detail {

void run_on_thread(std::function<std::function<void()>()> work) {
  GMainContext* home = g_main_context_ref_thread_default();
  // Only the window's loop keeps the application: the application is not for other threads to hold.
  GApplication* app = home == g_main_context_default() ? g_application_get_default() : nullptr;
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
    std::thread([let_go, home, work = std::move(work)]() mutable {
      std::function<void()> finish = work();
      auto hand_over = [let_go, finish = std::move(finish)] {
        finish();
        let_go();
      };
      if (home == g_main_context_default()) {
        post_to_main(std::move(hand_over));
      } else {
        post_to_context(home, std::move(hand_over));
      }
      g_main_context_unref(home);
    }).detach();
  } catch (...) {
    // No thread: nothing runs, and the application is not held for a result that will never come.
    let_go();
    g_main_context_unref(home);
    throw;
  }
}

}  // namespace detail
}  // namespace ov

#pragma once
// Work that can block (a folder walk, a probe, a large or slow file, an outside program) runs on a
// thread of its own; its result comes back to the main context of the thread that asked (the default
// one for the window, a loop thread's own for code running there), to a receiver that may be gone by
// then. This is the one way the programs do it.

#include <glib.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace ov {

// Whoever receives results owns one: a window, a panel, a dialog. A result is handed over only while
// the token it was posted with still lives.
class Liveness {
 public:
  Liveness() : token_(std::make_shared<char>(0)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  std::weak_ptr<void> watch() const { return token_; }
  // Drops every result still on its way: a newer request supersedes the ones before it.
  void renew() { token_ = std::make_shared<char>(0); }
  // Drops every result still on its way, for good (a receiver that is closing before it is destroyed).
  void end() { token_.reset(); }

 private:
  std::shared_ptr<void> token_;
};

// thread: any. Runs `fn` once on the default main context.
void post_to_main(std::function<void()> fn);

// thread: any. Runs `fn` once on `context` (the default one when null), always later, from a source of
// default priority: a caller holding a lock never finds `fn` running inside it.
void post_to_context(GMainContext* context, std::function<void()> fn);

// A thread that runs a GLib main loop on a context of its own, pushed there as the thread default: sources
// attached to `context()`, timeouts made by `sleep_ms`, bus watches added on the thread and results of
// `run_off_loop` started from it all run there, whatever the default context's loop is doing.
class LoopThread {
 public:
  // Starts the thread; its loop runs once the constructor returns. Throws std::system_error when no thread
  // can be made.
  explicit LoopThread(std::string name);
  // Quits the loop and waits for the thread.
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  GMainContext* context() const { return context_; }
  bool is_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

namespace detail {
// thread: any thread running a main context. `finish` runs on the caller's thread-default context. From
// the default context the default application (if any) is held until `finish` has run, so closing the
// last window never cuts the work in half.
void run_on_thread(std::function<std::function<void()>()> work);
}  // namespace detail

// thread: any thread running a main context. Runs `work` on a thread of its own, then `done` with its
// result on the caller's thread-default context if `alive` still lives then. Throws std::system_error when no thread
// can be made (nothing runs then).
template <class R, class Work, class Done>
void run_off_loop(std::weak_ptr<void> alive, Work work, Done done) {
  detail::run_on_thread([alive = std::move(alive), work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<R>(work());
    return std::function<void()>([alive = std::move(alive), done = std::move(done), result]() mutable {
      if (alive.lock()) done(std::move(*result));
    });
  });
}

// `co_await off_loop(work)` in a task (common/task.hpp): runs `work` on a thread of its own and resumes the task with
// its result on the context the task runs on; meanwhile that context's loop runs on. Without a thread `work` runs
// on the caller's. thread: any thread running a main context.
template <class R>
struct OffLoopAwaiter {
  std::function<R()> work;
  std::shared_ptr<std::optional<R>> result = std::make_shared<std::optional<R>>();
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    auto job = std::make_shared<std::function<R()>>(std::move(work));
    try {
      detail::run_on_thread([job, result = result, h] {
        result->emplace((*job)());
        return std::function<void()>([h] { h.resume(); });
      });
      return true;
    } catch (const std::system_error&) {
      result->emplace((*job)());
      return false;
    }
  }
  R await_resume() { return std::move(**result); }
};
template <class Work>
OffLoopAwaiter<std::invoke_result_t<Work>> off_loop(Work work) {
  return OffLoopAwaiter<std::invoke_result_t<Work>>{std::function<std::invoke_result_t<Work>()>(std::move(work))};
}

}  // namespace ov

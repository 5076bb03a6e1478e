#pragma once
// Sequences that wait (breaks, events, time announcements, streams) run as C++20 coroutines on the
// GLib main loop: `spawn(task())` starts one from an idle source, `co_await sleep_ms(n)` gives the
// loop back until a GLib timeout resumes it. A task stays on the context it was spawned on: its timeouts
// attach to the thread-default context of the thread it runs on. Coroutines are free functions taking parameters by
// value (a capturing lambda would dangle once the coroutine outlives it).
// thread: the thread that runs the task's context.

#include <glib.h>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace ov {

class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool detached = false;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // Awaiting a task runs it to its end inside the awaiting one; its exception is rethrown there.
  struct Awaiter {
    std::coroutine_handle<promise_type> handle;
    bool await_ready() const noexcept { return !handle || handle.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      handle.promise().continuation = awaiting;
      return handle;
    }
    void await_resume() const {
      if (handle && handle.promise().exception) std::rethrow_exception(handle.promise().exception);
    }
  };
  Awaiter operator co_await() const& noexcept { return Awaiter{handle_}; }

  // Gives the coroutine up to the caller: used by `spawn`.
  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

// Starts `task` from an idle source of `context` (the caller's thread-default context when null). The task
// owns itself from then on; an exception escaping it is logged, never fatal.
void spawn(Task task, GMainContext* context = nullptr);

// Resumes the awaiting coroutine from a GLib timeout of the thread-default main context.
struct SleepAwaiter {
  unsigned ms;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleep_ms(unsigned ms) { return SleepAwaiter{ms}; }

// Shared cancellation flag: the canceller and every task holding a copy see the same state.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace ov

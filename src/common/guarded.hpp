#pragma once
// A value behind its own mutex, reached only through a guard: `lock()` waits for it, `try_lock()` never
// waits (streaming threads use it and skip their update when the value is busy).
// Each thread knows how many it holds (`guards_held_here`): whatever it does meanwhile, every other thread that
// wants the value waits for, so a file or a device touched then is a fault that tests look for.

#include <mutex>
#include <utility>

namespace ov {

namespace detail {
inline thread_local int guards_held = 0;
}

// thread: any. How many `Guarded` values this thread holds now.
inline int guards_held_here() { return detail::guards_held; }

template <typename T>
class Guarded {
 public:
  explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Access while held; `unlock()` ends it early.
  class Lock {
   public:
    Lock(std::unique_lock<std::mutex> lk, T& value) : lk_(std::move(lk)), value_(&value) {
      if (lk_.owns_lock()) ++detail::guards_held;
    }
    Lock(Lock&& other) noexcept = default;  // the one left behind owns nothing
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        lk_ = std::move(other.lk_);
        value_ = other.value_;
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { unlock(); }
    bool owns_lock() const { return lk_.owns_lock(); }
    explicit operator bool() const { return owns_lock(); }
    T* operator->() { return value_; }
    T& operator*() { return *value_; }
    void unlock() {
      if (lk_.owns_lock()) {
        lk_.unlock();
        --detail::guards_held;
      }
    }

   private:
    std::unique_lock<std::mutex> lk_;
    T* value_;
  };

  Lock lock() { return Lock(std::unique_lock(mutex_), value_); }
  // thread: any; never blocks. Check `owns_lock()` before touching the value.
  Lock try_lock() { return Lock(std::unique_lock(mutex_, std::try_to_lock), value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace ov

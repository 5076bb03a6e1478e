#pragma once
// Work that can block (a folder walk, a probe, a large or slow file, an outside program) runs on a
// thread of its own; its result comes back to the default main context, to a receiver that may be
// gone by then. This is the one way the programs do it.

#include <functional>
#include <memory>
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

namespace detail {
// thread: main loop. Holds the default application (if any) until `finish` has run on the main loop,
// so closing the last window never cuts the work in half.
void run_on_thread(std::function<std::function<void()>()> work);
}  // namespace detail

// thread: main loop. Runs `work` on a thread of its own, then `done` with its result on the main loop
// if `alive` still lives then. Throws std::system_error when no thread can be made (nothing runs then).
template <class R, class Work, class Done>
void run_off_loop(std::weak_ptr<void> alive, Work work, Done done) {
  detail::run_on_thread([alive = std::move(alive), work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<R>(work());
    return std::function<void()>([alive = std::move(alive), done = std::move(done), result]() mutable {
      if (alive.lock()) done(std::move(*result));
    });
  });
}

}  // namespace ov

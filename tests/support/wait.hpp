#pragma once
// Waiting in tests for something that happens on the main loop, on another thread or in another process: every
// wait has a limit and returns as soon as the condition holds, so a test waits for the event instead of guessing
// how long it takes. To show that something did NOT happen, wait for the event that proves it; where there is
// none, check a bounded quiet period measured from the last event: `EXPECT_FALSE(poll_until(happened, 300ms))`.

#include <chrono>
#include <functional>

namespace ovtest {

// A limit written in seconds (5, 0.3) or as a duration (300ms, 10s).
class Limit {
 public:
  Limit(double seconds) : seconds_(seconds) {}  // NOLINT: implicit on purpose
  template <class Rep, class Period>
  Limit(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit on purpose
      : seconds_(std::chrono::duration<double>(d).count()) {}
  std::chrono::steady_clock::duration duration() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds_));
  }

 private:
  double seconds_;
};

// Runs the default main context until `done()` holds; false when `limit` passes first (`done()` is asked once more
// at the end). The loop never blocks in the context, so sources of other threads' making are seen at once.
bool run_until(const std::function<bool()>& done, Limit limit = 60.0);

// Runs the default main context for `length`.
void run_for(Limit length);

// Dispatches what is ready now on the default main context (at most 200 sources), without waiting.
void iterate();

// Asks `done()` every `step` without touching any main loop (the work runs on other threads or in another
// process); false when `limit` passes first.
bool poll_until(const std::function<bool()>& done, Limit limit = 60.0,
                std::chrono::milliseconds step = std::chrono::milliseconds(5));

}  // namespace ovtest

/*
 * Runs posted jobs on detached worker threads that take them from the front of one deque. Queue
 * and workers share a State under one mutex, and each worker holds its own reference, so State
 * outlives the queue while a job is still running. Adding a job may start a worker, which leaves
 * once nothing waits or the queue is closed. Jobs run with the mutex released, so they may post to
 * the queue themselves.
 */
#include "common/work_queue.hpp"

#include <sched.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace ov {

std::size_t usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The call can fail where the kernel's mask is larger than cpu_set_t; the hardware count then
  // stands in, and that may itself be 0 when unknown.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

struct WorkQueue::State {
  struct Job {
    std::string key;
    std::function<void()> run;
  };

  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Job> waiting;
  std::size_t max_threads = 1;
  std::size_t threads = 0;  // workers alive
  std::size_t running = 0;  // jobs being run
  bool closed = false;
  WithoutThread without_thread = WithoutThread::Drop;

  // thread: a worker of its own.
  static void work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    while (!self->closed && !self->waiting.empty()) {
      std::function<void()> job = std::move(self->waiting.front().run);
      self->waiting.pop_front();
      ++self->running;
      lock.unlock();
      if (job) job();
      // Destroyed while unlocked, so a captured object's destructor may use the queue, and before
      // `running` falls, so wait_idle does not return while captures remain.
      job = nullptr;  // whatever the job holds goes before the next one starts
      lock.lock();
      --self->running;
    }
    // Falls under the same lock that found nothing to take, so a later add cannot count on a
    // worker that is already leaving.
    --self->threads;
    if (self->waiting.empty() && self->running == 0) self->idle.notify_all();
  }
};

WorkQueue::WorkQueue(std::size_t threads, WithoutThread without_thread) : state_(std::make_shared<State>()) {
  state_->max_threads = threads == 0 ? 1 : threads;
  state_->without_thread = without_thread;
}

WorkQueue::~WorkQueue() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiting.clear();
  state_->idle.notify_all();
}

void WorkQueue::post(std::function<void()> job, std::string key) { add(std::move(job), std::move(key), false); }

void WorkQueue::post_front(std::function<void()> job) { add(std::move(job), std::string(), true); }

void WorkQueue::add(std::function<void()> job, std::string key, bool front) {
  std::unique_lock lock(state_->mutex);
  if (!key.empty()) {
    for (auto& queued : state_->waiting) {
      if (queued.key == key) {
        // The new job keeps the old one's place in line. A job already running has left `waiting`,
        // so it is never replaced.
        queued.run = std::move(job);
        return;
      }
    }
  }
  if (front) {
    state_->waiting.push_front(State::Job{std::move(key), std::move(job)});
  } else {
    state_->waiting.push_back(State::Job{std::move(key), std::move(job)});
  }
  if (state_->threads >= state_->max_threads || state_->threads >= state_->waiting.size()) return;
  ++state_->threads;
  try {
    std::thread([self = state_] { State::work(self); }).detach();
  } catch (const std::system_error& e) {
    // Takes back the count raised before the attempt, as no thread exists to lower it.
    --state_->threads;
    if (state_->threads > 0) return;  // a worker still running takes it
    std::deque<State::Job> left;
    left.swap(state_->waiting);
    if (state_->without_thread == WithoutThread::Drop) {
      log().error("WorkQueue: no se pudo crear hilo ({}); {} trabajo(s) descartado(s)", e.what(), left.size());
      return;
    }
    log().error("WorkQueue: no se pudo crear hilo ({}); los trabajos corren en el hilo que los encarga", e.what());
    // Counts the whole batch as one running job, so wait_idle on another thread waits for it
    // although `waiting` is already empty.
    ++state_->running;
    lock.unlock();
    for (auto& j : left) {
      if (j.run) j.run();
    }
    lock.lock();
    --state_->running;
    if (state_->waiting.empty() && state_->running == 0) state_->idle.notify_all();
  }
}

void WorkQueue::clear() {
  std::lock_guard lock(state_->mutex);
  state_->waiting.clear();
  // With a job still running, the notice is left to the worker that finishes last.
  if (state_->running == 0) state_->idle.notify_all();
}

void WorkQueue::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->waiting.empty() && state_->running == 0; });
}

}  // namespace ov

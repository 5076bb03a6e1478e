#include "common/file_jobs.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace ov {

namespace {

struct Job {
  std::string key;
  std::function<void()> run;
};

struct FileWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> waiting;
  bool busy = false;
  bool started = false;

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !waiting.empty(); });
      Job job = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      job.run();
      job.run = nullptr;  // whatever the job holds goes before the next one starts
      lock.lock();
      busy = false;
      if (waiting.empty()) idle.notify_all();
    }
  }
};

// Never destroyed: the worker thread may outlive static destruction at exit.
FileWorker& worker() {
  static auto* w = new FileWorker;
  return *w;
}

}  // namespace

void post_file_job(std::string key, std::function<void()> job) {
  FileWorker& w = worker();
  std::lock_guard lock(w.mutex);
  if (!w.started) {
    w.started = true;
    std::thread([&w] { w.loop(); }).detach();
  }
  for (auto& queued : w.waiting) {
    if (!key.empty() && queued.key == key) {
      queued.run = std::move(job);
      return;
    }
  }
  w.waiting.push_back(Job{std::move(key), std::move(job)});
  w.wake.notify_one();
}

void post_file_edit(std::function<void()> job) { post_file_job(std::string(), std::move(job)); }

void wait_for_file_jobs() {
  FileWorker& w = worker();
  std::unique_lock lock(w.mutex);
  w.idle.wait(lock, [&w] { return w.waiting.empty() && !w.busy; });
}

}  // namespace ov

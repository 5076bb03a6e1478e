#include "common/file_jobs.hpp"

#include <utility>

#include "common/work_queue.hpp"

namespace ov {

namespace {

// Never destroyed: a worker may outlive static destruction at exit. A write must happen even without a
// thread for it.
WorkQueue& file_queue() {
  static auto* q = new WorkQueue(1, WorkQueue::WithoutThread::RunHere);
  return *q;
}

}  // namespace

void post_file_job(std::string key, std::function<void()> job) { file_queue().post(std::move(job), std::move(key)); }

void post_file_edit(std::function<void()> job) { file_queue().post(std::move(job)); }

void wait_for_file_jobs() { file_queue().wait_idle(); }

}  // namespace ov

#pragma once
// Rebuilding the finder's own search index `~/.ovtv/data/locatedb` over the home folder, on a worker thread
// whose outcome the window polls.

#include <memory>
#include <mutex>

namespace ov {

enum class IndexOutcome { Pending, Succeeded, Failed };

// The one value the rebuild's thread and the window share. A fresh cell is made for every rebuild.
// thread: any.
class IndexOutcomeCell {
 public:
  IndexOutcome get() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }
  void set(IndexOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
  }

 private:
  mutable std::mutex mutex_;
  IndexOutcome outcome_ = IndexOutcome::Pending;
};

// Runs the system's `updatedb` for the index over the home folder and stores the outcome in `cell`. No home
// folder, no usable `updatedb` or a non-zero exit fail; the reason is printed on standard error after
// "[buscador] ".
// thread: a worker; blocks until `updatedb` ends.
void rebuild_index(IndexOutcomeCell& cell);

// Starts `rebuild_index` on a detached thread of its own and returns its fresh cell at once. A rebuild still
// running when the program ends is not waited for.
// thread: any; never blocks.
std::shared_ptr<IndexOutcomeCell> start_index_rebuild();

}  // namespace ov

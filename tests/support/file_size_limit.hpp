#pragma once
// Makes writes to regular files fail for a while, as a full disk would, even for root: the process's
// file-size limit (RLIMIT_FSIZE) is lowered and SIGXFSZ ignored, so a write past the limit returns EFBIG
// instead of ending the test. Folder permissions cannot do this in CI, which runs as root.

#include <signal.h>
#include <sys/resource.h>

namespace ovtest {

class FileSizeLimit {
 public:
  // Files can grow to at most `bytes` while the object lives.
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_limit_{};
  struct sigaction old_action_ {};
};

}  // namespace ovtest

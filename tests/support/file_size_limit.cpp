#include "support/file_size_limit.hpp"

#include <gtest/gtest.h>

namespace ovtest {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action_), 0);
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
  rlimit lowered = old_limit_;
  lowered.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
}

FileSizeLimit::~FileSizeLimit() {
  // Only the soft limit moved, so raising it back needs no privilege.
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit_), 0);
  EXPECT_EQ(::sigaction(SIGXFSZ, &old_action_, nullptr), 0);
}

}  // namespace ovtest

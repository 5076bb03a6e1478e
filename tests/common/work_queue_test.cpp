#include "common/work_queue.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// A process that `taskset` or a container keeps to fewer processors than the machine has splits its work in as
// many threads as it may run at once: more only take turns, and take them from the main loop too.
TEST(UsableCpus, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t antes;
  ASSERT_EQ(::sched_getaffinity(0, sizeof antes, &antes), 0);
  const std::size_t todas = static_cast<std::size_t>(CPU_COUNT(&antes));
  EXPECT_EQ(ov::usable_cpus(), todas);

  int primera = 0;
  while (!CPU_ISSET(primera, &antes)) ++primera;
  cpu_set_t una;
  CPU_ZERO(&una);
  CPU_SET(primera, &una);
  ASSERT_EQ(::sched_setaffinity(0, sizeof una, &una), 0);
  const std::size_t con_una = ov::usable_cpus();
  ASSERT_EQ(::sched_setaffinity(0, sizeof antes, &antes), 0);
  EXPECT_EQ(con_una, 1u);
}

}  // namespace

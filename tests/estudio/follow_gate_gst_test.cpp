// A start asked for ahead of a run's end waits at the run's gate and is woken by what ends its wait: the gate opening,
// the run withdrawing it, or a newer start. Each case runs the wait on this thread's loop and ends it one way; the
// wait must end with the start's standing (current or not), never only at its ten-minute bound.
#include <memory>
#include <string>

#include "engine_test_support.hpp"

namespace {
namespace follow_gate {

using ovtest::run_until;

enum class End { Open, Withdraw, NewerStart };

struct Case {
  const char* name;
  End end;
  bool current_after;
};

class FollowGateTest : public ovtest::EngineTest, public ::testing::WithParamInterface<Case> {};

ov::Task wait_at(ov::SharedAppState state, ov::StartRequest req, std::shared_ptr<bool> current,
                 std::shared_ptr<bool> done) {
  co_await ov::until_gate_open(std::move(state), std::move(req), current);
  *done = true;
}

TEST_P(FollowGateTest, TheWaitEndsAsTheGateIsOpenedOrItsStartGivesWay) {
  const Case& c = GetParam();
  make_state({}, 2.0);
  auto gate = std::make_shared<ov::FollowGate>();
  ov::StartRequest req = ov::open_start(state_, 0, std::nullopt, nullptr, gate);
  auto current = std::make_shared<bool>(false);
  auto done = std::make_shared<bool>(false);
  ov::spawn(wait_at(state_, req, current, done));
  // The wait has begun and nothing has ended it yet.
  ASSERT_TRUE(run_until([&] { return static_cast<bool>(gate->wake); }, 10));
  EXPECT_FALSE(*done);
  {
    auto st = state_->lock();
    switch (c.end) {
      case End::Open:
        ov::open_gate(*gate);
        break;
      case End::Withdraw:
        ov::supersede_start(st->decks);
        break;
      case End::NewerStart:
        break;
    }
  }
  if (c.end == End::NewerStart) (void)ov::open_start(state_, 0, std::nullopt, nullptr);
  ASSERT_TRUE(run_until([&] { return *done; }, 30)) << "the wait was not woken";
  EXPECT_EQ(*current, c.current_after);
  EXPECT_FALSE(static_cast<bool>(gate->wake)) << "the ended wait is still reachable from the gate";
}

INSTANTIATE_TEST_SUITE_P(Ends, FollowGateTest,
                         ::testing::Values(Case{"Opened", End::Open, true}, Case{"Withdrawn", End::Withdraw, false},
                                           Case{"NewerStart", End::NewerStart, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace follow_gate
}  // namespace

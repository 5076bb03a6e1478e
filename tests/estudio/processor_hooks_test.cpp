/*
 * Covers how settings travel from a publish call to a running audio probe: into the file at once,
 * then into the shared master processor, and from there into the probe's own processor once the
 * change counter has moved. The counter may move only after the master has the change, because a
 * probe notes the counter when it copies. Locks are held from a second thread to show that
 * publishing and audio go on while a lock is busy. Deferred handovers run on the main loop, so the
 * tests must turn that loop before they can see them.
 */
#include "estudio/processor/processor_hooks.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "processor_oracle.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

using ov::DspParams;
using ov::ProcessorConfig;

// Holds a mutex on a thread of its own (as a streaming thread would) until released.
class HeldElsewhere {
 public:
  // Returns only once the thread owns the mutex, so callers can rely on it being busy. A separate
  // thread is needed because trying a std::mutex the calling thread already owns is undefined. The
  // mutex must outlive this object.
  explicit HeldElsewhere(std::mutex& m) {
    std::promise<void> held;
    auto ready = held.get_future();
    thread_ = std::thread([this, &m, held = std::move(held)]() mutable {
      std::unique_lock lock(m);
      held.set_value();
      std::unique_lock wait(gate_);
      // The predicate handles spurious wake-ups and a release that comes before the wait starts.
      cv_.wait(wait, [this] { return released_; });
    });
    ready.wait();
  }
  void release() {
    // Makes a second call harmless: after an explicit release the destructor finds no thread left
    // to join.
    if (!thread_.joinable()) return;
    {
      std::lock_guard l(gate_);
      released_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  ~HeldElsewhere() { release(); }

 private:
  std::mutex gate_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

class ProcessorHooksTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    master_ = nullptr;
    ov::setup_processor_master();
    // Sharing ownership lets the tests lock and inspect the same master that publishing writes to.
    master_ = ov::PROC_DSP().dsp;
  }
  static ProcessorConfig with_threshold(float thr) {
    ProcessorConfig c;
    for (auto& b : c.bands) b.threshold_db = thr;
    return c;
  }
  ov::SharedDsp master_;
};

TEST_F(ProcessorHooksTest, StartUpSetsTheMasterAndTheSwitchFromTheFile) {
  for (const bool enabled : {true, false}) {
    ProcessorConfig saved = with_threshold(-30);
    saved.enabled = enabled;
    ASSERT_TRUE(saved.guardar().ok());
    // Holding on to the old master keeps its address from being reused, so the pointer comparison
    // below is a true test of replacement.
    const ov::SharedDsp earlier = ov::PROC_DSP().dsp;
    const ov::SharedDsp kept = ov::setup_processor_master();
    ASSERT_NE(ov::PROC_DSP().dsp, nullptr);
    EXPECT_NE(ov::PROC_DSP().dsp, earlier) << "an earlier master is replaced";
    EXPECT_EQ(ov::PROC_DSP().dsp->dsp.config(), ov::dsp_params(saved));
    EXPECT_EQ(ov::PROC_ENABLED.load(), enabled);
    EXPECT_EQ(kept, enabled ? ov::PROC_DSP().dsp : nullptr) << "the player keeps the master only while on";
  }
}

TEST_F(ProcessorHooksTest, PublishSavesHandsOverAndCounts) {
  const auto before = ov::PROC_CFG_VER.load();
  const ProcessorConfig c = with_threshold(-25);
  ASSERT_TRUE(ov::publish_processor_config(c).ok());
  EXPECT_EQ(ProcessorConfig::cargar(), c);
  EXPECT_EQ(master_->dsp.config(), ov::dsp_params(c));
  EXPECT_EQ(ov::PROC_CFG_VER.load(), before + 1);
}

// The handover needs both the slot's lock and the master's, so each is held in turn. Two changes
// are published meanwhile: -40 is overtaken by -41, and the counter rises by one, not two.
TEST_F(ProcessorHooksTest, ABusyMasterGetsTheNewestChangeLaterAndTheCounterWaitsForIt) {
  for (const bool hold_slot : {true, false}) {
    SCOPED_TRACE(hold_slot ? "PROC_DSP held" : "master held");
    const auto before = ov::PROC_CFG_VER.load();
    {
      HeldElsewhere busy(hold_slot ? ov::PROC_DSP().mutex : master_->mutex);
      ASSERT_TRUE(ov::publish_processor_config(with_threshold(-40)).ok());
      ASSERT_TRUE(ov::publish_processor_config(with_threshold(-41)).ok());
      EXPECT_EQ(ProcessorConfig::cargar(), with_threshold(-41)) << "the file does not wait";
      // Gives pending work on the main loop a chance to run while the lock is still held; it must
      // not move the counter.
      ovtest::iterate();
      EXPECT_EQ(ov::PROC_CFG_VER.load(), before) << "no probe may look for a change the master lacks";
    }
    ASSERT_TRUE(ovtest::run_until([&] { return ov::PROC_CFG_VER.load() != before; }, 60));
    EXPECT_EQ(ov::PROC_CFG_VER.load(), before + 1) << "one change, the newest";
    std::lock_guard l(master_->mutex);
    EXPECT_EQ(master_->dsp.config(), ov::dsp_params(with_threshold(-41)));
  }
}

TEST_F(ProcessorHooksTest, ProbeCopiesOnlyWhenEveryLockIsFreeAndNotesTheCounterOnlyThen) {
  ProcessorConfig own = with_threshold(-10);  // "enabled" false: the switch alone decides
  // Starts with the current counter value, so the first block finds no change and runs on its own
  // threshold of -10.
  ov::DspProbeData data{ov::nuevo_shared_dsp(own), ov::PROC_CFG_VER.load()};
  std::vector<float> block = ovtest::programme(0.02), reference = block;
  ASSERT_TRUE(ov::run_dsp_probe(data, block.data(), block.size()));
  ov::DspProcessor direct(own);
  direct.set_enabled(true);
  direct.process_block(reference.data(), reference.size());
  EXPECT_EQ(block, reference) << "processed in place although its settings say off";

  ASSERT_TRUE(ov::offer_processor_params(ov::dsp_params(with_threshold(-33))));
  const auto ver = ov::PROC_CFG_VER.load();
  for (std::mutex* m : {&ov::PROC_DSP().mutex, &master_->mutex}) {
    HeldElsewhere busy(*m);
    EXPECT_TRUE(ov::run_dsp_probe(data, block.data(), block.size())) << "audio goes on meanwhile";
    // The old counter value must remain while the copy is put off. Had it been noted already,
    // later blocks would see nothing new and the change would be lost to this probe.
    EXPECT_NE(data.seen_cfg_ver, ver);
    EXPECT_EQ(data.dsp->dsp.config().bands[0].threshold_db, -10.0f);
  }
  EXPECT_TRUE(ov::run_dsp_probe(data, block.data(), block.size()));
  EXPECT_EQ(data.seen_cfg_ver, ver);
  EXPECT_EQ(data.dsp->dsp.config().bands[0].threshold_db, -33.0f);

  const std::vector<float> untouched = block;
  // Now the probe's own processor is the busy one. Without it nothing can be processed, so the
  // call reports false.
  HeldElsewhere busy(data.dsp->mutex);
  EXPECT_FALSE(ov::run_dsp_probe(data, block.data(), block.size()));
  EXPECT_EQ(block, untouched) << "a busy processor lets the block pass as it was";
}

}  // namespace

// The streaming thread's work never allocates: a counting malloc stands in for the C library's own
// in this test program and counts only on the thread that asks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "estudio/processor/processor_hooks.hpp"
#include "processor_oracle.hpp"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  if (counting) ++allocations;
  return __libc_malloc(size);
}

namespace {

// Allocations made while `f` runs on this thread.
template <class F>
int allocations_in(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

TEST(ProcessorAllocation, StreamingWorkAllocatesNothing) {
  void* (*volatile alloc)(std::size_t) = std::malloc;
  EXPECT_EQ(allocations_in([&] { std::free(alloc(16)); }), 1) << "the counter sees allocations";

  ov::ProcessorConfig two;
  two.num_bands = 2;
  ov::ProcessorConfig six = ovtest::hard_bass();
  const ov::DspParams p2 = ov::dsp_params(two), p6 = ov::dsp_params(six);
  ov::DspProcessor dsp(two);
  dsp.set_enabled(true);
  std::vector<float> block = ovtest::programme(0.05);
  EXPECT_EQ(allocations_in([&] { dsp.process_block(block.data(), block.size()); }), 0);
  EXPECT_EQ(allocations_in([&] { dsp.update_config(p6); }), 0) << "2 to 6 bands";
  EXPECT_EQ(allocations_in([&] { dsp.process_block(block.data(), block.size()); }), 0);
  EXPECT_EQ(allocations_in([&] { dsp.update_config(p2); }), 0);

  {
    std::lock_guard lock(ov::PROC_DSP().mutex);
    ov::PROC_DSP().dsp = ov::nuevo_shared_dsp(six);
  }
  ov::DspProbeData data{ov::nuevo_shared_dsp(two), ov::PROC_CFG_VER.load()};
  ASSERT_TRUE(ov::offer_processor_params(p6));
  EXPECT_EQ(allocations_in([&] { ov::run_dsp_probe(data, block.data(), block.size()); }), 0) << "the probe's copy";
  EXPECT_EQ(data.seen_cfg_ver, ov::PROC_CFG_VER.load());
  EXPECT_EQ(data.dsp->dsp.band_count(), 6u);
}

}  // namespace

// The processor's probe in a real pipeline (audiotestsrc ! capsfilter ! appsink): the switch, the
// sameness with the engine run directly, and the moment a settings change reaches a running pipeline.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "estudio/processor/processor_hooks.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

using ov::ProcessorConfig;
using Buffers = std::vector<std::vector<float>>;

constexpr int kBuffers = 24;

struct PipelineDeleter {
  void operator()(GstElement* p) const {
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

Pipeline make_pipeline() {
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(
      "audiotestsrc wave=sine freq=170 volume=0.9 samplesperbuffer=1024 num-buffers=24 "
      "! capsfilter name=caps caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved "
      "! appsink name=sink sync=false max-buffers=1",
      &err);
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
  return Pipeline(p);
}

void add_probe(GstElement* pipeline, ov::SharedDsp dsp) {
  GstElement* caps = gst_bin_get_by_name(GST_BIN(pipeline), "caps");
  GstPad* pad = gst_element_get_static_pad(caps, "src");
  ov::install_dsp_probe(pad, std::move(dsp));
  gst_object_unref(pad);
  gst_object_unref(caps);
}

// Plays to the end, calling `after(k)` once buffer k has been taken.
Buffers pull_all(GstElement* pipeline, const std::function<void(int)>& after = {}) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Buffers out;
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(s);
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      const auto* f = reinterpret_cast<const float*>(map.data);
      out.emplace_back(f, f + map.size / sizeof(float));
      gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(s);
    if (after) after(static_cast<int>(out.size()) - 1);
  }
  gst_object_unref(sink);
  return out;
}

// What the engine makes of `input` run directly, buffer by buffer, taking `change` before buffer `at`.
Buffers direct(Buffers input, const ProcessorConfig& cfg, const ProcessorConfig& change = {}, int at = -1) {
  ov::DspProcessor dsp(cfg);
  dsp.set_enabled(true);
  for (int k = 0; k < static_cast<int>(input.size()); ++k) {
    if (k == at) {
      dsp.update_config(change);
      dsp.set_enabled(true);
    }
    dsp.process_block(input[static_cast<std::size_t>(k)].data(), input[static_cast<std::size_t>(k)].size());
  }
  return input;
}

// The first buffer taken with the change; fails unless every buffer matches the engine taking it there.
int change_lands_at(const Buffers& out, const Buffers& input, const ProcessorConfig& before,
                    const ProcessorConfig& after) {
  const Buffers unchanged = direct(input, before);
  int at = 0;
  while (at < static_cast<int>(out.size()) &&
         out[static_cast<std::size_t>(at)] == unchanged[static_cast<std::size_t>(at)])
    ++at;
  EXPECT_EQ(out, direct(input, before, after, at));
  return at;
}

class ProcessorPipelineTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ov::setup_processor_master();
    ov::PROC_ENABLED = true;
    Pipeline plain = make_pipeline();
    input_ = pull_all(plain.get());
    ASSERT_EQ(input_.size(), static_cast<std::size_t>(kBuffers));
  }
  void TearDown() override {
    ov::PROC_ENABLED = false;
    TempHomeTest::TearDown();
  }
  static ProcessorConfig louder() {
    ProcessorConfig c;
    c.input_gain_db = 6;
    for (auto& b : c.bands) b.threshold_db = -30;
    return c;
  }
  Buffers input_;
};

TEST_F(ProcessorPipelineTest, SwitchOffPassesBitExactAndOnMatchesTheEngine) {
  ov::PROC_ENABLED = false;
  Pipeline off = make_pipeline();
  add_probe(off.get(), nullptr);
  EXPECT_EQ(pull_all(off.get()), input_);

  ov::PROC_ENABLED = true;
  Pipeline on = make_pipeline();
  add_probe(on.get(), ov::nuevo_shared_dsp(louder()));  // its own settings say off: the switch decides
  const Buffers got = pull_all(on.get());
  EXPECT_NE(got, input_);
  EXPECT_EQ(got, direct(input_, louder()));
}

TEST_F(ProcessorPipelineTest, APublishedChangeReachesARunningPipelineAtItsNextBuffers) {
  Pipeline p = make_pipeline();
  add_probe(p.get(), nullptr);  // from the saved file: the defaults
  const Buffers out = pull_all(p.get(), [](int k) {
    if (k == 3) {
      ASSERT_TRUE(ov::publish_processor_config(louder()).ok());
    }
  });
  // One buffer may wait in the sink and one be on its way when the change is published.
  const int at = change_lands_at(out, input_, ProcessorConfig{}, louder());
  EXPECT_GE(at, 4);
  EXPECT_LE(at, 6);
}

TEST_F(ProcessorPipelineTest, AChangeMadeWhileTheMasterSlotIsHeldLandsAfterRelease) {
  std::mutex gate;
  std::condition_variable cv;
  bool release = false;
  std::thread holder;
  std::uint64_t counter_while_held = 0;
  Pipeline p = make_pipeline();
  add_probe(p.get(), nullptr);
  const Buffers out = pull_all(p.get(), [&](int k) {
    if (k == 3) {
      std::promise<void> held;
      auto ready = held.get_future();
      holder = std::thread([&, held = std::move(held)]() mutable {
        std::unique_lock slot(ov::PROC_DSP().mutex);
        held.set_value();
        std::unique_lock wait(gate);
        cv.wait(wait, [&] { return release; });
      });
      ready.wait();
      counter_while_held = ov::PROC_CFG_VER.load();
      ASSERT_TRUE(ov::publish_processor_config(louder()).ok());
    }
    if (k == 12) {
      EXPECT_EQ(ov::PROC_CFG_VER.load(), counter_while_held);
      {
        std::lock_guard l(gate);
        release = true;
      }
      cv.notify_one();
      holder.join();
      // The 20 ms retry runs on the main loop.
      ovtest::run_until([&] { return ov::PROC_CFG_VER.load() != counter_while_held; }, 60);
    }
  });
  const int at = change_lands_at(out, input_, ProcessorConfig{}, louder());
  EXPECT_GE(at, 13) << "nothing changed while the slot was held";
  EXPECT_LE(at, 15);
}

}  // namespace

// Pipelines of the audio engine on the rig's null sink: the output the settings choose, the chain's
// fixed format, volume limits, level readings on the meter scale, and waiting for a one-shot or a
// watched pipeline to end.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "engine_test_support.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/path_helpers.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

class AudioEngineTest : public ovtest::EngineTest {};

// Direct children of a pipeline made by `factory`.
std::vector<GstElement*> children_of(GstElement* pipeline, const char* factory) {
  std::vector<GstElement*> out;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    if (g_strcmp0(GST_OBJECT_NAME(gst_element_get_factory(e)), factory) == 0) out.push_back(e);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

std::string device_of(GstElement* pipeline) {
  auto pulse = children_of(pipeline, "pulsesink");
  if (pulse.empty()) return children_of(pipeline, "autoaudiosink").empty() ? "?" : "auto";
  gchar* dev = nullptr;
  g_object_get(pulse[0], "device", &dev, nullptr);
  std::string out = dev != nullptr ? dev : "";
  g_free(dev);
  return out;
}

TEST_F(AudioEngineTest, SettingsChooseTheOutputOfEachChain) {
  struct Case {
    const char* config;
    const char* main;
    const char* cue;
  };
  const Case cases[] = {
      {"ov_main\nov_cue\n", "ov_main", "ov_cue"},
      {"\nov_cue\n", "auto", "ov_cue"},
      {"ov_main\n\n", "ov_main", "auto"},
      {"", "auto", "auto"},
  };
  for (const auto& c : cases) {
    write_file(data() / "tmp" / "ovtv.config", c.config);
    auto main = ov::build_pipeline("file:///nowhere.wav", nullptr, 1.0);
    ASSERT_TRUE(main) << main.error();
    EXPECT_EQ(device_of(main->get()), c.main) << c.config;
    auto cue = ov::build_pipeline_cue("file:///nowhere.wav");
    ASSERT_TRUE(cue) << cue.error();
    EXPECT_EQ(device_of(cue->get()), c.cue) << c.config;
    EXPECT_TRUE(children_of(cue->get(), "level").empty()) << "the cue chain has no meter";
  }
}

TEST_F(AudioEngineTest, ChainHandsTheProcessorInterleavedFloatStereoAt48k) {
  auto built = ov::build_pipeline("file:///nowhere.wav", nullptr, 1.0);
  ASSERT_TRUE(built) << built.error();
  const auto caps = children_of(built->get(), "capsfilter");
  ASSERT_EQ(caps.size(), 1u);
  GstCaps* filter = nullptr;
  g_object_get(caps[0], "caps", &filter, nullptr);
  ov::GstCapsPtr expected(gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved"));
  EXPECT_TRUE(gst_caps_is_equal(filter, expected.get())) << gst_caps_to_string(filter);
  gst_caps_unref(filter);
  EXPECT_EQ(children_of(built->get(), "level").size(), 1u);
}

TEST_F(AudioEngineTest, PipelineVolumeStaysWithinZeroAndOne) {
  auto built = ov::build_pipeline("file:///nowhere.wav", nullptr, 0.5);
  ASSERT_TRUE(built);
  const std::pair<double, double> cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {NAN, 0.0}};
  for (const auto& [given, set] : cases) {
    ov::set_pipeline_volume(built->get(), given);
    double v = -1;
    g_object_get(children_of(built->get(), "volume")[0], "volume", &v, nullptr);
    EXPECT_NEAR(v, set, 1e-6) << given;
  }
}

bool make_mono_tone(const std::filesystem::path& path, double amplitude, double secs) {
  const int buffers = static_cast<int>(secs * 44100 / 1024);
  const std::string desc = "audiotestsrc wave=sine freq=440 samplesperbuffer=1024 volume=" + std::to_string(amplitude) +
                           " num-buffers=" + std::to_string(buffers) +
                           " ! audio/x-raw,channels=1,rate=44100 ! wavenc ! filesink location=\"" + path.string() +
                           "\"";
  GstElement* p = gst_parse_launch(desc.c_str(), nullptr);
  if (p == nullptr) return false;
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return ok;
}

TEST_F(AudioEngineTest, DeckMetersReadMinusTenDbfsAsPoint851AndMonoOnBothSides) {
  // A sine whose RMS is -10 dBFS has a peak of sqrt(2) * 10^(-10/20).
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, -0.5);
  const auto stereo = home() / "stereo.wav";
  const auto mono = home() / "mono.wav";
  ASSERT_TRUE(ovtest::make_tone(stereo, 440, 2, ovtest::AudioFormat::Wav, amplitude));
  ASSERT_TRUE(make_mono_tone(mono, amplitude, 2));
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  for (const auto& file : {stereo, mono}) {
    make_state({track(file)}, 1.0);
    ov::on_startup_timer(state_);
    ASSERT_TRUE(await_start());
    {
      auto m = state_->meters()->lock();
      m->vu_left = m->vu_right = 0;
    }
    // The meters read the tone once it has played a while: waited for, so a late first reading is not a fault.
    EXPECT_TRUE(run_until(
        [&] {
          auto m = state_->meters()->lock();
          return std::abs(m->rms_db_left + 10.0) < 0.3 && std::abs(m->vu_left - 40.0 / 47.0) < 0.01;
        },
        60))
        << file;
    {
      auto m = state_->meters()->lock();
      EXPECT_NEAR(m->rms_db_left, -10.0, 0.3) << file;
      EXPECT_NEAR(m->vu_left, 40.0 / 47.0, 0.01) << file;
      EXPECT_NEAR(m->vu_right, m->vu_left, 0.005) << file;
      EXPECT_NEAR(m->rms_db_right, m->rms_db_left, 0.1) << file;
    }
    ov::action_stop(*state_->lock(), ov::ActiveDeck::B);
  }
}

struct Waited {
  bool done = false;
};

ov::Task await_end(ov::SharedElement p, ov::SharedAppState s, Waited* w) {
  co_await ov::wait_pipeline_eos(std::move(p), std::move(s));
  w->done = true;
}

TEST_F(AudioEngineTest, WaitForEndSeesTheEndWhoeverReadsTheBus) {
  const auto short_tone = home() / "short.wav";
  ASSERT_TRUE(ovtest::make_tone(short_tone, 660, 0.4));
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  make_state({}, 1.0);
  struct Case {
    const char* what;
    bool deck_watch;
  };
  for (const Case c : {Case{"one-shot handler", false}, Case{"deck watch (the bus's only reader)", true}}) {
    auto built = ov::build_pipeline(ov::path_to_uri(short_tone.string()), nullptr, 1.0);
    ASSERT_TRUE(built);
    ov::SharedElement p = ov::share_element(std::move(built).value());
    if (c.deck_watch) {
      ov::attach_level_watch(p.get(), state_);
    } else {
      ov::attach_level_watch_comm(p.get(), state_);
    }
    state_->meters()->lock()->rms_db_left = -100;
    gst_element_set_state(p.get(), GST_STATE_PLAYING);
    Waited w;
    ov::spawn(await_end(p, state_, &w));
    EXPECT_TRUE(run_until([&] { return w.done; }, 60)) << c.what;
    EXPECT_GT(state_->meters()->lock()->rms_db_left, -40) << c.what << ": levels reached the state";
    ov::shutdown_pipeline(p);
  }
}

TEST_F(AudioEngineTest, WaitForEndStopsOnRequest) {
  const auto long_tone = home() / "long.wav";
  ASSERT_TRUE(ovtest::make_tone(long_tone, 440, 10));
  make_state({}, 1.0);
  auto built = ov::build_pipeline(ov::path_to_uri(long_tone.string()), nullptr, 1.0);
  ASSERT_TRUE(built);
  ov::SharedElement p = ov::share_element(std::move(built).value());
  ov::attach_level_watch_comm(p.get(), state_);
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  state_->lock()->sequencer.stop_requested = true;
  Waited w;
  ov::spawn(await_end(p, state_, &w));
  ASSERT_TRUE(run_until([&] { return w.done; }, 60));
  // The first check comes 50 ms after the start: the wait is over while the 10 s tone still plays.
  gint64 played = -1;
  EXPECT_TRUE(gst_element_query_position(p.get(), GST_FORMAT_TIME, &played));
  EXPECT_LT(played, 9 * GST_SECOND) << "the wait ran on to the tone's end";
  ov::shutdown_pipeline(p);
}

// A break's next item is prerolled while the current one plays and can wait seconds before its turn. On
// PulseAudio such a pipeline used to sound as many seconds late as it had waited: dead air in the break.
TEST_F(AudioEngineTest, APipelineHeldPrerolledSoundsAsSoonAsItPlays) {
  const auto first = home() / "first.wav";
  const auto held = home() / "held.wav";
  const auto fresh = home() / "fresh.wav";
  ASSERT_TRUE(ovtest::make_tone(first, 440, 0.5));
  ASSERT_TRUE(ovtest::make_tone(held, 1320, 0.5));
  ASSERT_TRUE(ovtest::make_tone(fresh, 880, 0.5));
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_recorded(rec, 0.5));
  auto play = [](const std::filesystem::path& f) {
    auto built = ov::build_pipeline(ov::path_to_uri(f.string()), nullptr, 1.0);
    EXPECT_TRUE(built);
    return built ? ov::share_element(std::move(built).value()) : ov::SharedElement{};
  };
  ov::SharedElement a = play(first);
  ov::SharedElement b = play(held);
  ov::SharedElement c = play(fresh);
  ASSERT_TRUE(a && b && c);
  gst_element_set_state(b.get(), GST_STATE_PAUSED);
  ASSERT_EQ(gst_element_get_state(b.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  gst_element_set_state(a.get(), GST_STATE_PLAYING);
  run_for(2.5);
  ov::play_on_arrival(b.get());
  gst_element_set_state(b.get(), GST_STATE_PLAYING);
  ASSERT_NE(gst_element_get_state(b.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
  // Only once the held one plays does a pipeline that never waited start, from nothing: the held one, which had
  // all its sound ready, is heard no later than that one. Held back by the time it waited, it came seconds after.
  gst_element_set_state(c.get(), GST_STATE_PLAYING);
  EXPECT_TRUE(ovtest::run_until_tone(rec, 1320, 0.2)) << ovtest::describe(rec.heard());
  EXPECT_TRUE(ovtest::run_until_tone(rec, 880, 0.2)) << ovtest::describe(rec.heard());
  rec.stop();
  ov::shutdown_pipeline(a);
  ov::shutdown_pipeline(b);
  ov::shutdown_pipeline(c);
  const auto samples = rec.samples();
  auto onset = [&](double freq) {
    for (double t = 0; t + 0.02 <= static_cast<double>(samples.size()) / 48000; t += 0.01)
      if (ovtest::tone_level(samples, t, 0.02, freq) > 0.1) return t;
    return -100.0;
  };
  EXPECT_GT(onset(440), 0) << "the first tone was not heard";
  EXPECT_GT(onset(880), 0) << "the fresh tone was not heard";
  EXPECT_LE(onset(1320), onset(880)) << "the held pipeline sounded " << onset(1320) - onset(880)
                                     << " s after one that started after it";
}

// An allocator that counts the blocks it has handed out and not yet taken back.
template <class T>
struct CountingAllocator {
  using value_type = T;
  int* live;
  explicit CountingAllocator(int* counter) : live(counter) {}
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}  // implicit: the library rebinds it
  T* allocate(std::size_t n) {
    ++*live;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --*live;
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingAllocator<U>& other) const {
    return live == other.live;
  }
};

TEST(LevelWatchTest, ARefusedSecondWatchLeavesNothingBehind) {
  int live = 0;
  {
    // The state's block goes back only when no watch data refers to it any more.
    ov::SharedAppState state =
        std::allocate_shared<ov::GuardedAppState>(CountingAllocator<ov::GuardedAppState>(&live), ov::AppState{});
    ov::GstElementPtr pipeline = ov::sink_element(gst_pipeline_new(nullptr));
    ov::attach_level_watch(pipeline.get(), state);
    ov::attach_level_watch(pipeline.get(), state);  // the bus already has its watch
    ov::shutdown_pipeline(std::move(pipeline));
    ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }, 60));
  }
  EXPECT_EQ(live, 0);
}

// The meters have a lock of their own: a reading reaches them while another thread holds the rest of
// the state, through either handler (the deck watch on the main loop, the one-shot's on the posting thread).
TEST(LevelWatchTest, AReadingReachesTheMetersWhileAnotherThreadHoldsTheState) {
  for (const bool deck_watch : {true, false}) {
    SCOPED_TRACE(deck_watch ? "deck watch" : "one-shot handler");
    ov::SharedAppState state = ov::make_shared_app_state(ov::AppState{});
    ov::GstElementPtr pipeline = ov::sink_element(gst_pipeline_new(nullptr));
    if (deck_watch) {
      ov::attach_level_watch(pipeline.get(), state);
    } else {
      ov::attach_level_watch_comm(pipeline.get(), state);
    }
    GstStructure* reading = gst_structure_new_from_string("level, rms=(double)< -20.0, -30.0 >");
    ASSERT_NE(reading, nullptr);
    std::promise<void> held;
    std::promise<void> release;
    std::future<void> released = release.get_future();
    std::thread holder([&] {
      auto st = state->lock();
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
    gst_element_post_message(pipeline.get(), gst_message_new_element(GST_OBJECT(pipeline.get()), reading));
    const bool reached = run_until([&] { return state->meters()->lock()->rms_db_left == -20.0; }, 60);
    release.set_value();
    holder.join();
    EXPECT_TRUE(reached) << "the reading waited for the state's lock and was dropped";
    EXPECT_DOUBLE_EQ(state->meters()->lock()->rms_db_right, -30.0);
    ov::shutdown_pipeline(std::move(pipeline));
  }
  EXPECT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }, 60));
}

// With no thread to spare, the pipeline is still stopped (on the caller's thread): never left playing.
TEST(ShutdownPipelineDeathTest, StopsThePipelineEvenWhenNoThreadCanStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ov::GstElementPtr owned = ov::sink_element(gst_parse_launch("audiotestsrc is-live=true ! fakesink", nullptr));
        GstElement* pipeline = GST_ELEMENT(gst_object_ref(owned.get()));  // to look at it afterwards
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND);
        // Every new thread now asks for a stack larger than the address space.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, std::size_t{1} << 50);
        pthread_setattr_default_np(&attr);
        ov::shutdown_pipeline(std::move(owned));
        GstState now = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline, &now, nullptr, 0);
        std::_Exit(now == GST_STATE_NULL && ov::shutdowns_in_flight() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

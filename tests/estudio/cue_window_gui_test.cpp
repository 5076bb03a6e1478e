// Pre-listening on the cue output: the sound reaches only the cue sink, the window shows the length,
// closes itself at the end, and each window lets go only of its own pipeline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "common/pipeline_release.hpp"
#include "engine_test_support.hpp"
#include "estudio/ui/cue_window.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::run_for;
using ovtest::run_until;

// A WAV of `seconds` of a square tone, 8-bit mono at 2 kHz: an hour fits in a few megabytes.
void write_long_wav(const fs::path& path, std::uint32_t seconds) {
  const std::uint32_t rate = 2000;
  const std::uint32_t n = rate * seconds;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + n);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate);
  u16(1);
  u16(8);
  out.write("data", 4);
  u32(n);
  std::string block(rate, '\0');
  for (std::uint32_t i = 0; i < rate; ++i) block[i] = static_cast<char>((i / 5) % 2 ? 200 : 56);
  for (std::uint32_t s = 0; s < seconds; ++s) out.write(block.data(), rate);
}

double peak(const std::vector<ovtest::LevelWindow>& w) {
  double p = 0;
  for (const auto& x : w) p = std::max(p, x.peak);
  return p;
}

Gtk::Label* time_label(Gtk::Window* w) {
  std::function<Gtk::Label*(Gtk::Widget*)> find = [&](Gtk::Widget* x) -> Gtk::Label* {
    if (auto* l = dynamic_cast<Gtk::Label*>(x); l != nullptr && l->has_css_class("time-label")) return l;
    for (auto* c = x->get_first_child(); c != nullptr; c = c->get_next_sibling())
      if (auto* l = find(c)) return l;
    return nullptr;
  };
  return find(w);
}

class CueWindowGui : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    loop_is_the_windows_too();
    app();
    state_ = ov::make_shared_app_state(ov::AppState{});
  }
  void TearDown() override {
    for (auto* w : Gtk::Window::list_toplevels()) w->close();
    run_for(0.1);
    state_.reset();
    EngineTest::TearDown();
  }
  ov::SharedAppState state_;
};

TEST(CueTimeText, TotalIsAtLeastOneSecond) {
  EXPECT_EQ(ov::cue_time_text(0, 3725), "00:00 / 01:02:05");
  EXPECT_EQ(ov::cue_time_text(0, 0), "00:00 / 00:01");
  EXPECT_EQ(ov::cue_time_text(61, 120), "01:01 / 02:00");
}

TEST_F(CueWindowGui, PlaysOnlyOnTheCueSinkAndShowsTheLength) {
  const fs::path file = home() / "largo #1.wav";
  write_long_wav(file, 3725);
  ovtest::MonitorRecorder cue("ov_cue");
  ovtest::MonitorRecorder main_out("ov_main");
  ASSERT_TRUE(cue.start());
  ASSERT_TRUE(main_out.start());
  Gtk::Window* w = ov::on_queue_cue_clicked(file.string(), "largo", nullptr, nullptr, state_);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_title(), "🎧 CUE: largo");
  Gtk::Label* label = time_label(w);
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(run_until([&] { return label->get_text() == "00:00 / 01:02:05"; }, 60)) << label->get_text();
  EXPECT_TRUE(ovtest::run_until_heard(cue, [](const std::vector<ovtest::LevelWindow>& w) { return peak(w) > 0.1; }));
  // As long again on the main output, where nothing may sound.
  EXPECT_TRUE(ovtest::run_until_recorded(main_out, cue.seconds()));
  const auto on_cue = cue.stop();
  const auto on_main = main_out.stop();
  EXPECT_GT(peak(on_cue), 0.1);
  EXPECT_LT(peak(on_main), 0.01);
  EXPECT_TRUE(state_->lock()->pipelines.cue);
}

TEST_F(CueWindowGui, ClosingTheOlderWindowKeepsTheNewerPlayingAndEndClosesTheWindow) {
  const fs::path a = home() / "a.wav";
  const fs::path b = home() / "b.wav";
  ASSERT_TRUE(ovtest::make_tone(a, 440, 4));
  ASSERT_TRUE(ovtest::make_tone(b, 660, 1));
  Gtk::Window* first = ov::on_queue_cue_clicked(a.string(), "a", nullptr, nullptr, state_);
  ASSERT_NE(first, nullptr);
  run_for(0.3);
  const ov::SharedElement first_pipeline = state_->lock()->pipelines.cue;
  Gtk::Window* second = ov::on_queue_cue_clicked(b.string(), "b", nullptr, nullptr, state_);
  ASSERT_NE(second, nullptr);
  const ov::SharedElement second_pipeline = state_->lock()->pipelines.cue;
  EXPECT_NE(first_pipeline, second_pipeline);
  first->close();
  run_for(0.2);
  {
    auto st = state_->lock();
    EXPECT_EQ(st->pipelines.cue, second_pipeline) << "closing the older window left the newer one alone";
  }
  GstState gs = GST_STATE_NULL;
  gst_element_get_state(second_pipeline.get(), &gs, nullptr, 60 * GST_SECOND);
  EXPECT_EQ(gs, GST_STATE_PLAYING);

  // The one-second entry ends: its window closes and the slot empties.
  ASSERT_TRUE(run_until([&] { return !state_->lock()->pipelines.cue; }, 60));
  run_for(0.1);
  for (auto* w : Gtk::Window::list_toplevels()) EXPECT_NE(w->get_title(), "🎧 CUE: b");
}

TEST_F(CueWindowGui, ClosingAWindowReleasesItsPipelineEvenOutOfTheSlot) {
  const fs::path a = home() / "a.wav";
  ASSERT_TRUE(ovtest::make_tone(a, 440, 4));
  Gtk::Window* w = ov::on_queue_cue_clicked(a.string(), "a", nullptr, nullptr, state_);
  ASSERT_NE(w, nullptr);
  run_for(0.3);
  // The slot let go of it without stopping it: the window still owns the pipeline.
  const ov::SharedElement own = std::exchange(state_->lock()->pipelines.cue, nullptr);
  ASSERT_TRUE(own);
  w->close();
  ASSERT_TRUE(run_until(
      [&] {
        GstState gs = GST_STATE_PLAYING;
        gst_element_get_state(own.get(), &gs, nullptr, 0);
        return gs == GST_STATE_NULL;
      },
      60))
      << "the closed window's pipeline still runs";
}

TEST_F(CueWindowGui, PauseTwiceResumes) {
  const fs::path a = home() / "a.wav";
  ASSERT_TRUE(ovtest::make_tone(a, 440, 3));
  Gtk::Window* w = ov::on_queue_cue_clicked(a.string(), "a", nullptr, nullptr, state_);
  ASSERT_NE(w, nullptr);
  run_for(0.3);
  std::function<Gtk::Button*(Gtk::Widget*)> first_button = [&](Gtk::Widget* x) -> Gtk::Button* {
    if (auto* b = dynamic_cast<Gtk::Button*>(x)) return b;
    for (auto* c = x->get_first_child(); c != nullptr; c = c->get_next_sibling())
      if (auto* b = first_button(c)) return b;
    return nullptr;
  };
  Gtk::Button* pause = first_button(w);
  ASSERT_NE(pause, nullptr);
  g_signal_emit_by_name(pause->gobj(), "clicked");
  EXPECT_EQ(pause->get_label().raw(), i18n::tr("cue.btn_resume"));
  g_signal_emit_by_name(pause->gobj(), "clicked");
  EXPECT_EQ(pause->get_label().raw(), i18n::tr("cue.btn_pause"));
}

// Pre-listening on the device the programme goes to is heard on air: the window says so, and only then. The
// rig's default output is ov_main, where an automatic output plays.
TEST_F(CueWindowGui, SaysSoWhenTheCueOutputIsTheMainOutput) {
  const fs::path a = home() / "a.wav";
  ASSERT_TRUE(ovtest::make_tone(a, 440, 3));
  struct Case {
    std::string main;
    std::string cue;
    bool warned;
  };
  for (const Case& c : {Case{"ov_main", "ov_cue", false}, Case{"", "", true}, Case{"", "ov_main", true},
                        Case{"ov_cue", "", false}, Case{"ov_cue", "ov_cue", true}}) {
    SCOPED_TRACE("main \"" + c.main + "\", cue \"" + c.cue + "\"");
    write_file(data() / "tmp" / "ovtv.config", c.main + "\n" + c.cue + "\nTest FM\n1\n");
    Gtk::Window* w = ov::on_queue_cue_clicked(a.string(), "a", nullptr, nullptr, state_);
    ASSERT_NE(w, nullptr);
    Gtk::Label* warning = nullptr;
    std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& x) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&x); l != nullptr && l->has_css_class("warning")) warning = l;
      for (auto* ch = x.get_first_child(); ch != nullptr; ch = ch->get_next_sibling()) find(*ch);
    };
    find(*w);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->get_text().raw(), i18n::tr("cue.same_output"));
    if (c.warned) {
      EXPECT_TRUE(run_until([&] { return warning->get_mapped(); }, 60));
    } else {
      run_for(1.0);  // pactl has answered by then on the rig
      EXPECT_FALSE(warning->get_visible());
    }
    w->close();
    run_for(0.2);
  }
}

// A file that takes long to open: a pipe that nobody writes into yet. Starting the pre-listen opens it, so the
// window must come up before the file does.
TEST_F(CueWindowGui, AFileSlowToOpenNeverHoldsTheWindow) {
  const fs::path tone = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(tone, 440, 2));
  const fs::path pipe = home() / "lento.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The writer comes once the window is up (should the window wait for the file after all, 30 s later, so the test
  // fails rather than hangs). Then every reader that opens the pipe reads the whole file: the decoder opens its
  // source again after looking at its first bytes, and a pipe gives a second reader nothing of what the first one
  // took.
  std::atomic<bool> shown{false};
  std::atomic<bool> came{false};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader that goes away mid-file is no fault here
    std::ifstream in(tone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)ovtest::poll_until([&] { return shown.load(); }, 30, std::chrono::milliseconds(20));
    came = true;
    while (!done) {
      const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      fcntl(fd, F_SETFL, 0);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    }
  });

  Gtk::Window* w = ov::on_queue_cue_clicked(pipe.string(), "lento", nullptr, nullptr, state_);
  EXPECT_FALSE(came.load()) << "the window came up only once the file could be opened";
  shown = true;
  ASSERT_NE(w, nullptr);
  const ov::SharedElement pipeline = state_->lock()->pipelines.cue;
  ASSERT_TRUE(pipeline);
  // Once written, it plays.
  EXPECT_TRUE(run_until(
      [&] {
        GstState gs = GST_STATE_NULL;
        gst_element_get_state(pipeline.get(), &gs, nullptr, 0);
        return gs == GST_STATE_PLAYING;
      },
      60));
  w->close();
  run_until([] { return ov::shutdowns_in_flight() == 0; }, 60);
  done = true;
  writer.join();
}

}  // namespace

// Every pipeline the process makes is known to one place, which the process's end empties: each one still alive goes
// to NULL wherever it is held, and a release that hangs is left behind rather than waited for.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/gst_holders.hpp"
#include "common/pipeline_release.hpp"

namespace {

using namespace std::chrono_literals;

// A pipeline of ours that plays (a live test source into a fake sink, in time).
ov::SharedElement playing(const char* name) {
  ov::GstElementPtr p = ov::new_pipeline(name);
  EXPECT_TRUE(p);
  GstElement* src = gst_element_factory_make("fakesrc", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(src, "is-live", TRUE, nullptr);
  g_object_set(sink, "sync", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(p.get()), src, sink, nullptr);
  EXPECT_TRUE(gst_element_link(src, sink));
  EXPECT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  return ov::share_element(std::move(p));
}

bool noted(GstElement* p) {
  const auto live = ov::live_pipelines();
  return std::any_of(live.begin(), live.end(), [p](const ov::SharedElement& e) { return e.get() == p; });
}

GstState state_of(GstElement* p) {
  GstState s = GST_STATE_VOID_PENDING;
  gst_element_get_state(p, &s, nullptr, 0);
  return s;
}

TEST(PipelineRegistry, KnowsEveryPipelineStillAliveAndReleasesThemAllAtTheEnd) {
  ASSERT_EQ(ov::wait_for_releases(10s), 0u) << "a release of an earlier test still runs";
  ov::SharedElement kept = playing("kept");
  ov::SharedElement held_elsewhere = playing("held-elsewhere");
  {
    ov::SharedElement dropped = playing("dropped");
    ov::shutdown_pipeline(dropped);
    ASSERT_EQ(ov::wait_for_releases(10s), 0u);
    EXPECT_TRUE(noted(dropped.get()));  // alive while we hold it, even released
  }
  // A note never keeps a pipeline alive: once every holder let go it is no longer listed.
  const auto live = ov::live_pipelines();
  EXPECT_EQ(
      std::count_if(live.begin(), live.end(),
                    [](const ov::SharedElement& e) { return std::string(GST_OBJECT_NAME(e.get())) == "dropped"; }),
      0);
  EXPECT_TRUE(noted(kept.get()));
  EXPECT_TRUE(noted(held_elsewhere.get()));

  // The end: every one still alive goes to NULL, wherever it is held.
  EXPECT_GE(ov::shutdown_every_pipeline(), 2u);
  EXPECT_EQ(ov::wait_for_releases(10s), 0u);
  EXPECT_EQ(state_of(kept.get()), GST_STATE_NULL);
  EXPECT_EQ(state_of(held_elsewhere.get()), GST_STATE_NULL);
}

// A pipeline whose start hangs in its source's open (a FIFO nobody writes) cannot be released until the open returns:
// the end waits for it only until its limit, says so, and no later wait counts it again.
TEST(PipelineRegistry, AReleaseThatHangsIsLeftBehindAtItsLimit) {
  ASSERT_EQ(ov::wait_for_releases(10s), 0u) << "a release of an earlier test still runs";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ov-registry-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path fifo = dir / "never.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  ov::GstElementPtr p = ov::new_pipeline("hangs");
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(src, "location", fifo.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(p.get()), src, sink, nullptr);
  ASSERT_TRUE(gst_element_link(src, sink));
  ov::SharedElement hangs = ov::share_element(std::move(p));
  ASSERT_TRUE(ov::start_off_loop(hangs));
  // The start's thread is in the FIFO's open, which blocks until a writer comes.
  const std::size_t abandoned_before = ov::releases_abandoned();
  std::this_thread::sleep_for(200ms);

  EXPECT_GE(ov::shutdown_every_pipeline(), 1u);
  EXPECT_EQ(ov::wait_for_releases(300ms), 1u);
  // Proof that it returned at its limit rather than with the release: the release is still stuck.
  EXPECT_NE(state_of(hangs.get()), GST_STATE_NULL);
  EXPECT_EQ(ov::shutdowns_in_flight(), 0u) << "left behind, no longer waited for";
  EXPECT_EQ(ov::releases_abandoned(), abandoned_before + 1);
  EXPECT_EQ(ov::wait_for_releases(10s), 0u);

  // A writer lets the open return: the start and the release finish on their own.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (ov::starts_in_flight() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The release left behind runs once the start is through: its end is awaited, not taken for granted at the start's.
  const auto until_released = std::chrono::steady_clock::now() + 60s;
  while (state_of(hangs.get()) != GST_STATE_NULL && std::chrono::steady_clock::now() < until_released) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state_of(hangs.get()), GST_STATE_NULL);
  std::filesystem::remove_all(dir);
}

}  // namespace

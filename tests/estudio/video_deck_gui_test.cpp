// Deck and commercial video through the deck builder: pictures under Xvfb, sound on the rig's null sink.

#include <dirent.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/pipeline_release.hpp"
#include "engine_test_support.hpp"
#include "estudio/core/deck_video.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/video/frame_paintable.hpp"
#include "estudio/video/video_hooks.hpp"
#include "estudio/video/video_sink.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ovtest::run_for;
using ovtest::run_until;

// Encodes `launch` (ending in a filesink) to the end; the media of these tests are made this way.
bool encode(const std::string& launch) {
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(launch.c_str(), &err);
  // gst_parse_launch can set an error and still hand back a partly built pipeline, so both are
  // freed before the failure is returned.
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    if (p != nullptr) gst_object_unref(p);
    return false;
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  // Blocks this thread without running a main loop, for 60 s at most. A null message means the
  // time ran out, and it counts as a failure just as an error message does.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  EXPECT_TRUE(ok) << launch;
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes. This also closes
  // the output file, so the caller can open a finished clip.
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return ok;
}

// A Theora/Vorbis clip of one colour with a 440 Hz tone.
bool make_clip(const fs::path& path, const char* pattern, double seconds, int width = 320, int height = 240) {
  // One count serves both streams: a video frame lasts 1/30 s, and so does an audio buffer of 1600
  // samples at 48000 Hz. For 0.2 s that gives 6 frames and 6 buffers, so picture and sound end
  // together. Rounding keeps a product that lands just under a whole number from losing a frame.
  const int frames = static_cast<int>(std::lround(seconds * 30));
  // The trailing `m.` links the sound branch to the muxer named in the picture branch. The queue
  // in each branch gives it a thread of its own, so the muxer can wait for one stream while the
  // other is still encoding.
  return encode("videotestsrc num-buffers=" + std::to_string(frames) + " pattern=" + pattern +
                " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                ",framerate=30/1 ! theoraenc ! queue ! oggmux name=m ! filesink location=\"" + path.string() +
                "\" audiotestsrc num-buffers=" + std::to_string(frames) +
                " samplesperbuffer=1600 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! vorbisenc ! queue ! m.");
}

// The path has to be absolute, since g_filename_to_uri refuses a relative one. A refusal comes
// back as an empty string, not as a test failure at this point.
std::string uri_of(const fs::path& p) {
  gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string s = u != nullptr ? u : "";
  g_free(u);
  return s;
}

// The centre pixel (B, G, R, A) of what the picture shows now, and its size.
struct Shown {
  // A width of 0 means that no frame has been shown yet; the tests poll on `width > 0` to wait for
  // the first one.
  int width = 0;
  int height = 0;
  std::array<std::uint8_t, 4> centre{};
};
// Returns zeros while the picture has no source, or while its source has no texture to give, so it
// can be called before playback has produced anything. A zero centre is neither red nor green to
// the colour checks below.
Shown shown(GtkPicture* pic) {
  Shown out;
  GdkPaintable* source = gtk_picture_get_paintable(pic);
  if (source == nullptr) return out;
  // The snapshot comes with a reference of its own, dropped at the end of the function. It stays
  // the same while it is read, even if the source moves on to another frame.
  GdkPaintable* image = gdk_paintable_get_current_image(source);
  if (GDK_IS_TEXTURE(image)) {
    auto* t = GDK_TEXTURE(image);
    out.width = gdk_texture_get_width(t);
    out.height = gdk_texture_get_height(t);
    // The download writes four bytes per pixel in tightly packed rows, so the stride is width * 4:
    // a 320x240 frame takes 307200 bytes.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(out.width) * out.height * 4);
    gdk_texture_download(t, px.data(), static_cast<gsize>(out.width) * 4);
    // Row offset plus column, times four bytes: for 320x240 this is (120 * 320 + 160) * 4 =
    // 154240.
    const std::size_t at = (static_cast<std::size_t>(out.height / 2) * out.width + out.width / 2) * 4;
    out.centre = {px[at], px[at + 1], px[at + 2], px[at + 3]};
  }
  g_object_unref(image);
  return out;
}
// Red is the third byte in this order. The limits of 200 and 60 leave room for what the lossy
// encoding and the colour conversion do to a pure colour.
bool is_red(const Shown& s) { return s.centre[2] > 200 && s.centre[1] < 60 && s.centre[0] < 60; }
bool is_green(const Shown& s) { return s.centre[1] > 200 && s.centre[2] < 60 && s.centre[0] < 60; }

double opacity(GtkPicture* p) { return gtk_widget_get_opacity(GTK_WIDGET(p)); }
// GTK keeps a widget's opacity in 1/255 steps.
constexpr double kOpacityStep = 1.0 / 255;

// What a pipeline's bus said last: EOS, an error, or nothing yet.
enum class End { kNone, kEos, kError };
// Does not wait, so it suits polling from a run_until condition. Popping consumes the message, and
// messages of other types ahead of it are discarded, so a caller has to keep the answer: a second
// call will not give it again.
End bus_end(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  if (m == nullptr) return End::kNone;
  const End e = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS ? End::kEos : End::kError;
  gst_message_unref(m);
  return e;
}

// The count includes "." and "..", and for /proc/self/fd also the descriptor that opendir itself
// holds. These extras are the same in each call, so compare two counts instead of reading one as
// an exact number. A folder that cannot be opened counts as 0.
int count_entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Runs the deck builder against three pictures that belong to no window. The fixture owns the
// pictures, while the video record holds plain pointers to them, so they have to outlive whatever
// still uses that record.
class VideoDeckTest : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    ovtest::app();
    EngineTest::SetUp();
    loop_is_the_windows_too();
    // A new widget carries a floating reference. Sinking it makes that reference the fixture's
    // own, which keeps each picture alive without a parent until TearDown releases it.
    for (GtkPicture*& p : pics_) p = GTK_PICTURE(g_object_ref_sink(gtk_picture_new()));
    video_->video_pic_a = pics_[0];
    video_->video_pic_b = pics_[1];
    video_->comm_pic_main = pics_[2];
    ov::plug_video_into_decks(*video_);  // as the window does
  }
  void TearDown() override {
    EngineTest::TearDown();
    // The hooks are installed through a free function and not on an object, so they would carry
    // over into the next test. An empty set detaches them from this test's record.
    ov::set_deck_video_hooks({});
    // Pipeline releases may still be running after the engine is down. They get up to 60 s to
    // finish before the pictures go, so that late video work meets live widgets.
    run_until([] { return ov::shutdowns_in_flight() == 0; }, 60);
    for (GtkPicture* p : pics_) g_object_unref(p);
  }

  // A failed encoding is reported with EXPECT because ASSERT needs a function that returns void;
  // the path is returned either way.
  fs::path clip(const std::string& name, const char* pattern, double seconds) {
    const fs::path p = home() / name;
    EXPECT_TRUE(make_clip(p, pattern, seconds));
    return p;
  }

  // The test's own record: the video area starts hidden in each test.
  ov::SharedVideoState video_ = std::make_shared<ov::VideoState>();
  // In order: deck A, deck B, the commercial.
  std::array<GtkPicture*, 3> pics_{};
};

// Plays one red clip through each target in turn and follows the record: attaching the source
// leaves the area hidden, the first frame reveals it and raises the version by one, and the
// remaining frames change neither.
TEST_F(VideoDeckTest, EachTargetShowsItsPictureRevealingOnceAtTheFirstFrame) {
  const fs::path av = clip("av.ogv", "red", 1.0);
  struct Case {
    int target;
    GtkPicture** pic;
  };
  const Case cases[] = {{ov::kVideoTargetDeckA, &video_->video_pic_a},
                        {ov::kVideoTargetDeckB, &video_->video_pic_b},
                        {ov::kVideoTargetComm, &video_->comm_pic_main}};
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    // The previous target left this true. Without the reset, the check below that a source alone
    // reveals nothing would fail from the second target on.
    video_->video_has_content = false;
    auto built = ov::build_pipeline_tv(video_, uri_of(av), nullptr, c.target, 1.0);
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_NE(built->picture, nullptr);
    // Commercials and decks are attached by different calls, yet both have to end with the built
    // paintable set on the target's own picture, which is checked after the branch.
    if (c.target == ov::kVideoTargetComm) {
      ov::show_comm_video(*video_, built->picture);
      EXPECT_EQ(opacity(video_->comm_pic_main), 1.0) << "the commercial covers the decks";
    } else {
      ov::store_deck_video(*video_, c.target == ov::kVideoTargetDeckB, built->picture);
    }
    EXPECT_FALSE(video_->video_has_content) << "a source alone reveals nothing";
    EXPECT_EQ(gtk_picture_get_paintable(*c.pic), built->picture);
    const std::uint64_t before = video_->video_ver;

    ovtest::MonitorRecorder rec("ov_main");
    // The recorder is started for deck A alone, as the && stops early for the other targets. If it
    // cannot start, the sound check is skipped and the picture checks still count.
    const bool recording = c.target == ov::kVideoTargetDeckA && rec.start();
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    ASSERT_TRUE(run_until([&] { return shown(*c.pic).width > 0; }, 60)) << "no frame shown";
    EXPECT_TRUE(video_->video_has_content);
    EXPECT_EQ(video_->video_ver, before + 1);
    const Shown s = shown(*c.pic);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_TRUE(is_red(s));

    End end = End::kNone;
    // The condition stores what it pops, because bus_end takes the message off the bus and asking
    // again afterwards would find nothing.
    ASSERT_TRUE(run_until([&] { return (end = bus_end(built->pipeline.get())) != End::kNone; }, 60));
    EXPECT_EQ(end, End::kEos);
    EXPECT_EQ(video_->video_ver, before + 1) << "later frames do not bump the version";
    if (recording) {
      const auto w = rec.stop();
      EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const auto& x) { return x.peak > 0.05; })) << "no sound";
    }
    ov::shutdown_pipeline(std::move(built->pipeline));
    // The builder's result carries a reference to the paintable that the test has to drop itself;
    // shutting the pipeline down does not do it.
    g_object_unref(built->picture);
    // Clears the commercial after each target, so the checks after the loop see opacity 0 and no
    // source.
    ov::show_comm_video(*video_, nullptr);
  }
  EXPECT_EQ(opacity(video_->comm_pic_main), 0.0);
  EXPECT_EQ(gtk_picture_get_paintable(video_->comm_pic_main), nullptr);
}

TEST_F(VideoDeckTest, DeckPicturesCrossfadeWithTheSound) {
  const fs::path red = clip("av.ogv", "red", 3.0);
  const fs::path green = clip("green.ogv", "green", 3.0);
  make_state({track(red), track(green)}, 1.0);
  // The active deck is read afresh on each call because it changes during the test. The call takes
  // the state lock, so it must not be made with the lock already held.
  auto on_air = [this] {
    return state_->lock()->decks.active == ov::ActiveDeck::B ? video_->video_pic_b : video_->video_pic_a;
  };
  ov::on_startup_timer(state_);
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(run_until([&] { return video_->video_has_content && is_red(shown(on_air())); }, 60))
      << "the first frame reveals the area and shows the first track's picture";
  // Kept from before the change of track, so that the final condition can tell that the other deck
  // has taken over.
  GtkPicture* first = on_air();

  double worst_sum_error = 0;
  bool overlapped = false;
  ASSERT_TRUE(run_until(
      [&] {
        const double a = opacity(video_->video_pic_a);
        const double b = opacity(video_->video_pic_b);
        // Only moments when both pictures are clearly visible count as overlap; a hard cut would
        // never give one. At 0.75 and 0.25, for example, the sum is 1 and the error 0.
        if (a > 0.05 && b > 0.05) {
          overlapped = true;
          worst_sum_error = std::max(worst_sum_error, std::abs(a + b - 1.0));
        }
        GtkPicture* now = on_air();
        // All three parts are needed: the deck has changed, the new picture has a green frame, and
        // the fade is complete. Comparing with exactly 1.0 is sound because full opacity is
        // 255/255, which has no rounding error.
        return now != first && is_green(shown(now)) && opacity(now) == 1.0;
      },
      60))
      << "the second deck ends at opacity 1 showing green";
  EXPECT_TRUE(overlapped) << "the pictures fade, they do not cut";
  // Each opacity can be half a step off after rounding, so their sum can be a whole step off,
  // about 0.0039. The 1e-9 covers floating-point error in the addition.
  EXPECT_LE(worst_sum_error, kOpacityStep + 1e-9);
  EXPECT_EQ(opacity(first), 0.0);
}

// The player's window on a home whose queue holds `clips`, crossfading over `crossfade` seconds.
class VideoWindowTest : public ovtest::EngineTest {
 protected:
  // Unlike the fixture above, this one makes no pictures: they belong to the window that the test
  // opens.
  void SetUp() override {
    ovtest::app();
    EngineTest::SetUp();
    loop_is_the_windows_too();
  }
  void TearDown() override {
    // The mask is put back first, so that a warning during the rest of the teardown does not abort
    // the whole test program.
    g_log_set_always_fatal(fatal_before_);
    ov::set_deck_video_hooks({});
    EngineTest::TearDown();
  }

  // From here on a GLib warning or critical aborts the test, with its message.
  void make_glib_warnings_fatal() {
    const int fatal = G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL;
    // The mask applies to the whole process. The call returns the earlier one, which is kept for
    // TearDown to restore.
    fatal_before_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(fatal));
  }

  // Starts as GLib's own default, so TearDown restores something sensible even when a test did not
  // make warnings fatal.
  GLogLevelFlags fatal_before_ = static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK);
};

// A window closed mid-crossfade: its pictures are destroyed at once while the crossfade's timer goes on
// stepping the pictures' opacity until the fade's end. It must find no picture, never a freed one
// ("invalid unclassed pointer in cast to 'GtkWidget'").
TEST_F(VideoWindowTest, ClosingTheWindowMidCrossfadeLeavesThePicturesAlone) {
  const fs::path red = home() / "red.ogv";
  const fs::path green = home() / "green.ogv";
  // The first clip is long enough to crossfade out over 2 s (twice the fade at least).
  ASSERT_TRUE(make_clip(red, "red", 5.0));
  ASSERT_TRUE(make_clip(green, "green", 3.0));
  // Matches the 2 on the fourth line of the config written below; the wait after the close is
  // worked out from it, so change them together.
  constexpr double kCrossfade = 2.0;
  write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n2\n");
  write_file(queue_file(), red.string() + "\t00:05\n" + green.string() + "\t00:03\n");
  ov::MainWindow* window = ovtest::window_without_timers(home());
  ov::ui::borrar_al_ocultar(window);  // deleted from an idle once hidden, as the player's window is
  const ov::SharedAppState state = window->state();
  // Held past the window's end, as a camera fade or a break may hold it.
  const ov::SharedVideoState video = window->video();
  // Plain copies for watching the fade while the window is open. They do not keep the widgets
  // alive, so after the close the test looks at the record's pointers instead.
  GtkPicture* const pic_a = video->video_pic_a;
  GtkPicture* const pic_b = video->video_pic_b;
  ASSERT_TRUE(pic_a != nullptr && pic_b != nullptr);

  ov::on_startup_timer(state);
  ovtest::AdvanceTick tick(state);
  // Both pictures above 0.1 means the fade is under way and not yet near its end, so the close
  // below falls in the middle of it.
  ASSERT_TRUE(run_until([&] { return opacity(pic_a) > 0.1 && opacity(pic_b) > 0.1; }, 60)) << "no crossfade began";
  const auto fade_seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(state->lock()->decks.fading_out) << "the crossfade runs";

  // Switched on just before the close, so warnings from loading and playback do not abort the test
  // but one caused by a destroyed picture does.
  make_glib_warnings_fatal();
  window->close();
  // The crossfade's timer runs until the sound has left and the pictures' fade has run its length.
  EXPECT_TRUE(run_until(
      [&] {
        // The sound may be done before the pictures' fade, so the flag alone is not enough. The
        // fade had already begun when it was seen, so 2.0 s covers the rest of it and the extra
        // 0.5 s is margin; the loop keeps turning meanwhile and gives the timer its chance to run.
        return !state->lock()->decks.fading_out &&
               std::chrono::steady_clock::now() - fade_seen > std::chrono::duration<double>(kCrossfade + 0.5);
      },
      60));
  // The record is still there because the test shares ownership of it; its picture pointers must
  // have been cleared when the widgets went.
  EXPECT_EQ(video->video_pic_a, nullptr) << "the cells went with their pictures";
  EXPECT_EQ(video->video_pic_b, nullptr);
  EXPECT_EQ(video->comm_pic_main, nullptr);
}

// Two sources that fail and one that plays with sound alone: each has to finish on the bus, and
// none may touch the record's reveal flag or version.
TEST_F(VideoDeckTest, BadMediaAndSoundOnlyTracksNeverRevealTheArea) {
  const fs::path av = clip("av.ogv", "red", 1.0);
  const fs::path truncated = home() / "truncated.ogv";
  {
    std::ifstream in(av, std::ios::binary);
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Writes just the bytes that were read, so a clip shorter than 4096 bytes is copied whole
    // without padding. The temporary stream is closed at the end of the statement, which puts the
    // file on disk before it is played.
    std::ofstream(truncated, std::ios::binary).write(head.data(), in.gcount());
  }
  const fs::path wav = home() / "tone.wav";
  ASSERT_TRUE(ovtest::make_tone(wav, 440, 0.5));
  const std::uint64_t before = video_->video_ver;

  struct Case {
    fs::path path;
    End want;
  };
  // The last case is sound media: with no picture stream, the pipeline must still reach its end
  // instead of waiting for a first frame.
  const Case cases[] = {{truncated, End::kError}, {home() / "missing.ogv", End::kError}, {wav, End::kEos}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto built = ov::build_pipeline_tv(video_, uri_of(c.path), nullptr, ov::kVideoTargetDeckA, 1.0);
    // Building succeeds even for a file that does not exist; the failure is expected later, on the
    // bus, once the pipeline starts.
    ASSERT_TRUE(built.ok()) << built.error();
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    End end = End::kNone;
    ASSERT_TRUE(run_until([&] { return (end = bus_end(built->pipeline.get())) != End::kNone; }, 60))
        << "the pipeline neither ended nor failed (a sink that no stream reached holds it?)";
    EXPECT_EQ(end, c.want);
    ov::shutdown_pipeline(std::move(built->pipeline));
    if (built->picture != nullptr) g_object_unref(built->picture);
  }
  // Turns the main loop a little longer, so that a reveal already queued there would run before
  // the record is checked.
  run_for(0.1);
  EXPECT_FALSE(video_->video_has_content);
  EXPECT_EQ(video_->video_ver, before);
}

TEST_F(VideoDeckTest, TwoSoundStreamsPlayTheFirst) {
  const fs::path mka = home() / "two.mka";
  // Each stream is 20 buffers of 2400 samples at 48000 Hz, 20 * 0.05 s = 1 s. The pads are named
  // audio_0 and audio_1 to fix which stream is first, and the different volumes tell which one was
  // played.
  ASSERT_TRUE(encode("matroskamux name=m ! filesink location=\"" + mka.string() +
                     "\" audiotestsrc num-buffers=20 samplesperbuffer=2400 volume=0.5 ! "
                     "audio/x-raw,rate=48000,channels=2,format=S16LE ! queue ! m.audio_0 "
                     "audiotestsrc num-buffers=20 samplesperbuffer=2400 volume=0.1 ! "
                     "audio/x-raw,rate=48000,channels=2,format=S16LE ! queue ! m.audio_1"));
  auto built = ov::build_pipeline_tv(video_, uri_of(mka), nullptr, ov::kVideoTargetDeckA, 1.0);
  ASSERT_TRUE(built.ok()) << built.error();
  GstBus* bus = gst_element_get_bus(built->pipeline.get());
  gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
  std::vector<double> rms;
  bool eos = false;
  // Reads the bus directly on this thread, with no main loop. The loop ends at EOS; an error, or
  // 60 s without a matching message, fails the test.
  while (!eos) {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(GST_MESSAGE_TYPE(m), GST_MESSAGE_ERROR);
    eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    const GstStructure* s = gst_message_get_structure(m);
    // An EOS message has no structure, and other elements may post messages too, so both the null
    // check and the name check are needed before the readings are taken.
    if (s != nullptr && gst_structure_has_name(s, "level")) {
      // "level" gives its readings as a GValueArray, one per channel.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      const GValue* v = gst_structure_get_value(s, "rms");
      if (v != nullptr && G_VALUE_HOLDS(v, g_value_array_get_type())) {
        const auto* arr = static_cast<const GValueArray*>(g_value_get_boxed(v));
        for (guint i = 0; i < arr->n_values; ++i) rms.push_back(g_value_get_double(&arr->values[i]));
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  // With no readings, max_element would return the end of an empty range, which must not be
  // dereferenced. The band checked next runs from −10.5 to −7.5, so it also rules out both streams
  // mixed: in phase they would peak at 0.6, about −7.4 RMS.
  ASSERT_FALSE(rms.empty());
  // −6 dBFS peak is −9 dBFS RMS; the second stream (−20 dBFS peak) would read −23.
  EXPECT_NEAR(*std::max_element(rms.begin(), rms.end()), -9.0, 1.5);
  ov::shutdown_pipeline(std::move(built->pipeline));
  g_object_unref(built->picture);
}

// A clip whose picture ends (`video_s`) before its sound (`audio_s`, 440 Hz).
bool make_short_picture_clip(const fs::path& path, double video_s, double audio_s) {
  // The two streams get separate counts at 30 per second: 0.5 s of picture is 15 frames, and 3.5 s
  // of sound is 105 buffers. The picture stream therefore ends properly while the sound goes on.
  return encode("videotestsrc num-buffers=" + std::to_string(static_cast<int>(std::lround(video_s * 30))) +
                " pattern=red ! video/x-raw,width=320,height=240,framerate=30/1 ! theoraenc ! queue ! oggmux name=m "
                "! filesink location=\"" +
                path.string() +
                "\" audiotestsrc num-buffers=" + std::to_string(static_cast<int>(std::lround(audio_s * 30))) +
                " samplesperbuffer=1600 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! vorbisenc ! queue ! m.");
}

// Stops the picture of a deck pipeline where the decoder hands it over, as a decoder that hangs would:
// from `stop` on, the decoder's thread waits there until the pipeline is shut down.
struct PictureStopper {
  // Atomic because the test's thread sets it while the decoder's thread reads it for each buffer.
  std::atomic<bool> stop{false};
  // Works backwards from the appsink: its parent is the video output, whose "sink" pad is linked
  // to the pad where the decoder delivers pictures, and the probe goes there. Both callers attach
  // after a frame has been shown, when that link must already exist. Returns false if a step finds
  // nothing.
  bool attach(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "appsink");
    GValue item = G_VALUE_INIT;
    GstElement* appsink = nullptr;
    // Takes a reference of its own, because unsetting the GValue drops the one that the iterator
    // gave.
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) appsink = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    if (appsink == nullptr) return false;
    GstObject* output = gst_object_get_parent(GST_OBJECT(appsink));
    gst_object_unref(appsink);
    GstPad* entry = output != nullptr ? gst_element_get_static_pad(GST_ELEMENT(output), "sink") : nullptr;
    GstPad* decoder_pad = entry != nullptr ? gst_pad_get_peer(entry) : nullptr;
    if (decoder_pad != nullptr) {
      // GStreamer expects a plain C callback, so the lambda cannot capture anything; the object
      // reaches it through the user data argument.
      gst_pad_add_probe(
          decoder_pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BLOCK),
          [](GstPad*, GstPadProbeInfo*, gpointer self) {
            auto* me = static_cast<PictureStopper*>(self);
            // A blocking probe holds the thread until the pad flushes (the pipeline's release).
            return me->stop.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_PASS;
          },
          this, nullptr);
    }
    // A lookup that stopped early leaves some of these null, so each is checked before its
    // reference is dropped.
    for (gpointer o :
         {static_cast<gpointer>(decoder_pad), static_cast<gpointer>(entry), static_cast<gpointer>(output)}) {
      if (o != nullptr) gst_object_unref(o);
    }
    // The reference is already gone; the pointer is just compared with null to say whether the
    // probe was placed.
    return decoder_pad != nullptr;
  }
};

// Gives "" when nothing has ended, "eos" at a normal end, or "error: " followed by the message
// text, so one string comparison covers both kind and cause. Like bus_end, it consumes what it
// reads.
std::string bus_error_text(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  std::string text = m == nullptr ? "" : GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS ? "eos" : "error";
  if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    text += std::string(": ") + (err != nullptr ? err->message : "");
    if (err != nullptr) g_error_free(err);
  }
  if (m != nullptr) gst_message_unref(m);
  return text;
}

// The stall watch tells a picture that stopped from one that ended or a pipeline that was paused.
TEST_F(VideoDeckTest, APictureThatStopsWhileTheClockRunsIsReportedAndOnlyThen) {
  const fs::path full = clip("full.ogv", "red", 4.0);
  // Its picture stops 0.3 s in, and its sound goes on for eight seconds: time enough to report the stall.
  const fs::path stops = clip("stops.ogv", "red", 8.0);
  const fs::path short_picture = home() / "short_picture.ogv";
  ASSERT_TRUE(make_short_picture_clip(short_picture, 0.5, 3.5));
  enum class Act { kStopPicture, kNothing, kPause };
  struct Case {
    const char* what;
    fs::path clip;
    Act act;
    const char* want;  // what the bus says first
  };
  const Case cases[] = {
      {"picture stops, sound goes on", stops, Act::kStopPicture, "error: la fuente de vídeo dejó de entregar imágenes"},
      {"picture ends before the sound", short_picture, Act::kNothing, "eos"},
      {"paused 3 s mid-clip", full, Act::kPause, "eos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case, so that log lines from one cannot satisfy the checks of
    // another.
    const ovtest::EngineLogCapture logs;
    auto built = ov::build_pipeline_tv(video_, uri_of(c.clip), nullptr, ov::kVideoTargetDeckA, 1.0);
    ASSERT_TRUE(built.ok()) << built.error();
    ov::store_deck_video(*video_, false, built->picture);
    PictureStopper stopper;
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    // The stall has to follow a picture that was really playing, and the probe needs the decoder
    // already linked.
    ASSERT_TRUE(run_until([this] { return shown(video_->video_pic_a).width > 0; }, 60));
    ASSERT_TRUE(stopper.attach(built->pipeline.get()));
    run_for(0.3);
    const auto t0 = std::chrono::steady_clock::now();
    if (c.act == Act::kStopPicture) stopper.stop = true;
    if (c.act == Act::kPause) {
      gst_element_set_state(built->pipeline.get(), GST_STATE_PAUSED);
      // Longer than the watch's two seconds, so a watch that measured ordinary time instead of the
      // pipeline's running time would report a stall here.
      run_for(3.0);
      EXPECT_EQ(bus_error_text(built->pipeline.get()), "") << "a paused clock is no stall";
      gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    }
    std::string said;
    ASSERT_TRUE(run_until([&] { return !(said = bus_error_text(built->pipeline.get())).empty(); }, 60));
    EXPECT_EQ(said, c.want);
    if (c.act == Act::kStopPicture) {
      const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // The last picture came shortly before t0, so the report may arrive slightly under two
      // seconds after it; 1.9 allows for that.
      EXPECT_GE(after, 1.9) << "two seconds of running time without a picture";
      // The watch says how long it saw no picture, on the clock's time: over its two seconds, and given up while
      // the clip still had sound to play.
      const std::string said_quiet = "sin imágenes nuevas durante ";
      // Starts at -1 so that a missing log line, or one without a number after the phrase, fails
      // the lower limit below.
      int quiet = -1;
      for (const auto& l : logs.lines()) {
        if (const auto at = l.find(said_quiet); at != std::string::npos) {
          const char* from = l.data() + at + said_quiet.size();
          // Reads the digits straight after the phrase and stops at the first other character:
          // "durante 2" followed by more text gives 2.
          std::from_chars(from, l.data() + l.size(), quiet);
        }
      }
      EXPECT_GE(quiet, 2) << ::testing::PrintToString(logs.lines());
      EXPECT_LT(quiet, 8 - 0.3) << "the clip had played out before its stall was reported";
    }
    ov::shutdown_pipeline(std::move(built->pipeline));
    // Takes the old source off the deck, so the next case waits for a frame of its own and not one
    // left over from this clip.
    ov::store_deck_video(*video_, false, nullptr);
    g_object_unref(built->picture);
  }
}

// On air: the deck whose picture stalls is released like any failed source and the next item sounds.
TEST_F(VideoDeckTest, ADeckWhosePictureStallsIsReleasedAndTheNextItemAirs) {
  const fs::path red = clip("av.ogv", "red", 8.0);
  const fs::path next = home() / "next.wav";
  // 660 Hz against the clip's 440 Hz lets the recording show which item was sounding.
  ASSERT_TRUE(ovtest::make_tone(next, 660, 3));
  make_state({track(red), track(next)}, 0.5);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(await_start());
  // Checks both pictures because the test does not assume which deck the first track starts on.
  ASSERT_TRUE(run_until([&] { return is_red(shown(video_->video_pic_a)) || is_red(shown(video_->video_pic_b)); }, 60));
  // Remembered under the lock while it is still on air, so that later the test can check that
  // neither deck holds it any more.
  ov::SharedElement stalled = [this] {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).pipeline;
  }();
  ASSERT_TRUE(stalled);
  PictureStopper stopper;
  ASSERT_TRUE(stopper.attach(stalled.get()));
  run_for(0.5);
  stopper.stop = true;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == next.string(); }, 60))
      << "the next item starts once the stall is reported";
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(after, 1.9);
  EXPECT_GE(logs.count("sin imágenes nuevas"), 1) << "the next item came before the stall was reported";
  {
    auto st = state_->lock();
    EXPECT_NE(st->decks.at(ov::ActiveDeck::A).pipeline, stalled) << "the stalled pipeline left its deck";
    EXPECT_NE(st->decks.at(ov::ActiveDeck::B).pipeline, stalled);
  }
  EXPECT_TRUE(ovtest::run_until_tone(rec, 660, 0.2)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  EXPECT_GE(logs.count("sin imágenes nuevas"), 1) << "the stall is logged";
  bool tone_before = false;
  bool next_after = false;
  // The windows are in time order, so next_after can become true only when 660 Hz is heard after
  // 440 Hz. The next item sounding without the clip before it would not pass.
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - 440) < 15) tone_before = true;
    if (x.peak > 0.02 && std::abs(x.freq_hz - 660) < 15) next_after = tone_before;
  }
  EXPECT_TRUE(next_after) << "the sound went on with the next item";
  // Cut short by its stall: the stalled clip's eight seconds of sound did not play out.
  EXPECT_LT(ovtest::heard_secs(rec.samples(), 440), 6.0) << ovtest::describe(w);
}

TEST_F(VideoDeckTest, AStalledMainLoopHoldsOneFrameNotAQueue) {
  const fs::path av = clip("av.ogv", "red", 2.0);
  auto built = ov::build_pipeline_tv(video_, uri_of(av), nullptr, ov::kVideoTargetDeckA, 1.0);
  ASSERT_TRUE(built.ok()) << built.error();
  ov::store_deck_video(*video_, false, built->picture);
  // The count is not tied to this pipeline, so the check uses the difference from what was already
  // waiting.
  const int waiting_before = ov::frame_tasks_waiting();
  gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
  ASSERT_TRUE(run_until([this] { return shown(video_->video_pic_a).width > 0; }, 60));
  // Sleeping on this thread keeps the main loop from turning while the decoder's threads go on. At
  // 30 frames a second, one waiting task per frame would make about 30; the limit below is one.
  g_usleep(G_USEC_PER_SEC);  // the main loop is stuck; about 30 frames are decoded meanwhile
  EXPECT_LE(ov::frame_tasks_waiting() - waiting_before, 1);
  ov::shutdown_pipeline(std::move(built->pipeline));
  g_object_unref(built->picture);
}

TEST_F(VideoDeckTest, ManyClipsInARowLeaveNothingBehind) {
  // A released pipeline's video output (and the paintable its appsink feeds) goes at the stall watch's
  // next look, on the main loop.
  constexpr double kOutputsLetGo = 3.0 * ov::kVideoStallCheckMs / 1000.0;
  const fs::path av = clip("short.ogv", "red", 0.2);
  int threads = 0;
  int fds = 0;
  int paintables = 0;
  constexpr int kClips = 200;
  // Plays 200 clips of 6 frames each on alternating decks, and compares the resources held after
  // the last clip with those held after the twentieth.
  for (int i = 0; i < kClips; ++i) {
    const bool deck_b = i % 2 == 1;
    auto built = ov::build_pipeline_tv(video_, uri_of(av), nullptr, deck_b ? 1 : 0, 1.0);
    ASSERT_TRUE(built.ok()) << built.error();
    ov::store_deck_video(*video_, deck_b, built->picture);
    // The deck's picture keeps the paintable for as long as it shows it. Dropping the test's
    // reference at once means that replacing the source on that deck can free it.
    g_object_unref(built->picture);
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    GtkPicture* pic = deck_b ? video_->video_pic_b : video_->video_pic_a;
    ASSERT_TRUE(run_until([&] { return shown(pic).width > 0; }, 60)) << "clip " << i;
    ov::shutdown_pipeline(std::move(built->pipeline));
    if (i == 19) {  // both decks hold a source, and GStreamer's thread pools have grown to their use
      // The baseline is taken in a settled state, with no release or frame task pending; otherwise
      // it would include passing threads and descriptors and could hide a leak.
      ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0 && ov::frame_tasks_waiting() == 0; }, 60));
      run_for(kOutputsLetGo);
      threads = count_entries("/proc/self/task");
      fds = count_entries("/proc/self/fd");
      paintables = ov::frame_paintables_alive();
    }
  }
  // Settles in the same way as for the baseline, so the two sets of counts can be compared.
  ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0 && ov::frame_tasks_waiting() == 0; }, 60));
  run_for(kOutputsLetGo);
  // Has to be exactly equal: at both measurements each deck still shows its latest source, so one
  // extra paintable is already a leak.
  EXPECT_EQ(ov::frame_paintables_alive(), paintables);
  EXPECT_LE(count_entries("/proc/self/fd"), fds);
  // GStreamer's and GLib's thread pools keep a few idle threads; a leak would be one or more per clip.
  EXPECT_LE(count_entries("/proc/self/task"), threads + 4);
}

}  // namespace

namespace {

TEST(DeckPictures, OpacitiesFollowTheCallsWithOrWithoutProjection) {
  ovtest::app();
  std::array<GtkPicture*, 6> p{};
  // Places 0 and 1 are the decks, 2 and 3 their projection copies, 4 the commercial and 5 its
  // projection copy. The test holds a reference to each, as no window owns them.
  for (GtkPicture*& x : p) x = GTK_PICTURE(g_object_ref_sink(gtk_picture_new()));
  // An empty paintable is enough as a source, because the test checks which object is set and not
  // what it draws.
  GdkPaintable* comm_source = gdk_paintable_new_empty(16, 9);
  auto video_ = std::make_shared<ov::VideoState>();
  struct Case {
    const char* call;
    std::function<void()> run;
    // The opacities expected on deck A and deck B after the call.
    double a, b;
  };
  // The flag names the deck that fades in (true for B) and the number is its share; the other deck
  // gets the rest. So (true, 0.25) gives A 0.75 and B 0.25, while (false, 0.6) gives A 0.6 and B
  // 0.4. A share of 1.5 is held at 1.
  const Case cases[] = {
      {"update(true, 0.25)", [&] { ov::update_video_opacity(*video_, true, 0.25); }, 0.75, 0.25},
      {"update(true, 1.5)", [&] { ov::update_video_opacity(*video_, true, 1.5); }, 0.0, 1.0},
      {"update(false, 0)", [&] { ov::update_video_opacity(*video_, false, 0.0); }, 0.0, 1.0},
      {"update(false, 0.6)", [&] { ov::update_video_opacity(*video_, false, 0.6); }, 0.6, 0.4},
      {"active(true)", [&] { ov::set_video_deck_active(*video_, true); }, 0.0, 1.0},
      {"active(false)", [&] { ov::set_video_deck_active(*video_, false); }, 1.0, 0.0},
  };
  // The pass without projection comes first, while picture 5 has not yet been given a source; the
  // check for a null paintable there depends on this order.
  for (const bool projection : {false, true}) {
    video_->video_pic_a = p[0];
    video_->video_pic_b = p[1];
    video_->comm_pic_main = p[4];
    video_->proj_pic_a = projection ? p[2] : nullptr;
    video_->proj_pic_b = projection ? p[3] : nullptr;
    video_->comm_pic_proj = projection ? p[5] : nullptr;
    // 0.5 is a value that no case expects, so a picture the calls left alone can be told from one
    // they set.
    for (GtkPicture* x : p) gtk_widget_set_opacity(GTK_WIDGET(x), 0.5);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.call) + (projection ? " with projection" : " without projection"));
      c.run();
      EXPECT_NEAR(opacity(p[0]), c.a, kOpacityStep);
      EXPECT_NEAR(opacity(p[1]), c.b, kOpacityStep);
      EXPECT_NEAR(opacity(p[2]), projection ? c.a : 0.5, kOpacityStep) << "a closed projection window is left alone";
      EXPECT_NEAR(opacity(p[3]), projection ? c.b : 0.5, kOpacityStep);
    }
    ov::show_comm_video(*video_, comm_source);
    EXPECT_EQ(gtk_picture_get_paintable(p[4]), comm_source);
    // Exact comparison works here because 0 and 1 survive GTK's rounding to 1/255 steps unchanged.
    EXPECT_DOUBLE_EQ(opacity(p[4]), 1.0);
    EXPECT_EQ(gtk_picture_get_paintable(p[5]), projection ? comm_source : nullptr);
    EXPECT_NEAR(opacity(p[5]), projection ? 1.0 : 0.5, kOpacityStep);
    ov::show_comm_video(*video_, nullptr);
    EXPECT_EQ(gtk_picture_get_paintable(p[4]), nullptr);
    EXPECT_DOUBLE_EQ(opacity(p[4]), 0.0);
  }
  g_object_unref(comm_source);
  for (GtkPicture* x : p) g_object_unref(x);
}

}  // namespace

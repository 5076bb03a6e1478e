// The processor window built in-process on the test display and driven through its widgets: what it
// shows, what every control saves and hands to the audio, presets, the switch, busy locks, bad
// settings and its meters while a tone plays.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <string>
#include <thread>

#include "common/file_jobs.hpp"
#include "engine_test_support.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "estudio/ui/meter.hpp"
#include "estudio/ui/processor_window.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/audio_fixtures.hpp"
#include "support/slow_open.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::run_until;

// Emits what one wheel step (dy) over the knob's area delivers.
void wheel(ov::Knob& knob, double dy) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(knob.area().gobj()));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_SCROLL(c)) {
      gboolean handled = FALSE;
      g_signal_emit_by_name(c, "scroll", 0.0, dy, &handled);
      EXPECT_TRUE(handled);
    }
    g_object_unref(c);
  }
  g_object_unref(controllers);
}

void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

float master_threshold(std::size_t band) {
  auto& slot = ov::PROC_DSP();
  std::lock_guard lock(slot.mutex);
  std::lock_guard master(slot.dsp->mutex);
  return slot.dsp->dsp.config().bands[band].threshold_db;
}

class ProcessorWindowTest : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    loop_is_the_windows_too();
    app();
    // Presets go to the home's ~/.config. Naming another folder would add a name to the environment
    // while the output's and GTK's threads read it, which can crash the process; taking one away
    // moves nothing.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) {
      old_xdg_ = x;
      ::unsetenv("XDG_CONFIG_HOME");
    }
    parent_ = std::make_unique<Gtk::Window>();
    state_ = ov::make_shared_app_state(ov::new_app_state(ov::AppStateSources{}));
  }
  void TearDown() override {
    close_all();
    parent_.reset();
    iterate();
    ov::PROC_ENABLED = false;
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    EngineTest::TearDown();
  }
  // Makes the master from the saved settings as the player's start-up does, then opens a window.
  ov::ProcessorWindow& open(bool new_master = true) {
    if (new_master) ov::setup_processor_master();
    windows_.push_back(ov::abrir_ventana_procesador(*parent_, state_));
    iterate();
    return *windows_.back();
  }
  void close_all() {
    for (auto* w : windows_) w->close();
    windows_.clear();
    iterate();
  }
  fs::path settings() const { return data() / "processor.json"; }

  std::unique_ptr<Gtk::Window> parent_;
  std::vector<ov::ProcessorWindow*> windows_;
  std::optional<std::string> old_xdg_;
};

// What a screen reader reads of a knob and a meter: GTK 4.8's bridge reads values only from a range's adjustment,
// and says the value text beside it.
bool says(Gtk::Widget& w, const char* text) {
  char* other = gtk_test_accessible_check_property(GTK_ACCESSIBLE(w.gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text);
  const bool same = other == nullptr;
  g_free(other);
  return same;
}
double adjustment_value(Gtk::Widget& w) { return gtk_range_get_value(GTK_RANGE(w.gobj())); }

TEST(ProcessorReadValues, AKnobAndAMeterTellTheirValuesWhereAScreenReaderReadsThem) {
  app();
  Gtk::Box holder;
  ov::Knob knob("THR", "dB", -60, 0, -18);
  holder.append(knob.area());
  ASSERT_TRUE(GTK_IS_RANGE(knob.area().gobj()));
  GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(knob.area().gobj()));
  EXPECT_EQ(gtk_adjustment_get_lower(a), -60);
  EXPECT_EQ(gtk_adjustment_get_upper(a), 0);
  EXPECT_EQ(adjustment_value(knob.area()), -18);
  EXPECT_TRUE(says(knob.area(), "-18.0dB"));
  knob.set_value(-6.5F);
  EXPECT_EQ(adjustment_value(knob.area()), -6.5);
  EXPECT_TRUE(says(knob.area(), "-6.5dB"));
  wheel(knob, -30);  // the operator's turn is told as well, up to the end of the range
  EXPECT_EQ(adjustment_value(knob.area()), 0);
  EXPECT_TRUE(says(knob.area(), "0.0dB"));

  auto level = std::make_shared<ov::AtomicF32>();
  Gtk::Widget* meter = ov::build_meter(level, false);
  holder.append(*meter);
  ASSERT_TRUE(GTK_IS_RANGE(meter->gobj()));
  EXPECT_TRUE(says(*meter, "0%"));
  struct Case {
    float level;
    const char* text;
    double value;
  };
  for (const Case& c : {Case{0.5F, "50%", 50}, Case{1.5F, "100%", 100}, Case{0.0F, "0%", 0}}) {
    ov::refresh_meter(*meter, c.level);
    EXPECT_TRUE(says(*meter, c.text)) << c.level;
    EXPECT_EQ(adjustment_value(*meter), c.value) << c.level;
  }
}

// Cairo for the window asked for, and for it alone: a window realized after it gets the renderer it would have had
// (here GL, named on the display, as the tests' own environment asks for cairo).
TEST(ProcessorWindowRenderer, OnlyTheWindowAskedForIsDrawnByCairo) {
  app();
  GObject* display = G_OBJECT(gdk_display_get_default());
  g_object_set_data(display, "gsk-renderer", const_cast<char*>("gl"));
  auto renderer_of = [](Gtk::Window& w) {
    return std::string(G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(w.gobj()))));
  };
  Gtk::Window before;
  Gtk::Window drawn;
  Gtk::Window after;
  gtk_widget_realize(GTK_WIDGET(before.gobj()));
  ov::realize_drawn_by_cairo(drawn);
  gtk_widget_realize(GTK_WIDGET(after.gobj()));
  g_object_set_data(display, "gsk-renderer", nullptr);
  const std::string usual = renderer_of(before);
  ASSERT_NE(usual, "GskCairoRenderer") << "GL could not draw on this display";
  EXPECT_EQ(renderer_of(drawn), "GskCairoRenderer");
  EXPECT_EQ(renderer_of(after), usual);
}

TEST_F(ProcessorWindowTest, OpensOnTheDefaultsAndWritesNothing) {
  auto& w = open();
  const char* labels[] = {"<120", "120-400", "400-2k", "2k-6k", "6k-12k", ">12k"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(w.strip(i).freq_label->get_text(), labels[i]);
    EXPECT_EQ(w.strip(i).root->get_sensitive(), i < 5) << i;
    EXPECT_NEAR(w.strip(i).root->get_opacity(), i < 5 ? 1.0 : 0.22, 0.005);
    EXPECT_FLOAT_EQ(w.strip(i).thr->value(), -18);
    EXPECT_TRUE(w.strip(i).clip_check->get_active());
  }
  EXPECT_EQ(w.band_spin().get_value(), 5);
  EXPECT_FLOAT_EQ(static_cast<float>(w.limiter().get_value()), -0.3f);
  EXPECT_EQ(w.preset_combo().get_active_text(), "ROCK");
  EXPECT_EQ(std::string(w.get_title()), i18n::tr("win.processor"));
  EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(ProcessorWindowTest, AWheelStepIsSavedAndReachesTheMaster) {
  auto& w = open();
  const auto before = ov::PROC_CFG_VER.load();
  wheel(*w.strip(0).thr, 1.0);
  const std::string text = read_file(settings());
  const auto first = text.find("\"threshold_db\": ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.substr(first, 22), "\"threshold_db\": -18.3,");
  EXPECT_EQ(text.find("\"threshold_db\": -18.3", first + 1), std::string::npos) << "band 1 only";
  EXPECT_EQ(ov::PROC_CFG_VER.load(), before + 1);
  EXPECT_FLOAT_EQ(master_threshold(0), -18.3f);
  EXPECT_FLOAT_EQ(w.working_config().bands[0].threshold_db, -18.3f);
}

TEST_F(ProcessorWindowTest, LoadAppliesThePresetAndReopeningSelectsIt) {
  auto& w = open();
  w.preset_combo().set_active(4);
  ASSERT_EQ(w.preset_combo().get_active_text(), "HARD BASS");
  click(w.load_button());
  iterate();
  const auto saved = ov::ProcessorConfig::cargar();
  EXPECT_EQ(saved.num_bands, 6u);
  EXPECT_EQ(saved.crossover_freqs, (std::array<float, 5>{80, 320, 1200, 4800, 12000}));
  EXPECT_EQ(saved.last_preset, "HARD BASS");
  EXPECT_FLOAT_EQ(saved.bands[0].makeup_db, 12);
  EXPECT_EQ(w.band_spin().get_value(), 6);
  EXPECT_FLOAT_EQ(w.strip(0).gain->value(), 12);
  EXPECT_DOUBLE_EQ(w.output_gain().get_value(), -2);
  const char* labels[] = {"<80", "80-320", "320-1k", "1k-5k", "5k-12k", ">12k"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(w.strip(i).freq_label->get_text(), labels[i]);
    EXPECT_TRUE(w.strip(i).root->get_sensitive());
  }
  close_all();
  auto& again = open(false);
  EXPECT_EQ(again.preset_combo().get_active_text(), "HARD BASS");
  EXPECT_EQ(again.band_spin().get_value(), 6);
}

TEST_F(ProcessorWindowTest, BandCountDimsTheUnusedStrips) {
  auto& w = open();
  w.band_spin().set_value(3);
  iterate();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(w.strip(i).root->get_sensitive(), i < 3) << i;
  EXPECT_EQ(ov::ProcessorConfig::cargar().num_bands, 3u);
  w.strip(1).on_check->set_active(false);
  EXPECT_FALSE(ov::ProcessorConfig::cargar().bands[1].enabled);
}

TEST_F(ProcessorWindowTest, SavingAPresetTrimsTheNameAndSelectsIt) {
  auto& w = open();
  click(w.save_button());
  iterate();
  auto* dlg = w.save_dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(std::string(dlg->entry->get_text()), i18n::tr("preset.default_name"));
  dlg->entry->set_text("   ");
  click(*dlg->save);
  iterate();
  ASSERT_NE(w.save_dialog(), nullptr) << "a blank name does nothing";

  dlg->entry->set_text(std::string(300, 'v'));
  click(*dlg->save);
  iterate();
  ASSERT_NE(w.save_dialog(), nullptr) << "a failed save keeps the dialog open";
  EXPECT_TRUE(dlg->error->get_visible());
  EXPECT_TRUE(std::string(dlg->error->get_text()).starts_with(i18n::tr("preset.err_save")));
  EXPECT_NE(std::string(dlg->error->get_text()).find("too long"), std::string::npos) << dlg->error->get_text();
  EXPECT_EQ(w.preset_list().size(), 6u);

  dlg->entry->set_text("  Voz  ");
  click(*dlg->save);
  iterate();
  EXPECT_EQ(w.save_dialog(), nullptr);
  EXPECT_EQ(w.preset_combo().get_active_text(), "Voz");
  EXPECT_TRUE(fs::exists(home() / ".config" / "ondivo" / "presets" / "Voz.json"));
  EXPECT_EQ(w.preset_list().back().name, "Voz");
  EXPECT_EQ(ov::ProcessorConfig::cargar().last_preset, "") << "saving applies nothing";
}

TEST_F(ProcessorWindowTest, TheSwitchFlipsTheProcessorAndShowsIt) {
  ov::setup_processor_master();
  Gtk::Button button;
  ov::on_dsp_toggle_clicked(button, state_);
  EXPECT_TRUE(ov::PROC_ENABLED.load());
  ov::wait_for_file_jobs();  // the settings are saved off the loop
  EXPECT_TRUE(ov::ProcessorConfig::cargar().enabled);
  EXPECT_TRUE(button.has_css_class("processor-on"));
  EXPECT_EQ(std::string(button.get_tooltip_text()), i18n::tr("tip.dsp_on"));
  EXPECT_NE(button.get_child(), nullptr);
  EXPECT_NE(state_->lock()->pipelines.dsp, nullptr);

  ov::on_dsp_toggle_clicked(button, state_);
  EXPECT_FALSE(ov::PROC_ENABLED.load());
  ov::wait_for_file_jobs();
  EXPECT_FALSE(ov::ProcessorConfig::cargar().enabled);
  EXPECT_FALSE(button.has_css_class("processor-on"));
  EXPECT_EQ(std::string(button.get_tooltip_text()), i18n::tr("tip.dsp_off"));
  EXPECT_EQ(state_->lock()->pipelines.dsp, nullptr);
}

// The switch answers at once even when only the saved copy knows the settings to keep (the master's sound is
// not the one last handed over): that copy is read on the file worker, behind a slow disk, never on the loop.
TEST_F(ProcessorWindowTest, TheSwitchNeverReadsTheSavedSettingsOnTheLoop) {
  ov::setup_processor_master();
  ov::SharedDsp master;
  {
    ov::ProcDspSlot& slot = ov::PROC_DSP();
    std::lock_guard lock(slot.mutex);
    master = slot.dsp;
  }
  ASSERT_NE(master, nullptr);
  ov::ProcessorConfig other;
  other.input_gain_db = 7.5F;
  {
    std::lock_guard lock(master->mutex);
    master->dsp.update_config(other);
  }
  Gtk::Button button;
  ovtest::slow_open({"processor.json"}, std::chrono::milliseconds(800));
  // Each file call the click makes on this thread, the loop's, is noted: a look at the saved copy here is one.
  EXPECT_TRUE(ovtest::file_work_under_locks().empty());
  ovtest::watch_file_work_on_this_thread(true);
  ov::on_dsp_toggle_clicked(button, state_);
  ovtest::watch_file_work_on_this_thread(false);
  std::string found;
  for (const auto& note : ovtest::file_work_under_locks()) {
    if (note.find("processor.json") != std::string::npos) found += "  " + note + "\n";
  }
  EXPECT_TRUE(found.empty()) << "the switch looked at the saved settings on the loop:\n" << found;
  // GTK's own looks at its MIME files were noted too; they are not the switch's, and the fixture's watch goes on
  // without them.
  ovtest::watch_file_work_under_locks(true);
  EXPECT_TRUE(ov::PROC_ENABLED.load());
  EXPECT_TRUE(button.has_css_class("processor-on"));
  ov::wait_for_file_jobs();
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  const ov::ProcessorConfig saved = ov::ProcessorConfig::cargar();
  EXPECT_TRUE(saved.enabled);
  EXPECT_FLOAT_EQ(saved.input_gain_db, 7.5F) << "the master's sound is what is saved";
}

TEST_F(ProcessorWindowTest, ABusyMasterDelaysChangesWithoutStoppingTheLoop) {
  auto& w = open();
  ov::SharedDsp pipeline = ov::nuevo_shared_dsp(ov::ProcessorConfig::cargar());
  ov::DspProbeData probe{pipeline, ov::PROC_CFG_VER.load()};

  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    std::lock_guard slot(ov::PROC_DSP().mutex);
    std::unique_lock lk(m);
    held = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return held; });
  }
  int ticks = 0;
  auto timer = Glib::signal_timeout().connect([&] { return ++ticks, true; }, 1);
  // The master stays held until the end of these twenty changes: a loop that waited for it would wait still.
  for (int i = 0; i < 20; ++i) {
    wheel(*w.strip(2).thr, 1.0);
    iterate();
  }
  EXPECT_TRUE(run_until([&] { return ticks >= 3; }, 60)) << "the main loop keeps running";
  const float last = w.strip(2).thr->value();
  EXPECT_NEAR(last, -24.0f, 1e-3f);
  EXPECT_EQ(ov::ProcessorConfig::cargar().bands[2].threshold_db, last);
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  ASSERT_TRUE(run_until([&] { return master_threshold(2) == last; }, 60));
  timer.disconnect();
  float block[64] = {};
  ASSERT_TRUE(ov::run_dsp_probe(probe, block, 64));
  EXPECT_EQ(pipeline->dsp.config().bands[2].threshold_db, last);
}

TEST_F(ProcessorWindowTest, OutOfRangeSettingsOpenAtTheKnobEndsAndStayUnwritten) {
  ov::ProcessorConfig bad;
  bad.bands[0].ratio = 0;
  bad.bands[0].threshold_db = -90;
  ASSERT_TRUE(bad.guardar().ok());
  const std::string before = read_file(settings());
  auto& w = open();
  EXPECT_EQ(w.strip(0).ratio->value(), 1.0f);
  EXPECT_EQ(w.strip(0).thr->value(), -60.0f);
  EXPECT_EQ(read_file(settings()), before);

  ov::DspProcessor dsp(bad);
  dsp.set_enabled(true);
  std::vector<float> audio(4800);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.9f * std::sin(static_cast<float>(i) * 0.05f);
  dsp.process_block(audio.data(), audio.size());
  for (float v : audio) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(ProcessorWindowTest, OpenCloseCyclesLeaveNoTimerAndOneStyleSheet) {
  ov::setup_processor_master();
  for (int i = 0; i < 20; ++i) {
    open(false);
    close_all();
  }
  EXPECT_EQ(ov::processor_meter_timers_running(), 0u);
  EXPECT_EQ(ov::processor_style_sheets_added(), 1u);
}

TEST_F(ProcessorWindowTest, MetersMoveWhileATonePlays) {
  const fs::path tone = home() / "tone.wav";
  ASSERT_TRUE(ovtest::make_tone(tone, 1000, 10));
  ov::ProcessorConfig on;
  on.enabled = true;
  ASSERT_TRUE(on.guardar().ok());
  auto& w = open();
  ASSERT_TRUE(ov::PROC_ENABLED.load());
  for (auto& a : ov::DISP_LEVELS) a.store(0);
  auto built = ov::build_pipeline(ov::path_to_uri(tone.string()), nullptr, 1.0);
  ASSERT_TRUE(built);
  ASSERT_NE(gst_element_set_state(built->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const bool published = run_until([] { return ov::DISP_LEVELS[2].load() > 0.01f; }, 60);
  const bool shown = published && run_until([&] { return w.level_value(2) > 0.01f; }, 60);
  // Shown while the tone still plays, not once it is over.
  gint64 played = -1;
  const bool playing = gst_element_query_position(built->get(), GST_FORMAT_TIME, &played);
  gst_element_set_state(built->get(), GST_STATE_NULL);
  ASSERT_TRUE(published) << "the processor writes band 3's level";
  ASSERT_TRUE(shown);
  EXPECT_TRUE(playing && played < 9 * GST_SECOND) << "shown only at " << played / GST_MSECOND << " ms of the tone";
}

}  // namespace

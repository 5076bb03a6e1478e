// The main window built in-process on the test display: its widgets, style, handlers of this module and
// what it does with bad input.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/startup.hpp"
#include "estudio/ui/style_sheet.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::LogCapture;

// Every descendant of `w` (depth first).
void collect(Gtk::Widget& w, std::vector<Gtk::Widget*>& out) {
  for (auto* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    out.push_back(c);
    collect(*c, out);
  }
}

// The root itself is not tested, just what hangs below it. Results keep the depth-first order of
// collect(), so the first element is the first match in the tree.
std::vector<Gtk::Widget*> with_class(Gtk::Widget& root, const char* css) {
  std::vector<Gtk::Widget*> all;
  collect(root, all);
  std::vector<Gtk::Widget*> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [css](Gtk::Widget* w) { return w->has_css_class(css); });
  return out;
}

// Each test gets its own temporary home and at most one window at a time, held by the raw pointer
// window_, which the fixture owns and deletes.
class MainWindowTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
  }
  void TearDown() override {
    // The window goes first and the loop is drained before the base class takes the home away.
    // Deleting a null pointer does nothing, so a test that already removed its window ends here
    // without harm.
    delete window_;
    window_ = nullptr;
    iterate();
    TempHomeTest::TearDown();
  }
  // Overwrites window_ without deleting what it held, so a test that builds twice must delete the
  // first window before the second call. With both arguments left out, the window is built as
  // after a start with nothing refused and no remote failure.
  ov::MainWindow& build(std::optional<std::string> refused_settings = std::nullopt,
                        std::optional<std::string> remote_failure = std::nullopt) {
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    // With the timers off, the tick functions run when a test calls them, so the checks do not
    // race with a periodic update.
    o.start_timers = false;
    o.refused_settings = std::move(refused_settings);
    o.remote_failure = std::move(remote_failure);
    window_ = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
    window_->present();
    // Presenting is not enough: the loop has to run before checks such as get_mapped() can hold.
    iterate();
    return *window_;
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_F(MainWindowTest, ShowsEveryPartOfTheWindowWithItsClasses) {
  auto& w = build();
  EXPECT_EQ(w.get_title(), "Ondivo Player TV");
  auto& t = w.tick_widgets();
  // The first frame already tells the time (HH:MM:SS), not a blank clock.
  EXPECT_EQ(t.clock->get_text().size(), 8u);
  EXPECT_EQ(t.clock->get_text().raw()[2], ':');
  EXPECT_TRUE(t.clock->has_css_class("clock-label"));
  EXPECT_EQ(t.station_name->get_text(), "Ondivo");  // from the settings template just installed
  EXPECT_EQ(t.now_playing->get_text(), "Ondivo Player TV");
  EXPECT_FALSE(t.video_revealer->get_reveal_child());
  EXPECT_FALSE(t.back_to_program->get_sensitive());
  EXPECT_FALSE(t.events_pane->get_visible());
  EXPECT_EQ(t.volume->get_text(), "Vol: 90%  |  Duck: 20%  |  Fade: 3.0s");
  EXPECT_EQ(t.queue_total->get_text(), "Total: 00:00");
  EXPECT_EQ(t.comm_title->get_text(), "No ad");
  for (int d = 0; d < 2; ++d) EXPECT_EQ(t.deck_title[d]->get_text(), "No track");
  EXPECT_EQ(with_class(*w.root(), "deck-frame").size(), 2u);
  EXPECT_EQ(with_class(*w.root(), "deck-icon-btn").size(), 14u);  // seven per deck
  EXPECT_EQ(with_class(*w.root(), "list-frame").size(), 4u);
  EXPECT_EQ(with_class(*w.root(), "stop-general-btn").size(), 1u);
  ASSERT_NE(t.stop_at_end_a, nullptr);
  EXPECT_EQ(t.stop_at_end_a->get_tooltip_text(), "Detener al final");

  // A set makes the comparison independent of the order of the buttons. It also folds repeats, so
  // two buttons for one program would not show up here.
  std::set<std::string> programs;
  for (const auto& [button, program] : w.tool_buttons()) {
    programs.insert(program);
    EXPECT_TRUE(button->has_css_class("global-icon-btn")) << program;
    EXPECT_NE(button->get_child(), nullptr) << program << " has its icon";
  }
  EXPECT_EQ(programs, (std::set<std::string>{"ov-rastreo", "ov-listas", "ov-teclado", "ov-anuncios", "ov-rejilla",
                                             "ov-mirador", "ov-captura", "ov-informes"}));
  // One monitor on the test display: projection is off with its explanation.
  EXPECT_FALSE(w.projection_toggle()->get_sensitive());
  EXPECT_EQ(w.projection_toggle()->get_tooltip_text(),
            "Un solo monitor detectado. Conecte un segundo display para proyectar.");
  // The expected value is worked out from the devices of the machine running the test, so it holds
  // with or without a camera. The error_code overload makes a failed lookup count as absent
  // instead of throwing.
  std::error_code ec;
  EXPECT_EQ(w.camera_bar()->get_visible(), fs::exists("/dev/video0", ec) || fs::exists("/dev/video2", ec) ||
                                               fs::exists("/dev/video4", ec) || fs::exists("/dev/video6", ec) ||
                                               fs::exists("/dev/video1", ec));
}

TEST_F(MainWindowTest, RefillToggleFollowsThePauseMarker) {
  // The marker is empty and written before the window is built: its presence alone must switch the
  // toggle on, with no tick in between.
  write_file(data() / "tmp" / "pause_refill", "");
  EXPECT_TRUE(build().refill_toggle()->get_active());
}

TEST_F(MainWindowTest, BadQueueAndEmptySettingsStillShowTheWindow) {
  // The bytes FF and FE can't occur in valid UTF-8, so the whole queue file is refused, not just
  // one row: a single warning and an empty queue.
  write_file(data() / "tmp" / "playlist4", "/m\xff\xfe.mp3\t120\n");
  write_file(data() / "tmp" / "ovtv.config", "");
  // Capture starts before build() because both warnings checked below are logged while the window
  // is being built.
  LogCapture logs;
  auto& w = build();
  EXPECT_TRUE(w.get_visible());
  EXPECT_EQ(logs.at(spdlog::level::warn, "playlist4").size(), 1u);
  EXPECT_TRUE(w.state()->lock()->sequencer.queue.empty());
  EXPECT_EQ(w.tick_widgets().station_name->get_text(), "Ondivo");
  // An empty settings file counts as present: it stays empty instead of being filled in, and the
  // station name still shows its default.
  EXPECT_EQ(read_file(data() / "tmp" / "ovtv.config"), "");
  // build() names home/opt as the program directory and this test never creates it, hence the one
  // warning about the source folder.
  EXPECT_EQ(logs.at(spdlog::level::warn, "install_time_files: carpeta fuente no encontrada").size(), 1u);
}

TEST_F(MainWindowTest, MissingToolLogsOneLineAndLeavesTheWindowAsItWas) {
  auto& w = build();
  const auto& [button, program] = w.tool_buttons().front();
  const Glib::ustring status = w.tick_widgets().status->get_text();
  LogCapture logs;
  // The signal is emitted on the GObject, which runs the handler before the call returns. That
  // stands in for a mouse click.
  g_signal_emit_by_name(button->gobj(), "clicked");
  iterate();
  const auto lines = logs.at(spdlog::level::err);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match just at the start, so this is a prefix test. What follows the
  // opening quote depends on the system and is left unchecked.
  EXPECT_EQ(lines[0].rfind("No se pudo lanzar " + program + " (\"", 0), 0u) << lines[0];
  EXPECT_TRUE(w.get_visible());
  EXPECT_EQ(w.tick_widgets().status->get_text(), status);
  ASSERT_NE(w.operator_button(), nullptr);
  EXPECT_TRUE(w.operator_button()->has_css_class("ext-btn"));
  // The operator button exists and is styled, yet sits in no container of the window.
  EXPECT_EQ(w.operator_button()->get_parent(), nullptr);
}

TEST_F(MainWindowTest, ClosingReleasesEveryPipelineItHolds) {
  auto& w = build();
  {
    // The inner block releases the lock before close(), which has to empty these same slots. Three
    // of the five slots checked below are filled.
    auto st = w.state()->lock();
    st->decks.a.pipeline = ov::share_element(ov::sink_element(gst_pipeline_new("a")));
    st->pipelines.comm = ov::share_element(ov::sink_element(gst_pipeline_new("c")));
    st->pipelines.botonera = ov::share_element(ov::sink_element(gst_pipeline_new("b")));
  }
  LogCapture logs;
  w.close();
  iterate();
  EXPECT_FALSE(w.get_visible());
  auto st = w.state()->lock();
  EXPECT_FALSE(st->decks.a.pipeline || st->decks.b.pipeline || st->pipelines.comm || st->pipelines.cue ||
               st->pipelines.botonera);
  // One line per pipeline actually held: three slots were filled, and the empty deck B and cue
  // slots log nothing.
  EXPECT_EQ(logs.at(spdlog::level::info, "liberando pipeline").size(), 3u);
}

TEST_F(MainWindowTest, ARefusedSettingsFileShowsItsBannerForTheWholeRun) {
  // The window is first built without a reason, to show that the banner depends on the option and
  // is not part of the normal layout.
  EXPECT_EQ(build().refused_settings_banner(), nullptr);
  // std::exchange clears window_ as it hands over the old pointer, so TearDown can't delete the
  // same window twice if the test stops before the next build().
  delete std::exchange(window_, nullptr);
  iterate();

  const std::string reason = "/home/radio/.ovtv/data/tmp/ovtv.config: the file is not valid UTF-8";
  auto& w = build(reason);
  Gtk::Label* banner = w.refused_settings_banner();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->get_visible());
  // Mapped asks for more than visible: the parents must be shown too, so a banner inside a hidden
  // box would fail here.
  EXPECT_TRUE(banner->get_mapped());
  const std::string text = banner->get_text();
  EXPECT_NE(text.find(reason), std::string::npos) << text;
  // With no remote failure given, the banner also tells that the defaults open the remote control
  // on this port without a token. The next test checks that this claim disappears when listening
  // failed.
  EXPECT_NE(text.find("7777"), std::string::npos) << text;
  EXPECT_NE(text.find("without a token"), std::string::npos) << text;
  // The air's ticks leave it up: the player runs on its defaults until it is started again.
  ov::on_window_tick(w.tick_widgets());
  iterate();
  EXPECT_TRUE(banner->get_mapped());
}

// A remote control that could not listen is said in the same banner, with or without a refused settings file, and the
// banner then never claims the remote control the defaults would have opened.
TEST_F(MainWindowTest, ARemoteControlThatDoesNotListenIsSaidAndNeverClaimed) {
  const std::string reason = "/home/radio/.ovtv/data/tmp/ovtv.config: the file is not valid UTF-8";
  const std::string failure = "127.0.0.1:7777: Address already in use";
  struct Case {
    const char* name;
    std::optional<std::string> refused;
  };
  // The second case has no refused file, so the failure by itself must be enough to bring up the
  // banner.
  const Case cases[] = {{"settings refused", reason}, {"settings read", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& w = build(c.refused, failure);
    Gtk::Label* banner = w.refused_settings_banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->get_mapped());
    const std::string text = banner->get_text();
    EXPECT_NE(text.find("The remote control is not listening: " + failure), std::string::npos) << text;
    EXPECT_EQ(text.find("without a token"), std::string::npos) << text;
    EXPECT_EQ(text.find("on this computer only"), std::string::npos) << text;
    // The reason must appear exactly when one was given: found in the first case, not found in the
    // second.
    EXPECT_EQ(text.find(reason) != std::string::npos, c.refused.has_value()) << text;
    // Each pass removes its window before the next build(). After the last one window_ is null and
    // TearDown has nothing to delete.
    delete std::exchange(window_, nullptr);
    iterate();
  }
}

// The error line of a refused settings file says how the remote control stands, never that it listens when it does
// not.
TEST(RefusedSettingsLine, SaysHowTheRemoteControlStands) {
  struct Case {
    ov::RemoteAtStart remote;
    const char* says;
    bool claims_listening;
  };
  const Case cases[] = {
      {ov::RemoteAtStart::Listening, "listens on 127.0.0.1:7777 only", true},
      {ov::RemoteAtStart::NotListening, "its remote control is not listening", false},
      {ov::RemoteAtStart::HandedOver, "the player already running keeps the settings it read", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Only text is built here, so the test needs neither a window nor the application.
    const std::string line = ov::refused_settings_line("/x/ovtv.config: line 13 holds a NUL byte", c.remote);
    EXPECT_TRUE(line.starts_with("ov-estudio: /x/ovtv.config: line 13 holds a NUL byte; ")) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    // The phrase "is not listening" does not contain "listens on", so this search separates a
    // claim from its denial.
    EXPECT_EQ(line.find("listens on") != std::string::npos, c.claims_listening) << line;
  }
  // The program's prefix is cut off, leaving the address and the system's error: the same form the
  // banner test above passes as its failure.
  EXPECT_EQ(ov::remote_failure_reason("ov-remoto servidor: 127.0.0.1:7777: Address already in use"),
            "127.0.0.1:7777: Address already in use");
}

TEST_F(MainWindowTest, RepeatedActivationPresentsTheSameWindow) {
  auto& w = build();
  const auto before = app()->get_windows().size();
  // The second activation brings its own ClientOrigin, as another launch would. The window count
  // must stay the same and the first window stay shown.
  ov::on_activate(app(), std::make_shared<ov::ClientOrigin>());
  iterate();
  EXPECT_EQ(app()->get_windows().size(), before);
  EXPECT_TRUE(w.get_visible());
}

TEST_F(MainWindowTest, VuButtonSwitchesMetersOffAndBackOn) {
  auto& w = build();
  auto* vu = w.vu_button();
  g_signal_emit_by_name(vu->gobj(), "clicked");
  // The handler has already run when the emit returns, so no loop turn is needed. The meters have
  // a lock of their own, reached through the state.
  EXPECT_FALSE(w.state()->meters()->lock()->vu_on);
  EXPECT_TRUE(vu->has_css_class("deck-icon-btn-active"));
  // The two classes are exchanged, not added up: having both at once would fail here or after the
  // second click.
  EXPECT_FALSE(vu->has_css_class("global-icon-btn"));
  g_signal_emit_by_name(vu->gobj(), "clicked");
  EXPECT_TRUE(w.state()->meters()->lock()->vu_on);
  EXPECT_TRUE(vu->has_css_class("global-icon-btn"));
  EXPECT_FALSE(vu->has_css_class("deck-icon-btn-active"));
}

TEST(WindowSize, FollowsTheMonitorWithinLimits) {
  struct Case {
    int w, h, want_w, want_h;
  };
  // The wanted sizes match the monitor less 20 px in width and 90 px in height, held between
  // 700x400 and 1100x680. So 1024x768 gives 1004x678, while 640x480 would give 620x390 and is
  // raised to 700x400. 720x490 lands exactly on the lower limit.
  for (const Case c : {Case{1920, 1080, 1100, 680}, Case{1366, 768, 1100, 678}, Case{1024, 768, 1004, 678},
                       Case{800, 600, 780, 510}, Case{640, 480, 700, 400}, Case{720, 490, 700, 400}}) {
    EXPECT_EQ(ov::window_size_for_monitor(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
}

// These tests need GTK running but no home directory, so the fixture does no more than start the
// application.
class WidgetKitTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
};

TEST_F(WidgetKitTest, StyleSheetParsesWithoutErrors) { EXPECT_EQ(ov::aplicar_estilo(nullptr), 0); }

TEST_F(WidgetKitTest, IconButtonsScaleTheirIconToTheButtonSize) {
  const std::string gear = ov::icono("gear.svg");
  // Without this check a missing resource would show up later as a button without an image, which
  // hides the real cause.
  ASSERT_FALSE(gear.empty());
  struct Case {
    int size, pixels;
  };
  // The icon is 10 px smaller than the button (28 gives 18, 44 gives 34), except that a 24 px
  // button keeps a 16 px icon instead of 14.
  for (const Case c : {Case{24, 16}, Case{28, 18}, Case{36, 26}, Case{44, 34}}) {
    Gtk::Button* b = ov::icon_button(gear, "tip", c.size);
    auto* image = dynamic_cast<Gtk::Image*>(b->get_child());
    ASSERT_NE(image, nullptr) << c.size;
    EXPECT_EQ(image->get_paintable()->get_intrinsic_width(), c.pixels) << c.size;
    int w = 0, h = 0;
    b->get_size_request(w, h);
    // The button asks for a square of the full size; the icon's smaller size must not shrink it.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.size, c.size));
    EXPECT_EQ(b->get_tooltip_text(), "tip");
    delete b;  // never placed in a container
  }
}

TEST_F(WidgetKitTest, CorruptImageGivesButtonWithoutIconAndKeepsAnExistingOne) {
  // The text opens with the real eight-byte PNG signature, so it passes for a PNG by its first
  // bytes and fails when it is decoded.
  const std::string corrupt = "\x89PNG\r\n\x1a\nnot really";
  Gtk::Button* b = ov::icon_button(corrupt, "x", 36);
  EXPECT_EQ(b->get_child(), nullptr);
  ov::set_button_icon(*b, ov::icono("gear.svg"), 36);
  Gtk::Widget* icon = b->get_child();
  ASSERT_NE(icon, nullptr);
  ov::set_button_icon(*b, corrupt, 36);
  // Same pointer as before: a picture that can't be decoded leaves the old icon in place instead
  // of clearing the button.
  EXPECT_EQ(b->get_child(), icon);
  delete b;
}

TEST_F(WidgetKitTest, PercentFormat) {
  // Rounds to the nearest whole number: 42.4 goes down to 42 and 99.6 goes up to 100.
  EXPECT_EQ(ov::format_scale_percent(42.4), "42%");
  EXPECT_EQ(ov::format_scale_percent(0), "0%");
  EXPECT_EQ(ov::format_scale_percent(99.6), "100%");
}

TEST_F(WidgetKitTest, MessageWindowClosedByWindowManagerAlsoClosesTheOther) {
  // The parent is never presented; the window under test for closing is the other one, which must
  // be on screen first for the last check to mean anything.
  Gtk::Window parent;
  Gtk::Window other;
  other.present();
  iterate();
  Gtk::Window* message = ov::show_info_dialog_then(parent, "Título", "línea 1\nlínea 2", other);
  iterate();
  EXPECT_TRUE(message->get_modal());
  auto labels = with_class(*message, "status-label");
  ASSERT_EQ(labels.size(), 1u);
  // Both lines of the message sit in one label with the line break kept.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels[0])->get_text(), "línea 1\nlínea 2");
  EXPECT_EQ(with_class(*message, "control-btn").size(), 1u);
  message->close();  // as the window manager's close button does
  iterate();
  EXPECT_FALSE(other.get_visible());
}

TEST_F(WidgetKitTest, OkButtonClosesOnlyThePlainMessageWindow) {
  Gtk::Window parent;
  // The parent is presented so that the final check can tell a parent left open from one that was
  // never shown.
  parent.present();
  Gtk::Window* message = ov::show_info_dialog(parent, "T", "m");
  iterate();
  auto buttons = with_class(*message, "control-btn");
  ASSERT_EQ(buttons.size(), 1u);
  auto* ok = dynamic_cast<Gtk::Button*>(buttons[0]);
  EXPECT_EQ(ok->get_label(), "OK");
  // The OK button is the way out tested here, while the previous test closes the window itself. In
  // this plain form no second window is tied to the message, so the parent must survive the click.
  g_signal_emit_by_name(ok->gobj(), "clicked");
  iterate();
  EXPECT_TRUE(parent.get_visible());
}

}  // namespace

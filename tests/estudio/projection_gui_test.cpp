// The projection window on a real second monitor: a nested weston with two outputs inside the rig's X
// display. GTK binds to one display per process, so this test initialises GTK itself, on weston's socket.

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "camera_test_support.hpp"
#include "estudio/video/projection.hpp"

namespace {

using namespace ovtest;

// Owns the nested compositor: its process and its runtime folder. pid stays 0 until the spawn
// succeeds, so a test that stops earlier only removes the folder. The test declares it before its
// GTK objects, so it is destroyed after them and weston is still running while they go away.
struct Weston {
  GPid pid = 0;
  std::filesystem::path runtime;
  ~Weston() {
    if (pid != 0) {
      ::kill(pid, SIGTERM);
      // Waiting here collects the child, which GLib leaves to the caller because of
      // G_SPAWN_DO_NOT_REAP_CHILD, and makes sure weston has ended before its folder is removed.
      int status = 0;
      ::waitpid(pid, &status, 0);
      g_spawn_close_pid(pid);
    }
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
  }
};

// Returns the first key controller of the widget, or null if it has none. g_list_model_get_item
// hands over a reference that is dropped on each turn, so the result is borrowed and valid only
// while the widget keeps the controller.
GtkEventController* key_controller(GtkWidget* w) {
  GListModel* list = gtk_widget_observe_controllers(w);
  GtkEventController* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(list) && found == nullptr; ++i) {
    auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(list, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(c)) found = c;
    g_object_unref(c);
  }
  g_object_unref(list);
  return found;
}

TEST(ProjectionWindow, OpensOnTheSecondMonitorWithWhatIsOnAirAndClosesWithEscapeOrItsButton) {
  if (gtk_is_initialized()) GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  gchar* weston_path = g_find_program_in_path("weston");
  if (weston_path == nullptr) GTEST_SKIP() << "weston is not installed";
  g_free(weston_path);

  Weston weston;
  char tmpl[] = "/tmp/ov-weston-XXXXXX";
  // mkdtemp writes the final name over the X's, so tmpl has to be a writable array. A new folder
  // for each run also keeps the fixed socket name below from clashing with another weston.
  weston.runtime = ::mkdtemp(tmpl);
  // Weston's runtime folder goes in its own environment, and GTK is given the socket's full path: adding a
  // name to this process's environment would move it and free the old copy under any thread reading it.
  gchar** weston_env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", weston.runtime.c_str(), TRUE);
  const char* argv[] = {
      "weston", "--backend=x11-backend.so", "--output-count=2", "--socket=ov-proyeccion", "--idle-time=0", nullptr};
  const gboolean spawned = g_spawn_async(nullptr, const_cast<char**>(argv), weston_env,
                                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                         nullptr, nullptr, &weston.pid, nullptr);
  g_strfreev(weston_env);
  ASSERT_TRUE(spawned);
  const auto socket = weston.runtime / "ov-proyeccion";
  // The spawn returns once the child has started, not once it is listening, so the display can
  // only be opened after the socket appears.
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(socket); }, 60, std::chrono::milliseconds(25)));
  // The test program's main put GDK_BACKEND (and GSK_RENDERER) in the environment while it ran alone, so this
  // only replaces a value in place. The display opened here is GTK's default from its start on.
  ASSERT_NE(g_getenv("GDK_BACKEND"), nullptr);
  g_setenv("GDK_BACKEND", "wayland", TRUE);
  GdkDisplay* display = gdk_display_open(socket.c_str());
  ASSERT_NE(display, nullptr);
  auto app = Gtk::Application::create("com.ovtv.ov-estudio.proyeccion", Gio::Application::Flags::NON_UNIQUE);
  app->register_application();
  ASSERT_EQ(gdk_display_get_default(), display);
  GListModel* monitors = gdk_display_get_monitors(display);
  // Wayland announces outputs through events, so the main loop has to run before both monitors are
  // listed.
  ASSERT_TRUE(run_until([&] { return g_list_model_get_n_items(monitors) == 2; }));
  auto* second = GDK_MONITOR(g_list_model_get_item(monitors, 1));
  // The display's list keeps the monitor alive. The pointer is only compared with another one
  // below.
  g_object_unref(second);

  // On air: camera 1 (red stand-in) and a commercial.
  auto video = std::make_shared<ov::VideoState>();
  video->camera_source = stand_in_source;
  // A new widget has a floating reference. These pictures are never put in a container, so the
  // test takes ownership itself and releases them at the end.
  GtkPicture* pic_a = GTK_PICTURE(g_object_ref_sink(gtk_picture_new()));
  GtkPicture* pic_b = GTK_PICTURE(g_object_ref_sink(gtk_picture_new()));
  GtkPicture* comm = GTK_PICTURE(g_object_ref_sink(gtk_picture_new()));
  video->video_pic_a = pic_a;
  video->video_pic_b = pic_b;
  video->comm_pic_main = comm;
  GdkPaintable* advert = solid(0xff0000ff);
  ov::show_comm_video(*video, advert);
  auto state = ov::make_shared_app_state(ov::AppState{});
  ASSERT_TRUE(ov::activar_camara(*video, 1, "/dev/video0", state));
  // The checks below expect an opacity of exactly 1.0, so the camera's fade has to finish before
  // the window opens.
  ASSERT_TRUE(run_until([&] { return ov::camera_fades_running(*video) == 0; }));

  GtkToggleButton* button = GTK_TOGGLE_BUTTON(g_object_ref_sink(gtk_toggle_button_new()));
  // The handler gets a raw pointer to the video state, so the button must not be toggled after
  // video.reset() at the end.
  g_signal_connect(button, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer v) {
                     ov::on_projection_toggled(*static_cast<ov::VideoState*>(v), b);
                   }),
                   video.get());
  // Both rounds share one state and one button, so the second also proves that the projection can
  // be opened again after Escape.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "closed by Escape" : "closed by its button");
    gtk_toggle_button_set_active(button, TRUE);
    GtkWindow* window = ov::projection_window(*video);
    ASSERT_NE(window, nullptr);
    // GObject sets the local variable to null when the window is disposed, which is how the wait
    // further down sees that it is gone.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(button), "proj-on"));
    EXPECT_STREQ(gtk_window_get_title(window), "Ondivo TV — Proyección");
    // Full screen and the choice of monitor are both settled with the compositor, so each is
    // waited for with the loop running.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_fullscreen(window); }));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    ASSERT_TRUE(run_until([&] { return gdk_display_get_monitor_at_surface(display, surface) == second; }));
    ASSERT_NE(video->proj_pic_a, nullptr);
    // The projection has to show the very same paintable objects as the main pictures, hence the
    // comparison of pointers.
    EXPECT_EQ(shown(video->proj_pic_a), video->cam_paintable);
    EXPECT_EQ(opacity(video->proj_pic_a), 1.0);
    ASSERT_NE(video->comm_pic_proj, nullptr);
    EXPECT_EQ(shown(video->comm_pic_proj), advert);
    EXPECT_EQ(opacity(video->comm_pic_proj), 1.0);

    if (round == 0) {
      gboolean handled = FALSE;
      // Emitting the signal needs no keyboard or focus. The arguments are key value, key code and
      // modifiers, and handled receives the handler's answer that it consumed the key.
      g_signal_emit_by_name(key_controller(GTK_WIDGET(window)), "key-pressed", GDK_KEY_Escape, 9u, GdkModifierType{},
                            &handled);
      EXPECT_TRUE(handled);
    } else {
      gtk_toggle_button_set_active(button, FALSE);
    }
    EXPECT_TRUE(run_until([&] { return window == nullptr; })) << "the closed window is destroyed";
    EXPECT_EQ(ov::projection_window(*video), nullptr);
    // After Escape this matters for the next round too: on a button still active, set_active(TRUE)
    // changes nothing and emits no "toggled".
    EXPECT_FALSE(gtk_toggle_button_get_active(button));
    EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(button), "proj-on"));
    EXPECT_EQ(video->proj_pic_a, nullptr);
    EXPECT_EQ(video->proj_pic_b, nullptr);
    EXPECT_EQ(video->comm_pic_proj, nullptr);
    EXPECT_EQ(video->pip_pic_proj, nullptr);
    // Reached with a live window only if the wait above failed. The weak pointer must then be
    // removed, or GObject would later write to a variable that no longer exists.
    if (window != nullptr) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }

  ov::desactivar_camara(*video, state);
  // The fade out and the camera's shutdown go on after the call returns, so both are waited for
  // before the state and the pictures are released.
  EXPECT_TRUE(run_until([&] { return ov::camera_fades_running(*video) == 0 && ov::shutdowns_in_flight() == 0; }));
  video.reset();
  for (auto* p : {pic_a, pic_b, comm}) g_object_unref(p);
  g_object_unref(button);
  g_object_unref(advert);
}

}  // namespace

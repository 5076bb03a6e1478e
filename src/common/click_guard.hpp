#pragma once
// Keeps a click on a window's buttons whole when the window changes under the pointer.
//
// After any relayout (a label that ticks, a button that changes its picture or its style) GDK 4.8 makes up a
// pointer motion on the next frame so hover follows the new layout. That motion carries the pointer's buttons as
// the X server holds them at that moment, not as the events read so far left them. A quick click, or any click
// on a busy window, has often been released on the server while the window has only read the press: the made-up
// motion then says "no button held", the button's click gesture takes it for a release it never saw and cancels
// itself, and the real release that follows finds no press: the click is lost, and the pointer never moved.
// Such a motion (it has no time of its own) is dropped while a press read from the window awaits its release.
// Header-only: the programs that use it link GTK; `common` itself does not.
// thread: GTK main thread.

#include <gtk/gtk.h>

namespace ov {

namespace click_guard_detail {

// The mask of the pointer buttons whose press the window has read and whose release it has not.
struct Held {
  GdkModifierType buttons = static_cast<GdkModifierType>(0);
};

inline GdkModifierType mask_of(guint button) {
  return button >= 1 && button <= 5 ? static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (button - 1))
                                    : static_cast<GdkModifierType>(0);
}

inline gboolean on_event(GtkEventControllerLegacy* /*controller*/, GdkEvent* event, gpointer data) {
  auto* held = static_cast<Held*>(data);
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
      held->buttons = static_cast<GdkModifierType>(held->buttons | mask_of(gdk_button_event_get_button(event)));
      return FALSE;
    case GDK_BUTTON_RELEASE:
      held->buttons = static_cast<GdkModifierType>(held->buttons & ~mask_of(gdk_button_event_get_button(event)));
      return FALSE;
    case GDK_GRAB_BROKEN:
      held->buttons = static_cast<GdkModifierType>(0);
      return FALSE;
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: {
      const GdkModifierType state = gdk_event_get_modifier_state(event);
      if (gdk_event_get_time(event) != GDK_CURRENT_TIME) {
        // A motion from the server tells the truth in event order: a button it shows up was released.
        held->buttons = static_cast<GdkModifierType>(held->buttons & state);
        return FALSE;
      }
      return gdk_event_get_event_type(event) == GDK_MOTION_NOTIFY && (state & held->buttons) != held->buttons;
    }
    default:
      return FALSE;
  }
}

}  // namespace click_guard_detail

// Installs the guard on `window`: it sees every pointer event before any widget of the window does.
inline void keep_clicks_whole(GtkWidget* window) {
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_name(controller, "ov-click-guard");
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect_data(
      controller, "event", G_CALLBACK(&click_guard_detail::on_event), new click_guard_detail::Held{},
      [](gpointer data, GClosure*) { delete static_cast<click_guard_detail::Held*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_add_controller(window, controller);
}

}  // namespace ov

/*
 * Tears down the video record and holds the helpers behind its cells. The destructor first cuts
 * the ties through which GTK could still reach the record, then hands over the pipelines, then
 * drops the paintables. Widget cells are not released here, since the record doesn't own them.
 */
#include "estudio/video/video_state.hpp"

#include <cassert>
#include <utility>

#include "estudio/video/camera_bus.hpp"

namespace ov {

VideoState::~VideoState() {
  // A projection window still open stays open (Escape closes it), but it no longer reaches this record.
  if (projection_window != nullptr) {
    g_signal_handlers_disconnect_matched(projection_window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(std::exchange(projection_window, nullptr));
  }
  if (projection_button != nullptr) {
    // Without this, GLib would write null into the freed record when the button dies later.
    g_object_remove_weak_pointer(G_OBJECT(projection_button), reinterpret_cast<gpointer*>(&projection_button));
  }
  for (GstElement** cell : {&cam_pipeline, &multicam_pipeline, &pip_pipeline}) {
    // The cell is emptied before the call, so the record no longer names a pipeline being
    // released.
    release_video_pipeline(*this, std::exchange(*cell, nullptr));
  }
  for (GdkPaintable** cell :
       {&video_paintable_a, &video_paintable_b, &cam_paintable, &pip_paintable, &camera_hold.a, &camera_hold.b}) {
    set_owned_paintable(*cell, nullptr);
  }
}

void assert_video_thread([[maybe_unused]] const VideoState& video) {
  assert(video.owner == std::this_thread::get_id());
}

void on_widget_destroyed(GtkWidget* widget, std::function<void()> done) {
  using Done = std::function<void()>;
  // The closure owns the heap copy of `done` and frees it even if the signal never fires.
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget* /*widget*/, gpointer data) { (*static_cast<Done*>(data))(); }),
      new Done(std::move(done)), [](gpointer data, GClosure* /*closure*/) { delete static_cast<Done*>(data); },
      GConnectFlags{});
}

void set_owned_paintable(GdkPaintable*& cell, GdkPaintable* value) {
  // Referencing first keeps `value` alive when the cell already holds it as the last reference.
  if (value != nullptr) g_object_ref(value);
  if (cell != nullptr) g_object_unref(cell);
  cell = value;
}

}  // namespace ov

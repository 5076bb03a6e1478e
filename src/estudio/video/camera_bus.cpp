#include "estudio/video/camera_bus.hpp"

#include <utility>
#include <vector>

#include "common/gst_holders.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"

namespace ov {
namespace {

struct Watch {
  std::string prefix;
  std::function<void(GstElement*)> on_error;
  GstElement* pipeline;  // not owned: the watch dies with the pipeline's bus
};

gboolean on_bus_message(GstBus* /*bus*/, GstMessage* msg, gpointer data) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  auto* w = static_cast<Watch*>(data);
  GError* err = nullptr;
  gst_message_parse_error(msg, &err, nullptr);
  log().error("{}: {}", w->prefix, err != nullptr ? err->message : "error");
  if (err != nullptr) g_error_free(err);
  if (w->on_error) {
    // Stopping the pipeline from inside its own bus watch would remove the watch under our feet.
    // The pipeline is held so its address cannot be reused before the call compares it.
    post_to_main([on_error = w->on_error, held = share_element(ref_element(w->pipeline))] { on_error(held.get()); });
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_video_bus(GstElement* pipeline, std::string prefix, std::function<void(GstElement*)> on_error) {
  GstBusPtr bus(gst_element_get_bus(pipeline));
  gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message,
                         new Watch{std::move(prefix), std::move(on_error), pipeline},
                         [](gpointer p) { delete static_cast<Watch*>(p); });
}

void release_video_pipeline(VideoState& video, GstElement* pipeline) {
  if (pipeline == nullptr) return;
  GstElementPtr owned(pipeline);
  // The watch calls back into the camera module: it goes now, not once the release thread runs.
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (bus) gst_bus_remove_watch(bus.get());
  auto& pending = video.pending_releases;
  std::erase_if(pending, [](const Release& r) { return r.done(); });
  pending.push_back(shutdown_pipeline(std::move(owned)));
}

void start_video_pipeline(VideoState& video, GstElement* pipeline) {
  if (pipeline == nullptr) return;
  auto& pending = video.pending_releases;
  std::erase_if(pending, [](const Release& r) { return r.done(); });
  StartOptions start;
  start.after = pending;
  start_off_loop(share_element(ref_element(pipeline)), std::move(start));
}

}  // namespace ov

#include "ovpautaje/button_player.hpp"

#include <chrono>
#include <utility>

#include "common/gst_start.hpp"
#include "common/log.hpp"

namespace ov {
namespace {

constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;
// A release that hangs is abandoned; the next sound waits for it no longer than this.
constexpr auto kWaitForPrevious = std::chrono::seconds(2);

}  // namespace

struct ButtonPlayer::Current {
  SharedElement pipeline;
  GstBusPtr bus;
  std::string path;
  OnEnd on_end;
};

struct ButtonPlayer::Waiting {
  std::string uri;
  std::string path;
  OnEnd on_end;
};

ButtonPlayer::ButtonPlayer() = default;
ButtonPlayer::~ButtonPlayer() { stop(); }

GstElement* ButtonPlayer::pipeline() const { return current_ ? current_->pipeline.get() : nullptr; }

std::size_t ButtonPlayer::threads_in_flight() { return starts_in_flight() + shutdowns_in_flight(); }

Status ButtonPlayer::play(const std::string& path, OnEnd on_end) {
  stop();
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "no file URI";
    g_clear_error(&error);
    return make_error(text);
  }
  std::string file_uri = uri;
  g_free(uri);
  if (gstreamer_ready()) return start(file_uri, path, std::move(on_end));

  log().info("[ov-teclado] {} waits for GStreamer's first start", path);
  waiting_ = std::make_unique<Waiting>(Waiting{std::move(file_uri), path, std::move(on_end)});
  waiting_alive_.renew();
  when_gstreamer_ready(waiting_alive_.watch(), [this](const Status& ready) {
    if (!waiting_) return;
    std::unique_ptr<Waiting> waiting = std::move(waiting_);
    Status started = ready ? start(waiting->uri, waiting->path, waiting->on_end) : ready;
    if (started) return;
    log().error("[ov-teclado] {}: {}", waiting->path, started.error());
    // Nothing will play: the button goes back to rest as after a sound that ended.
    if (waiting->on_end) waiting->on_end();
  });
  return {};
}

Status ButtonPlayer::start(const std::string& uri, const std::string& path, OnEnd on_end) {
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (playbin == nullptr) return make_error("no se pudo crear el elemento playbin");
  gst_object_ref_sink(playbin);
  g_object_set(playbin, "uri", uri.c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  // A video file on a button is heard, never shown.
  if (GstElement* fake = gst_element_factory_make("fakesink", nullptr))
    g_object_set(playbin, "video-sink", fake, nullptr);

  auto current = std::make_unique<Current>();
  current->pipeline = share_element(GstElementPtr(playbin));
  current->bus.reset(gst_element_get_bus(playbin));
  current->path = path;
  current->on_end = std::move(on_end);

  // One sound at a time, even for the few milliseconds a release takes.
  StartOptions start;
  start.after = {last_released_};
  start.after_limit = kWaitForPrevious;
  if (!start_off_loop(current->pipeline, std::move(start))) {
    return make_error("no se pudo crear el hilo de arranque");
  }
  gst_bus_add_watch(current->bus.get(), &ButtonPlayer::on_bus, this);
  current_ = std::move(current);
  return {};
}

void ButtonPlayer::stop() {
  waiting_.reset();
  waiting_alive_.renew();
  release(false);
}

// thread: main loop (bus watch).
gboolean ButtonPlayer::on_bus(GstBus* /*bus*/, GstMessage* message, gpointer self) {
  auto* player = static_cast<ButtonPlayer*>(self);
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  if (!player->current_) return G_SOURCE_REMOVE;
  if (type == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    // A missing or undecodable file only returns the button to rest; the detail is for whoever debugs it.
    log().warn("[ov-teclado] {}: {}", player->current_->path, error != nullptr ? error->message : "error");
    g_clear_error(&error);
  }
  OnEnd on_end = std::move(player->current_->on_end);
  player->release(true);
  if (on_end) on_end();
  return G_SOURCE_REMOVE;
}

void ButtonPlayer::release(bool watch_gone) {
  if (!current_) return;
  std::unique_ptr<Current> current = std::move(current_);
  // The watch points at this player: it goes now, not on the release thread.
  if (!watch_gone) gst_bus_remove_watch(current->bus.get());
  last_released_ = shutdown_pipeline(std::move(current->pipeline));
}

}  // namespace ov

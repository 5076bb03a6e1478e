#include "ovpautaje/button_player.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace ov {
namespace {

constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;
// A release that hangs is abandoned; the next sound waits for it no longer than this.
constexpr auto kWaitForPrevious = std::chrono::seconds(2);
constexpr GstClockTime kReleaseWait = 30 * GST_SECOND;

std::atomic<std::size_t> g_threads{0};

}  // namespace

// Shared by the main loop, the start thread and the release thread of one pipeline.
struct ButtonPlayer::Control {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;   // the start thread is done with the pipeline
  bool released = false;  // the pipeline is in NULL: it holds no output any more
  std::atomic<bool> stop_requested{false};

  void mark(bool Control::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
  template <class Duration>
  bool wait_for(bool Control::*flag, Duration limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return this->*flag; });
  }
  void wait(bool Control::*flag) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return this->*flag; });
  }
};

struct ButtonPlayer::Current {
  GstElement* pipeline = nullptr;  // our reference
  GstBus* bus = nullptr;           // our reference
  std::shared_ptr<Control> control;
  std::string path;
  OnEnd on_end;
};

ButtonPlayer::ButtonPlayer() = default;
ButtonPlayer::~ButtonPlayer() { stop(); }

GstElement* ButtonPlayer::pipeline() const { return current_ ? current_->pipeline : nullptr; }

std::size_t ButtonPlayer::threads_in_flight() { return g_threads.load(); }

Status ButtonPlayer::play(const std::string& path, OnEnd on_end) {
  stop();
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "no file URI";
    g_clear_error(&error);
    return make_error(text);
  }
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (playbin == nullptr) {
    g_free(uri);
    return make_error("no se pudo crear el elemento playbin");
  }
  gst_object_ref_sink(playbin);
  g_object_set(playbin, "uri", uri, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  g_free(uri);
  // A video file on a button is heard, never shown.
  if (GstElement* fake = gst_element_factory_make("fakesink", nullptr))
    g_object_set(playbin, "video-sink", fake, nullptr);

  auto current = std::make_unique<Current>();
  current->pipeline = playbin;
  current->bus = gst_element_get_bus(playbin);
  current->control = std::make_shared<Control>();
  current->path = path;
  current->on_end = std::move(on_end);

  std::shared_ptr<Control> previous = last_released_;
  try {
    g_threads.fetch_add(1);
    std::thread([control = current->control, previous, p = GST_ELEMENT(gst_object_ref(playbin))] {
      // One sound at a time, even for the few milliseconds a release takes.
      if (previous) previous->wait_for(&Control::released, kWaitForPrevious);
      if (!control->stop_requested.load()) gst_element_set_state(p, GST_STATE_PLAYING);
      control->mark(&Control::started);
      gst_object_unref(p);
      g_threads.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    g_threads.fetch_sub(1);
    gst_object_unref(playbin);  // the thread's reference
    gst_object_unref(current->bus);
    gst_object_unref(playbin);
    return make_error(std::string("no se pudo crear el hilo de arranque: ") + e.what());
  }
  gst_bus_add_watch(current->bus, &ButtonPlayer::on_bus, this);
  current_ = std::move(current);
  return {};
}

void ButtonPlayer::stop() { release(false); }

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
  if (!watch_gone) gst_bus_remove_watch(current->bus);
  current->control->stop_requested.store(true);
  last_released_ = current->control;
  auto finish = [](GstElement* p, GstBus* bus, const std::shared_ptr<Control>& control) {
    // A start still opening the file is let finish first, so NULL is the last state the pipeline is sent to.
    control->wait(&Control::started);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_element_get_state(p, nullptr, nullptr, kReleaseWait);
    control->mark(&Control::released);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    gst_object_unref(p);
  };
  try {
    g_threads.fetch_add(1);
    std::thread([finish, p = current->pipeline, bus = current->bus, control = current->control] {
      finish(p, bus, control);
      g_threads.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    g_threads.fetch_sub(1);
    // Stopping here may stall the window for a moment, but a jingle that cannot be stopped is worse.
    log().error("[ov-teclado] no se pudo crear el hilo de liberación ({}); liberando en el hilo principal", e.what());
    finish(current->pipeline, current->bus, current->control);
  }
}

}  // namespace ov

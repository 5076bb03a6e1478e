#include "estudio/automation/one_shot.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {
namespace {

constexpr unsigned kPollMs = 50;
// A stream or file that has not started playing within this long is given up.
constexpr auto kStartLimit = std::chrono::milliseconds(3000);
constexpr double kDefaultStreamSecs = 60;
constexpr unsigned kMaxReconnects = 10;

double secs_since(MonoTime t) { return std::chrono::duration<double>(MonoClock::now() - t).count(); }

// Puts `pipeline` into the slot; what the slot held before is shut down.
void occupy_slot(const SharedAppState& state, const SharedElement& pipeline, const std::string& label) {
  SharedElement displaced;
  {
    auto st = state->lock();
    displaced = std::exchange(st->comm_pipeline, pipeline);
    st->comm_label = label;
  }
  if (displaced && displaced != pipeline) shutdown_pipeline(std::move(displaced));
}

// Empties the slot only when it still holds `pipeline`; then shuts `pipeline` down.
void leave_slot(const SharedAppState& state, SharedElement pipeline) {
  if (!pipeline) return;
  {
    auto st = state->lock();
    if (st->comm_pipeline == pipeline) st->comm_pipeline.reset();
  }
  shutdown_pipeline(std::move(pipeline));
}

void take_slot_empty(const SharedAppState& state) {
  SharedElement displaced = std::exchange(state->lock()->comm_pipeline, nullptr);
  if (displaced) shutdown_pipeline(std::move(displaced));
}

// Builds and starts a pipeline for the item off the main loop; null (logged by the caller) on failure.
Task build_and_start(OneShotItem item, std::shared_ptr<SharedElement> out, std::shared_ptr<std::string> error) {
  auto built = build_pipeline(item.uri, nullptr, item.volume);
  if (!built) {
    *error = built.error();
    co_return;
  }
  SharedElement pipeline = share_element(std::move(*built));
  auto result = std::make_shared<Status>();
  co_await start_pipeline_off_loop(pipeline, item.volume, kStartLimit, result);
  if (!*result) {
    *error = result->error();
    co_return;  // released by the start
  }
  *out = std::move(pipeline);
}

enum class WaitEnd { Ended, Error, Stopped, Skipped, Displaced, Cap };

struct BusOutcome {
  bool eos = false;
  std::optional<std::string> error;
};

BusOutcome pop_bus(GstElement* pipeline) {
  BusOutcome b;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return b;
  while (GstMessagePtr msg{gst_bus_pop(bus.get())}) {
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) b.eos = true;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR && !b.error) b.error = message_error_text(msg.get());
  }
  return b;
}

std::string voiced(StreamVoice v, const char* brk, const char* entry) { return v == StreamVoice::Break ? brk : entry; }

}  // namespace

CancelToken current_stop_token(const SharedAppState& state) { return state->lock()->automation_stop; }

Task play_one_shot(SharedAppState state, OneShotItem item, CancelToken stop, std::shared_ptr<OneShotResult> out) {
  const std::string shown = mask_url_credentials(item.uri);
  if (stop.cancelled()) {
    out->stopped = true;
    co_return;
  }
  if (item.stream) state->lock()->skip_requested = false;
  take_slot_empty(state);

  auto pipeline = std::make_shared<SharedElement>();
  auto error = std::make_shared<std::string>();
  co_await build_and_start(item, pipeline, error);
  if (!*pipeline) {
    if (item.stream) {
      log().warn("{}{}", voiced(item.voice, "Stream no disponible, saltando: ", "Stream playlist no disponible: "),
                 shown);
    } else {
      log().error("Pipeline error ({}): {}", shown, mask_url_credentials(*error));
    }
    co_return;
  }
  SharedElement current = std::move(*pipeline);
  if (stop.cancelled()) {
    out->stopped = true;
    shutdown_pipeline(std::move(current));
    co_return;
  }
  occupy_slot(state, current, item.label);
  attach_level_watch_comm(current.get(), state);
  out->played = true;
  log().info("Reproduciendo: {}", item.label);

  const MonoTime started = MonoClock::now();
  const double cap = item.stream ? (item.cap_secs > 0 ? item.cap_secs : kDefaultStreamSecs) : item.cap_secs;
  unsigned reconnects = 0;
  WaitEnd end = WaitEnd::Cap;
  for (;;) {
    co_await sleep_ms(kPollMs);
    if (stop.cancelled()) {
      end = WaitEnd::Stopped;
      break;
    }
    {
      auto st = state->lock();
      if (st->comm_pipeline != current) {
        end = WaitEnd::Displaced;
        break;
      }
      if (item.stream && st->skip_requested) {
        st->skip_requested = false;
        end = WaitEnd::Skipped;
        break;
      }
    }
    const BusOutcome bus = pop_bus(current.get());
    if (bus.eos) {
      end = WaitEnd::Ended;
      break;
    }
    if (bus.error) {
      if (!item.stream) {
        log().error("Pipeline error ({}): {}", shown, mask_url_credentials(*bus.error));
        end = WaitEnd::Error;
        break;
      }
      log().warn("{}{}", voiced(item.voice, "Stream caído durante reproducción: ", "Stream playlist caído: "),
                 mask_url_credentials(*bus.error));
      if (reconnects >= kMaxReconnects) {
        log().warn("{}", item.voice == StreamVoice::Break ? "Stream: máximo de reconexiones alcanzado (" +
                                                                std::to_string(reconnects) + "), abandonando: " + shown
                                                          : "Stream playlist: máximo reconexiones alcanzado (" +
                                                                std::to_string(reconnects) + "): " + shown);
        end = WaitEnd::Error;
        break;
      }
      // The broken pipeline leaves the air; the pause before the next attempt counts against the budget.
      leave_slot(state, std::exchange(current, nullptr));
      ++reconnects;
      bool stopped = false;
      for (int i = 0; i < 10 && !stopped; ++i) {
        co_await sleep_ms(200);
        stopped = stop.cancelled();
      }
      if (stopped) {
        end = WaitEnd::Stopped;
        break;
      }
      log().warn("{}{}/10: {}",
                 voiced(item.voice, "Stream: reconectando intento ", "Stream playlist: reconectando intento "),
                 reconnects, shown);
      co_await build_and_start(item, pipeline, error);
      if (!*pipeline) {
        log().warn(
            "{}{}: {}",
            voiced(item.voice, "Stream no disponible en reconexión ", "Stream playlist no disponible en reconexión "),
            reconnects, shown);
        end = WaitEnd::Error;
        break;
      }
      current = std::move(*pipeline);
      if (stop.cancelled()) {
        end = WaitEnd::Stopped;
        break;
      }
      occupy_slot(state, current, item.label);
      attach_level_watch_comm(current.get(), state);
      log().info("{}{}): {}",
                 voiced(item.voice, "Stream reconectado (intento ", "Stream playlist reconectado (intento "),
                 reconnects, shown);
    }
    if (cap > 0 && secs_since(started) >= cap) {
      end = WaitEnd::Cap;
      break;
    }
  }

  double secs = secs_since(started);
  if (current) {
    if (end == WaitEnd::Ended) {
      if (const auto d = query_secs(current.get(), true)) secs = *d;
    } else if (const auto p = query_secs(current.get(), false); p && !item.stream) {
      secs = *p;
    }
  }
  out->played_secs = std::max(0.0, std::round(secs));
  out->stopped = end == WaitEnd::Stopped;
  out->ended = end == WaitEnd::Ended;
  if (end == WaitEnd::Skipped) log().info("Stream interrumpido por usuario: {}", shown);
  leave_slot(state, std::move(current));
}

}  // namespace ov

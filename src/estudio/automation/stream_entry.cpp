#include "estudio/automation/stream_entry.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {
namespace {

// The entry's line left the queue file when it started; until the queue is read again from it the entry still stands
// in memory at `index`, and must not be played again.
void forget_entry(AppState& st, std::size_t index, const std::string& uri) {
  if (index < st.sequencer.queue.size() && path_to_uri(st.sequencer.queue[index].path) == uri) {
    st.sequencer.queue.erase(st.sequencer.queue.begin() + static_cast<std::ptrdiff_t>(index));
    ++st.sequencer.queue_version;
  }
}

}  // namespace

namespace {

// The stream entry as the one-shot player airs it. A stream with a listed length hands over before its end as a track
// does: the next entry is started while the stream fades out under it, instead of being opened only once the stream
// has stopped.
OneShotItem stream_entry_item(const std::string& uri, const std::string& shown_title, double volume, double duration,
                              double xfade) {
  OneShotItem one{uri, shown_title, volume, duration, true, StreamVoice::QueueEntry, nullptr, {}};
  if (duration > 0 && xfade > 0) {
    const double hand_over = std::min(duration / 2, xfade + crossfade_lead());
    one.cap_secs = duration - hand_over;
    one.fade_out_secs = xfade;
  }
  return one;
}

// The stream entry's end: the music goes on at the entry after it (prepared ahead when its end came in sight), or,
// stopped or with the queue empty, nothing is handed back.
void hand_back_after_stream(const SharedAppState& state, std::size_t index, const std::string& uri, std::uint64_t item,
                            const CancelToken& stop, const std::shared_ptr<FollowGate>& ahead) {
  std::optional<std::size_t> resume;
  {
    auto st = state->lock();
    st->sequencer.entry_run = EntryRun::None;
    forget_entry(*st, index, uri);
    if (stop.cancelled() || st->sequencer.queue.empty()) {
      st->sequencer.advance_pending = false;  // nothing is handed back
      st->sequencer.operator_choice.reset();
      if (!stop.cancelled() && st->sequencer.air_item == item) note_queue_dry(*st);
      st.unlock();
      withdraw_start_ahead(state, ahead);
      return;
    }
    resume = index % st->sequencer.queue.size();
  }
  log().debug("stream: sigue la entrada {}", *resume);
  finish_hand_back(state, item, ahead, resume);
}

}  // namespace

Task play_stream_entry(SharedAppState state, double duration, std::string title, std::size_t index, std::string uri,
                       std::uint64_t item) {
  const std::string shown_title = to_valid_utf8(mask_url_credentials(title));
  double volume = 1.0;
  double xfade = 0;
  CancelToken stop;
  {
    auto st = state->lock();
    volume = st->settings.volume;
    xfade = st->settings.crossfade_secs;
    stop = st->sequencer.automation_stop;
  }
  // The stream connects while the music plays on: a server that is slow or refuses costs no silence
  // before the music has ended, and a stream that never starts leaves the music to the next entry.
  OneShotItem one = stream_entry_item(uri, shown_title, volume, duration, xfade);
  auto connected = std::make_shared<SharedElement>();
  auto ahead = std::make_shared<std::shared_ptr<FollowGate>>();
  auto error = std::make_shared<std::string>();
  {
    // In under the music as it fades, rising over its own stream time from its first sample.
    OneShotItem rising = one;
    rising.fade_in_secs = xfade;
    co_await prestart_one_shot(std::move(rising), connected, error);
  }
  log().debug("stream: {} ({})", *connected ? "conectado" : "sin conexión", *error);
  if (*connected && stop.cancelled()) shutdown_pipeline(std::exchange(*connected, nullptr));
  // A skip made while the stream connected or while the music faded ends it before it airs: the operator's Next
  // or choice goes on at once.
  auto skipped = [&state] { return std::exchange(state->lock()->sequencer.skip_requested, false); };
  bool skip = false;
  if (*connected && !(skip = skipped())) {
    state->lock()->on_air.title = shown_title;
    log().debug("stream: entra en {:.2f} s; su flujo va por {:.3f} s", xfade,
                volume_stream_time(connected->get()).value_or(-1.0));
    co_await fadeout_active_deck(state, xfade);
    skip = skipped();
    if (!skip) {
      one.prestarted = std::exchange(*connected, nullptr);
      // What follows opens and prerolls as the stream's end comes in sight (its source ended while what it sent still
      // plays, or its budget runs out), and airs as the stream ends, instead of only beginning to open then.
      one.end_in_sight = [state, index, uri, item, ahead] {
        {
          auto st = state->lock();
          forget_entry(*st, index, uri);
        }
        *ahead = hand_back_ahead(state, item, index);
      };
      auto out = std::make_shared<OneShotResult>();
      co_await play_one_shot(state, std::move(one), stop, out);
    }
  } else if (!*connected && !stop.cancelled()) {
    log().warn("Stream playlist no disponible: {}", mask_url_credentials(uri));
  }
  if (skip) {
    log().info("Stream interrumpido por usuario: {}", mask_url_credentials(uri));
    shutdown_pipeline(std::exchange(*connected, nullptr));
  }

  hand_back_after_stream(state, index, uri, item, stop, *ahead);
}

Task play_botonera_file(std::string path, SharedAppState state) {
  // Looked at off the air's thread; named, not a temporary inside the co_await (GCC 12).
  auto looking = off_loop([path] {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(path, ec);
  });
  if (!co_await looking) {
    log().error("Botonera remota: archivo no existe: {}", path);
    co_return;
  }
  const std::filesystem::path p(path);
  const std::string uri = path_to_uri(path);
  log().info("Botonera remota: '{}'", to_valid_utf8(p.filename().string()));
  SharedElement previous = std::exchange(state->lock()->pipelines.botonera, nullptr);
  if (previous) shutdown_pipeline(std::move(previous));
  const double volume = state->lock()->settings.volume;
  auto built = build_pipeline(uri, nullptr, volume);
  if (!built) {
    log().error("Botonera remota: error pipeline: {}", built.error());
    co_return;
  }
  SharedElement pipeline = share_element(std::move(*built));
  {
    auto st = state->lock();
    SharedElement held = std::exchange(st->pipelines.botonera, pipeline);
    st->on_air.comm_label = "🎛 " + to_valid_utf8(p.stem().string());
    if (held) shutdown_pipeline(std::move(held));
  }
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  for (bool done = false; !done;) {
    co_await sleep_ms(50);
    while (bus && !done) {
      GstMessagePtr msg{gst_bus_pop(bus.get())};
      if (!msg) break;
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) done = true;
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        log().error("Botonera: pipeline error: {}", message_error_text(msg.get()));
        done = true;
      }
    }
    if (!done && state->lock()->pipelines.botonera != pipeline) done = true;  // cut by another sound or a stop
  }
  {
    auto st = state->lock();
    if (st->pipelines.botonera == pipeline) st->pipelines.botonera.reset();
  }
  shutdown_pipeline(std::move(pipeline));
}

}  // namespace ov
